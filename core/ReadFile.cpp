#include "core/ReadFile.h"

#include "core/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {

std::string readFile(const fs::path& file) {
    return readFilePrefix(file, std::numeric_limits<std::size_t>::max());
}

std::string readFilePrefix(const fs::path& file, std::size_t limit) {
    const auto fail = [&file](int error) {
        throw fs::filesystem_error("Could not read file", file,
                                   std::error_code(error, std::generic_category()));
    };
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        fail(errno);
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(buffer.size(), limit - bytes.size());
        const ssize_t n = ::read(fd.get(), buffer.data(), wanted);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

} // namespace quendra
