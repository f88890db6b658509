/*
 * Writes the icon set: for each of five point sizes, a 1x and a 2x PNG rendered at N and 2N
 * pixels. generateIconSet creates the folder, then renders and writes the files in iconSetFiles()
 * order, with writeFile doing the POSIX writes. The first failure is printed to standard error and
 * ends the run with status 1.
 */
#include "tools/icon/IconSet.h"

#include "core/UniqueFd.h"
#include "tools/icon/IconRenderer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quendra {

namespace {

constexpr std::array pointSizes{16, 32, 128, 256, 512};

// Writes the whole file in place, as any image editor would; an existing
// file of that name is truncated first.
std::error_code writeFile(const std::filesystem::path& file, const QByteArray& bytes) {
    // Mode 0666 leaves the final permissions to the umask; O_CLOEXEC keeps the descriptor out of
    // child processes.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return {errno, std::generic_category()};
    }
    const char* data = bytes.constData();
    auto left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        // A short write moves data and left on and loops; EINTR retries the same call.
        const ssize_t written = ::write(fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // Closing here lets a failed close become the returned error.
    if (::close(fd.release()) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

} // namespace

std::vector<IconSetFile> iconSetFiles() {
    std::vector<IconSetFile> files;
    for (const int points : pointSizes) {
        const std::string stem = "icon_" + std::to_string(points) + "x" + std::to_string(points);
        files.push_back({stem + ".png", points});
        files.push_back({stem + "@2x.png", 2 * points});
    }
    return files;
}

int generateIconSet(const std::filesystem::path& folder) {
    std::error_code error;
    // An existing folder is not an error; only a failure to create it is.
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "Could not create the folder %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return 1;
    }
    for (const IconSetFile& file : iconSetFiles()) {
        const QByteArray png = render(file.pixels);
        if (png.isEmpty()) {
            std::fprintf(stderr, "Could not draw the %d-pixel icon\n", file.pixels);
            return 1;
        }
        const std::filesystem::path path = folder / file.name;
        if (const std::error_code failure = writeFile(path, png)) {
            std::fprintf(stderr, "Could not write %s: %s\n", path.c_str(),
                         failure.message().c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace quendra
