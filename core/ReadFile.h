#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quendra {

// Reads a whole file; only a regular file is read (see openForReading).
// Throws std::filesystem::filesystem_error.
std::string readFile(const std::filesystem::path& file);

// Reads at most `limit` bytes from the start of a file, so that a size limit
// can be enforced on a file of any size without reading all of it. Throws
// std::filesystem::filesystem_error.
std::string readFilePrefix(const std::filesystem::path& file, std::size_t limit);

} // namespace quendra
