#include "core/ClientError.h"
#include "fuzz/AgentFileLines.h"
#include "uninstaller/AgentCleanup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text is refused, left alone, or rewritten by taking out whole lines;
// a second cleanup of the new text finds nothing more.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string bridge =
        "/home/u/Library/Application Support/Quendra Client/bin/QuendraBridge";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> cleaned;
    try {
        cleaned = quendra::AgentCleanup::toml(text, bridge);
    } catch (const quendra::ClientError&) {
        return 0;
    }
    if (!cleaned) {
        return 0;
    }
    quendra::fuzz::requireLinesRemoved(text, *cleaned);
    // Kept blocks are kept whole, so the new text reads as complete blocks.
    if (quendra::AgentCleanup::toml(*cleaned, bridge)) {
        std::abort();
    }
    return 0;
}
