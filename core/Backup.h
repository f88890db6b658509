#pragma once

#include <filesystem>

namespace quendra {

// Copies a file that is about to be changed for another program beside
// itself, as "<name>.quendra-backup-<new upper-case UUID>", mode 0600. A
// missing file (also a dangling link) is no error: nothing is copied. A link
// is followed, so the copy holds what the program reads. Backups are never removed by any program.
// Throws std::filesystem::filesystem_error; a partial copy is removed first.
void backup(const std::filesystem::path& file);

} // namespace quendra
