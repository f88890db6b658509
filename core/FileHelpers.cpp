/*
 * Turns failed system calls into FileError, whose message reads "action path: reason", and builds
 * retrying read and write loops, a chunked copy, an open that admits only regular files and a
 * remover for temporary files. readSome and writeAll retry when interrupted by EINTR and throw on
 * any other error; copyContents alternates them in 64 KiB chunks until a read returns 0.
 */
#include "core/FileHelpers.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {

// The message is fixed at construction; an empty reason falls back to the system's text for the
// code.
FileError::FileError(const std::string& action, const fs::path& path, std::error_code code,
                     const std::string& reason)
    : fs::filesystem_error(action, path, code),
      text_(action + " " + path.string() + ": " + (reason.empty() ? code.message() : reason)) {}

void throwFileError(const std::string& action, const fs::path& path, int error) {
    throw FileError(action, path, std::error_code(error, std::generic_category()));
}

std::size_t readSome(int fd, char* buffer, std::size_t size, const fs::path& path) {
    while (true) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throwFileError("Could not read", path, errno);
        }
    }
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError("Could not write", path, errno);
        }
        // A short write removes only the bytes written and loops for the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void copyContents(int from, int to, const fs::path& source, const fs::path& target) {
    std::array<char, 65536> buffer{};
    while (const std::size_t n = readSome(from, buffer.data(), buffer.size(), source)) {
        writeAll(to, std::string_view(buffer.data(), n), target);
    }
}

namespace {

void refuseUnlessRegular(const struct stat& st, const fs::path& file) {
    // A folder gets the system's EISDIR text; every other kind that is not a regular file gets
    // invalid_argument with this file's own reason.
    if (S_ISDIR(st.st_mode)) {
        throwFileError("Could not read", file, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileError("Could not read", file, std::make_error_code(std::errc::invalid_argument),
                        "It is not a regular file");
    }
}

} // namespace

UniqueFd openForReading(const fs::path& file) {
    // Looked at before it is opened, so that no device is ever opened (for
    // some, opening alone does something); looked at again once open, since
    // the name may have been replaced meanwhile. Opening without waiting
    // keeps a FIFO put there in between from holding us.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throwFileError("Could not read", file, errno);
    }
    refuseUnlessRegular(st, file);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        throwFileError("Could not read", file, errno);
    }
    if (::fstat(fd.get(), &st) != 0) {
        throwFileError("Could not read", file, errno);
    }
    refuseUnlessRegular(st, file);
    // Non-blocking mode was only for the open; clearing it makes later reads wait as they normally
    // would on a regular file.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throwFileError("Could not read", file, errno);
    }
    return fd;
}

UniqueFd openForWriting(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        throwFileError("Could not open", file, errno);
    }
    return fd;
}

RemoveUnlessKept::~RemoveUnlessKept() {
    // An empty path means keep was called, so the file stays.
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

} // namespace quendra
