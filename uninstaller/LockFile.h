#pragma once

#include "core/UniqueFd.h"

#include <filesystem>
#include <optional>

namespace quendra {

// An exclusive flock on a file that another program shares with us. Opened
// without following a symbolic link; the lock is released and the file
// closed when this goes, on every way out.
class LockFile {
public:
    // Opens the file for reading and writing; with `create` it is made with
    // mode 0600 when missing. None when it cannot be opened.
    static std::optional<LockFile> open(const std::filesystem::path& file, bool create);

    LockFile(LockFile&&) noexcept = default;
    LockFile& operator=(LockFile&&) noexcept = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() { unlock(); }

    // Takes the lock without waiting; false while another holds it.
    bool tryLock() noexcept;
    // Takes the lock, waiting as long as another holds it; false on failure.
    bool lock() noexcept;
    void unlock() noexcept;

private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
    bool held_ = false;
};

} // namespace quendra
