#include "core/Json.h"
#include "core/Uuid.h"
#include "fuzz/AgentFileLines.h"
#include "uninstaller/ClientRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string keys = "/home/u/.ssh/authorized_keys";

} // namespace

// The same bytes as a client-access record and as authorized_keys text. A
// record is revocable only with the id its file is named by; the key lines
// of revoked clients go whole, everything else stays in order, and a second
// pass finds nothing more to drop.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto revocable =
            quendra::clientaccess::revocableID(quendra::json::parse(text), id, keys);
        if (revocable && *revocable != id) {
            std::abort();
        }
    } catch (const quendra::json::DecodingError&) {
    }

    const std::set<std::string> comments{
        quendra::clientaccess::keyComment(id),
        quendra::clientaccess::keyComment(quendra::asciiUpper(id))};
    const std::string kept = quendra::clientaccess::withoutKeyLines(text, comments);
    if (kept != text) {
        quendra::fuzz::requireLinesRemoved(text, kept);
    }
    if (quendra::clientaccess::withoutKeyLines(kept, comments) != kept) {
        std::abort();
    }
    return 0;
}
