#include "bridge/FailureLine.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace quendra::bridge {

void reportFailure(std::string_view text) noexcept {
    try {
        // One write where the system allows it, so lines of programs sharing
        // the stream do not interleave with ours.
        const std::string line = "Quendra: " + std::string(text) + "\n";
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            written += static_cast<std::size_t>(n);
        }
    } catch (...) {
        // Out of memory for the line: nothing left to report it with.
    }
}

} // namespace quendra::bridge
