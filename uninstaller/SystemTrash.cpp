// The one part of the uninstall engine that uses Qt: the freedesktop.org
// Trash through QFile::moveToTrash. Built as a library of its own so the rest
// of the engine links no Qt.
#include "core/ClientError.h"
#include "core/FileHelpers.h"
#include "core/PrivateFiles.h"
#include "uninstaller/PathText.h"
#include "uninstaller/TrashLocation.h"
#include "uninstaller/UninstallCore.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra {

fs::path UninstallCore::systemTrash(const fs::path& item) {
    noSymlink(item);
    const std::string path = paths::text(item);
    // Without the data home, Qt "moves to the Trash" into ./files of the
    // working folder and reports that relative place as success.
    const fs::path dataHome =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .toStdString();
    std::error_code missing;
    if (!dataHome.empty() && !fs::exists(dataHome, missing)) {
        privateDirectory(dataHome);
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        throwFileError("Could not move item to Trash", path, errno);
    }
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    errno = 0;
    if (!file.moveToTrash()) {
        // Qt reports the failed system call only as text; its errno is
        // still there to name the failure.
        throwFileError("Could not move item to Trash", path, errno != 0 ? errno : EIO);
    }
    const fs::path moved = QFile::encodeName(file.fileName()).toStdString();
    if (moved.empty() || moved == path || !isTrashLocation(moved)) {
        throw ClientError("Could not move item to Trash: " + path);
    }
    return moved;
}

} // namespace quendra
