#pragma once

#include <filesystem>
#include <string>

// How the uninstaller spells and compares the paths it checks. Nothing here
// touches the file system except `resolved`.
namespace quendra::paths {

// The path as text without a trailing separator ("/" stays "/").
std::string text(const std::filesystem::path& path);

// The one spelling the uninstaller works with: repeated separators, "."
// segments and a trailing separator taken out. ".." segments stay: where
// one leads depends on the links before it. A path that is only "." or
// separators keeps one of them; an empty path stays empty.
std::filesystem::path plain(const std::filesystem::path& path);

// The path with "." and ".." segments worked out lexically, without a
// trailing separator; links are not resolved.
std::string standardized(const std::filesystem::path& path);

// The absolute path with every symbolic link resolved, as far as the path
// exists; what does not exist is kept lexically. Never fails: an empty path
// is the working folder, and a path that cannot be examined is made
// absolute and standardized.
std::string resolved(const std::filesystem::path& path);

// True when one of the path's segments is "..".
bool hasDotDot(const std::filesystem::path& path);

// True when `inner` lies below `outer`, both standardized texts.
bool isBelow(const std::string& inner, const std::string& outer);

// The last component of a path text (the text itself for "/").
std::string lastComponent(const std::string& text);

// Canonically equivalent texts compare equal: used where equality refuses
// something, so that a name spelled in another normal form is refused too.
bool canonicallyEqual(const std::string& a, const std::string& b);
bool canonicallyBelow(const std::string& inner, const std::string& outer);

} // namespace quendra::paths
