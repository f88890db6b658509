#include "core/Backup.h"

#include "core/UniqueFd.h"
#include "core/Uuid.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void copyAll(int from, int to, const fs::path& source, const fs::path& copy) {
    std::array<char, 65536> buffer{};
    while (true) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Could not read file", source, errno);
        }
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(n)) {
            const ssize_t w =
                ::write(to, buffer.data() + written, static_cast<std::size_t>(n) - written);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("Could not write file", copy, errno);
            }
            written += static_cast<std::size_t>(w);
        }
    }
}

} // namespace

void backup(const fs::path& file) {
    UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return;
        }
        fail("Could not open file", file, errno);
    }
    const fs::path copy =
        file.parent_path() / (file.filename().string() + ".quendra-backup-" + newUuid());
    // Created 0600 and exclusively: the copy may hold another program's
    // secrets, and an existing entry of that name is never written through.
    UniqueFd target(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target) {
        fail("Could not create file", copy, errno);
    }
    try {
        copyAll(source.get(), target.get(), file, copy);
        if (::fchmod(target.get(), 0600) != 0) {
            fail("Could not set file permissions", copy, errno);
        }
        if (::close(target.release()) != 0) {
            fail("Could not write file", copy, errno);
        }
    } catch (...) {
        ::unlink(copy.c_str());
        throw;
    }
}

} // namespace quendra
