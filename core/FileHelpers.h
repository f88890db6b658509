#pragma once

#include "core/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Pieces shared by the project's own file readers and writers.
namespace quendra {

// Throws the platform error for a failed system call on a path.
[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& path,
                                 int error);

// Reads what is available, up to `size` bytes, retrying interrupted reads;
// 0 means the end of the file. Throws std::filesystem::filesystem_error
// naming `path`.
std::size_t readSome(int fd, char* buffer, std::size_t size, const std::filesystem::path& path);

// Writes every byte to a descriptor, retrying interrupted writes. Throws
// std::filesystem::filesystem_error naming `path`.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path);

// Copies everything from `from` (read up to its end) to `to`. Throws
// std::filesystem::filesystem_error naming `source` or `target`.
void copyContents(int from, int to, const std::filesystem::path& source,
                  const std::filesystem::path& target);

// Opens an existing file for writing, close-on-exec, at its start. Throws
// std::filesystem::filesystem_error.
UniqueFd openForWriting(const std::filesystem::path& file);

// Removes a file when it goes unless `keep` was called: the temporary half of
// a replace-by-rename never outlives a failure.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    ~RemoveUnlessKept();
    void keep() noexcept { path_.clear(); }

private:
    std::filesystem::path path_;
};

} // namespace quendra
