#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The programs a key-store item lets read it without interaction. Paths are
// kept with every symbolic link resolved, so a program is recognised by the
// file it runs from, whatever path started it.
namespace quendra::trusted {

// The running program's executable, resolved; none when the system names
// none or the file is gone.
std::optional<std::filesystem::path> runningExecutable();

// The programs to trust, in order: the running executable (left out when the
// system names none) and the bridge. None when either is not an existing
// regular file.
std::optional<std::vector<std::filesystem::path>>
programsToTrust(const std::filesystem::path& bridge);

// The list as it is stored with an item: one file URI a line, which keeps any
// byte of a path (line feeds, text that is not UTF-8) unambiguous. None when
// a path cannot be written so.
std::optional<std::string> listText(const std::vector<std::filesystem::path>& programs);

// True when the stored list names the program.
bool listNames(std::string_view list, const std::filesystem::path& program);

} // namespace quendra::trusted
