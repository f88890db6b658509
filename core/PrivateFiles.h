#pragma once

#include <filesystem>
#include <string_view>

namespace quendra {

// Makes a folder private: creates it and every missing parent with mode
// 0700, then sets the folder itself to 0700 (tightening an existing one).
// Parents that already existed are left as they are. Throws
// std::filesystem::filesystem_error.
void privateDirectory(const std::filesystem::path& folder);

// Writes a private file atomically: the parent folder is made private, the
// bytes go to a close-on-exec temporary file in the same folder, which is
// flushed to disk, given mode 0600 and renamed over the target. Nothing is
// left half-written. Throws std::filesystem::filesystem_error.
void privateWrite(std::string_view bytes, const std::filesystem::path& file);

} // namespace quendra
