#pragma once

#include "core/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// Pieces shared by the project's own file readers and writers.
namespace quendra {

// A failed file operation, told the way a person reads it: what could not be
// done, the path and the system's reason ("Could not read /a/b.json: No such
// file or directory"), never the library's "filesystem error:" and brackets.
// It stays a filesystem_error, so callers still test its code and path.
class FileError : public std::filesystem::filesystem_error {
public:
    // `action` reads with the path after it ("Could not read"); `reason`
    // replaces the system's text for the code when given.
    FileError(const std::string& action, const std::filesystem::path& path, std::error_code code,
              const std::string& reason = {});
    [[nodiscard]] const char* what() const noexcept override { return text_.what(); }

private:
    std::runtime_error text_; // copies without throwing, as an exception must
};

// Throws the FileError of a failed system call on a path.
[[noreturn]] void throwFileError(const std::string& action, const std::filesystem::path& path,
                                 int error);

// Reads what is available, up to `size` bytes, retrying interrupted reads;
// 0 means the end of the file. Throws FileError naming `path`.
std::size_t readSome(int fd, char* buffer, std::size_t size, const std::filesystem::path& path);

// Writes every byte to a descriptor, retrying interrupted writes. Throws
// FileError naming `path`.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path);

// Copies everything from `from` (read up to its end) to `to`. Throws
// FileError naming `source` or `target`.
void copyContents(int from, int to, const std::filesystem::path& source,
                  const std::filesystem::path& target);

// Opens a file that comes from outside for reading, close-on-exec. Only a
// regular file is opened: a FIFO would hold the caller in open until some
// writer came, and a device or socket has no end a reader could rely on (a
// folder is refused with the system's own "Is a directory"). Throws
// FileError naming `file`.
UniqueFd openForReading(const std::filesystem::path& file);

// Opens an existing file for writing, close-on-exec, at its start. Throws
// FileError.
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
