#pragma once

#include <filesystem>
#include <string>

namespace quendra {

// The user's home folder: $HOME with trailing slashes removed (unless it is
// "/" itself), else the password database entry of the real user. Every
// program builds its paths from this one helper so that what the client
// writes is byte for byte what the uninstaller compares.
std::filesystem::path homeDirectory();

// $TMPDIR (trailing slashes removed), else "/tmp". The launcher and the
// uninstaller must agree on this folder.
std::filesystem::path temporaryDirectory();

// The login name of the real user, from the password database (never $USER).
std::string loginName();

// "<home>/Library/Application Support".
std::filesystem::path applicationSupportDirectory();

} // namespace quendra
