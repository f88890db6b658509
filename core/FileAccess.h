#pragma once

#include "core/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quendra {

// Reads a file from byte `offset` to its end. A file holding more than
// `limit` bytes from there is refused (std::errc::file_too_large) rather
// than read into memory. Throws std::filesystem::filesystem_error.
std::string readFile(const std::filesystem::path& file, std::uintmax_t limit,
                     std::uintmax_t offset = 0);

// Opens an existing file for writing, close-on-exec, positioned at its
// start. Throws std::filesystem::filesystem_error.
UniqueFd openForWriting(const std::filesystem::path& file);

} // namespace quendra
