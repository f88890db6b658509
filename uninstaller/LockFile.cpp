/*
 * Opens a shared file and takes or drops an exclusive flock on it, remembering in held_ whether
 * this object holds the lock, so repeated calls neither lock again nor unlock twice.
 */
#include "uninstaller/LockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace quendra {
namespace {

bool flockRetrying(int fd, int operation) noexcept {
    // A signal during the wait (EINTR) retries; any other error, including EWOULDBLOCK when not
    // blocking, reports failure.
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<LockFile> LockFile::open(const std::filesystem::path& file, bool create) {
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    UniqueFd fd(::open(file.c_str(), flags, 0600));
    if (!fd) {
        return std::nullopt;
    }
    return LockFile(std::move(fd));
}

bool LockFile::tryLock() noexcept {
    held_ = held_ || flockRetrying(fd_.get(), LOCK_EX | LOCK_NB);
    return held_;
}

bool LockFile::lock() noexcept {
    held_ = held_ || flockRetrying(fd_.get(), LOCK_EX);
    return held_;
}

void LockFile::unlock() noexcept {
    if (held_ && fd_) {
        ::flock(fd_.get(), LOCK_UN);
    }
    held_ = false;
}

} // namespace quendra
