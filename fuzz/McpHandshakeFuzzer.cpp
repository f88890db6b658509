#include "core/ClientError.h"
#include "core/McpHandshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any server output, split into lines as the connection test splits it,
// either ends the test with a ClientError, gives a tool count of at least
// one, or is skipped; the follow-up becomes due at most once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view output(reinterpret_cast<const char*>(data), size);
    quendra::McpHandshake handshake;
    int followUps = 0;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        try {
            if (const auto tools = handshake.read(line)) {
                if (*tools < 1) {
                    std::abort();
                }
                return 0;
            }
        } catch (const quendra::ClientError&) {
            return 0;
        }
        if (handshake.followUpDue()) {
            handshake.takeFollowUp();
            if (++followUps > 1) {
                std::abort();
            }
        }
    }
    return 0;
}
