#include "server/StatusLines.h"
#include "server/StatusRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::vector<quendra::json::Value> feed(std::string_view text, std::size_t chunk,
                                       quendra::server::StatusLineBuffer& buffer) {
    std::vector<quendra::json::Value> records;
    while (!text.empty()) {
        const std::string_view piece = text.substr(0, chunk);
        text.remove_prefix(piece.size());
        for (auto& record : buffer.append(piece)) {
            records.push_back(std::move(record));
        }
        if (buffer.pendingSize() > quendra::server::StatusLineBuffer::maximumUnfinishedLine) {
            std::abort();
        }
    }
    return records;
}

} // namespace

// The first byte picks a chunk size. Output of any shape decodes into
// objects only, the same however it is cut into chunks, and every record
// reads without an exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = data[0] % 64 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    quendra::server::StatusLineBuffer whole;
    quendra::server::StatusLineBuffer pieces;
    const auto once = feed(text, text.size() + 1, whole);
    const auto cut = feed(text, chunk, pieces);
    // Where the bound drops an overlong line depends on the cuts.
    if (text.size() <= quendra::server::StatusLineBuffer::maximumUnfinishedLine && once != cut) {
        std::abort();
    }
    for (const auto& record : once) {
        if (!record.is_object()) {
            std::abort();
        }
        (void)quendra::server::readStatusRecord(record);
    }
    return 0;
}
