/*
 * Reads a whole file, or its tail from a byte offset, into a string under a size limit, and opens
 * existing files for writing. Every failure becomes a std::filesystem::filesystem_error carrying
 * the path and the errno value as a generic error code. readFile checks the size from fstat before
 * reading, then reads with pread at absolute positions, so it never moves the descriptor's own
 * offset.
 */
#include "core/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

[[noreturn]] void fail(const char* what, const fs::path& file, std::error_code code) {
    throw fs::filesystem_error(what, file, code);
}

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
    fail(what, file, std::error_code(error, std::generic_category()));
}

} // namespace

std::string readFile(const fs::path& file, std::uintmax_t limit, std::uintmax_t offset) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        fail("Could not open file", file, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail("Could not read file", file, errno);
    }
    // Size 100, offset 30, limit 50: 70 bytes remain, which is more than 50, so the file is
    // refused before any read. An offset at or past the end skips this test and leaves nothing to
    // read.
    if (static_cast<std::uintmax_t>(st.st_size) > offset &&
        static_cast<std::uintmax_t>(st.st_size) - offset > limit) {
        fail("File is too large to read", file, std::make_error_code(std::errc::file_too_large));
    }
    // Read straight into the result, sized from the file; the loop still
    // follows a file that grows while it is read.
    const std::uintmax_t expected =
        static_cast<std::uintmax_t>(st.st_size) > offset ? st.st_size - offset : 0;
    // One byte beyond the limit is room enough to see that it was passed.
    const std::size_t ceiling = static_cast<std::size_t>(
        std::min<std::uintmax_t>(limit, std::numeric_limits<std::size_t>::max() / 2) + 1);
    // One byte more than expected, so an unchanged file fills to expected and the next pread of
    // one byte returns 0 without a resize.
    std::string bytes(static_cast<std::size_t>(expected) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The buffer never grows past limit plus one, so a file that grew beyond the limit
            // stops here and is refused just below.
            if (filled >= ceiling) {
                break;
            }
            bytes.resize(std::min(bytes.size() * 2, ceiling));
        }
        const ssize_t n = ::pread(fd.get(), bytes.data() + filled, bytes.size() - filled,
                                  static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Could not read file", file, errno);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) {
        fail("File is too large to read", file, std::make_error_code(std::errc::file_too_large));
    }
    bytes.resize(filled);
    return bytes;
}

UniqueFd openForWriting(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        fail("Could not open file", file, errno);
    }
    return fd;
}

} // namespace quendra
