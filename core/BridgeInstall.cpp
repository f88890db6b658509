#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/PrivateFiles.h"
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

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Removes the temporary copy unless it was renamed into place.
class TemporaryCopy {
public:
    explicit TemporaryCopy(fs::path path) : path_(std::move(path)) {}
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    ~TemporaryCopy() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

void copyContents(int from, int to, const fs::path& source, const fs::path& target) {
    std::array<char, 65536> buffer{};
    while (true) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Could not read file", source, errno);
        }
        if (n == 0) {
            return;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("Could not write file", target, errno);
            }
            done += w;
        }
    }
}

} // namespace

void ClientStore::installBridge(const fs::path& program) const {
    const fs::path folder = root_ / "bin";
    privateDirectory(folder);

    UniqueFd source(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) {
        fail("Could not read file", program, errno);
    }
    const fs::path temporary = folder / newUuid();
    UniqueFd copy(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!copy) {
        fail("Could not create file", temporary, errno);
    }
    TemporaryCopy guard(temporary);
    copyContents(source.get(), copy.get(), program, temporary);
    // The mode asked for at creation is narrowed by the umask.
    if (::fchmod(copy.get(), 0700) != 0) {
        fail("Could not set file permissions", temporary, errno);
    }
    if (::fsync(copy.get()) != 0 || ::close(copy.release()) != 0) {
        fail("Could not write file", temporary, errno);
    }
    if (::rename(temporary.c_str(), bridge().c_str()) != 0) {
        throw ClientError("Could not install the agent connection helper");
    }
    guard.keep();
}

} // namespace quendra
