#include "core/ReadFile.h"

#include "core/FileHelpers.h"
#include "core/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>

namespace fs = std::filesystem;

namespace quendra {

std::string readFile(const fs::path& file) {
    return readFilePrefix(file, std::numeric_limits<std::size_t>::max());
}

std::string readFilePrefix(const fs::path& file, std::size_t limit) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throwFileError("Could not read file", file, errno);
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(buffer.size(), limit - bytes.size());
        const std::size_t n = readSome(fd.get(), buffer.data(), wanted, file);
        if (n == 0) {
            break;
        }
        bytes.append(buffer.data(), n);
    }
    return bytes;
}

} // namespace quendra
