#pragma once

#include "core/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quendra {

// A file that exists only in memory and only while this object holds it
// (memfd). It has no name in any folder, so nothing of it is left behind
// however the program ends: the kernel frees it with the last descriptor.
// The descriptor is close-on-exec, so no child inherits it; a program we
// start opens the file by `path()`, our own /proc entry for the descriptor,
// which the kernel opens only for processes of the same user and only while
// we hold it.
class MemoryFile {
public:
    // An empty file, for a child to write to. Throws std::system_error.
    explicit MemoryFile(const char* name);

    // A file holding `bytes`, mode 0600 (ssh ignores a key file that others
    // may read), sealed: nobody can change its contents any more. They are
    // overwritten with zeros before the file goes. Throws std::system_error.
    static MemoryFile sealed(const char* name, std::string_view bytes);

    MemoryFile(MemoryFile&& other) noexcept;
    MemoryFile& operator=(MemoryFile&&) = delete;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();

    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }

    // /proc/<our pid>/fd/<descriptor>: where another process of this user
    // opens the file, at its start, for as long as this object lives.
    [[nodiscard]] std::filesystem::path path() const;

private:
    UniqueFd fd_;
    // Sealed contents stay mapped writable (the seal only stops new
    // writers), so that they can be wiped at the end.
    char* contents_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace quendra
