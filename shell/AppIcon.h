#pragma once

#include <QIcon>
#include <filesystem>
#include <optional>

namespace quendra::shell {

// The app's icon from Quendra.icns in the resources folder: one PNG
// picture of each size a desktop shows a window icon at, up to 256 pixels.
// A file without such pictures gives every picture Qt's icns image plugin
// reads. A null icon, without a message, when there is no resources folder,
// no such file or no readable picture in it: the desktop's default icon
// stays.
QIcon appIcon(const std::optional<std::filesystem::path>& resources);

} // namespace quendra::shell
