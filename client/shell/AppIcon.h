#pragma once

#include <QIcon>
#include <filesystem>
#include <optional>

namespace quendra::shell {

// The app's icon from Quendra.icns in the resources folder (through Qt's
// icns image plugin): one picture of each size a desktop shows a window
// icon at, up to 256 pixels; larger pictures are read only when the file
// has no smaller one. A null icon, without a message, when there is no
// resources folder, no such file or no readable picture in it: the
// desktop's default icon stays.
QIcon appIcon(const std::optional<std::filesystem::path>& resources);

} // namespace quendra::shell
