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

// The resources folder of the app bundle that holds `executable`: the
// nearest enclosing folder whose name ends in ".app" and that has
// Contents/MacOS, with "Contents/Resources" appended.
std::optional<QString> bundleResourcesFolder(const QString& executable);

// The resources folder of the running program's own bundle (found from
// /proc/self/exe); none when the program does not run from a bundle.
std::optional<QString> runningBundleResourcesFolder();

} // namespace quendra::server
