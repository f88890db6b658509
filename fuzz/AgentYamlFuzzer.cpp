/*
 * Feeds arbitrary bytes as YAML text to the agent cleanup with a fixed bridge path; a ClientError
 * or no result ends the run quietly.
 */
#include "core/ClientError.h"
#include "fuzz/AgentFileLines.h"
#include "uninstaller/AgentCleanup.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Any text is refused, left alone, or rewritten by taking out whole lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string bridge =
        "/home/u/Library/Application Support/Quendra Client/bin/QuendraBridge";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> cleaned;
    try {
        cleaned = quendra::AgentCleanup::yaml(text, bridge);
    } catch (const quendra::ClientError&) {
        return 0;
    }
    // A returned text must keep the old lines in order and drop at least one, or
    // requireLinesRemoved aborts.
    if (cleaned) {
        quendra::fuzz::requireLinesRemoved(text, *cleaned);
    }
    return 0;
}
