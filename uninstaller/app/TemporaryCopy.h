#pragma once

#include <filesystem>
#include <optional>

namespace quendra {

// The folder an app opened the uninstaller in: the folder holding the
// uninstaller's own bundle, when that folder lies directly in the temporary
// directory (both compared with symbolic links resolved) and is named
// "Quendra-Uninstall-" followed by a UUID (hexadecimal digits of either
// case). None for a copy anywhere else, which the uninstaller must leave
// alone.
std::optional<std::filesystem::path> temporaryCopyFolder(const std::filesystem::path& bundle,
                                                         const std::filesystem::path& temporary);

// Removes the folder of the running uninstaller's temporary copy, with the
// copy in it, when there is one; a folder that cannot be removed stays,
// without a word.
void removeTemporaryCopy();

} // namespace quendra
