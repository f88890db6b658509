#pragma once

#include <QIcon>
#include <filesystem>
#include <optional>

namespace quendra::shell {

// The app's icon: every picture Qt can read from Quendra.icns in the
// resources folder (through its image-format plugins). A null icon, without
// a message, when there is no resources folder, no such file or no
// readable picture in it: the desktop's default icon stays.
QIcon appIcon(const std::optional<std::filesystem::path>& resources);

} // namespace quendra::shell
