#pragma once

#include <QString>
#include <optional>

namespace quendra::server {

// A path as the server commands receive it: absolute (a relative one is
// taken from `currentFolder`), without a trailing slash, with symbolic links
// and dot segments left exactly as written.
QString plainPath(const QString& path, const QString& currentFolder);

// The data folder: the value of QUENDRA_MAC_DATA when the variable is set
// (whatever it holds, even nothing), else "Library/Application Support/
// Quendra" in the home folder.
QString dataFolder(const std::optional<QString>& override, const QString& currentFolder,
                   const QString& home);

// The same rule read from this process's environment, current folder and
// home folder. Throws std::runtime_error when there is no home folder.
QString dataFolderFromEnvironment();

} // namespace quendra::server
