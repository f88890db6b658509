/*
 * Resolves the data folder from an environment override or the home folder, with every path
 * spelled as a plain absolute string. dataFolderFromEnvironment gathers the process's inputs and
 * passes them to dataFolder, which relies on plainPath for both the override and the home folder.
 */
#include "server/ServerFolders.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace quendra::server {

QString plainPath(const QString& path, const QString& currentFolder) {
    QString result = path;
    if (!result.startsWith(u'/')) {
        QString base = currentFolder;
        if (!base.endsWith(u'/')) {
            base += u'/';
        }
        result = base + result;
    }
    // The size guard keeps the root: "/a/b//" becomes "/a/b", while "/" stays "/".
    while (result.size() > 1 && result.endsWith(u'/')) {
        result.chop(1);
    }
    return result;
}

QString dataFolder(const std::optional<QString>& override, const QString& currentFolder,
                   const QString& home) {
    if (override) {
        return plainPath(*override, currentFolder);
    }
    QString base = plainPath(home, currentFolder);
    // A home folder of "/" gives "/Library/...", not "//Library/...": the
    // data folder is compared as spelled by whoever looks for its server.
    if (!base.endsWith(u'/')) {
        base += u'/';
    }
    return base + QStringLiteral("Library/Application Support/Quendra");
}

QString dataFolderFromEnvironment() {
    std::optional<QString> override;
    // A set variable wins even when it is empty: plainPath turns "" into the current folder, for
    // example "/Users/x" + "/" chopped back to "/Users/x".
    if (const char* value = std::getenv("QUENDRA_MAC_DATA")) {
        override = QFile::decodeName(value);
    }
    const QString home = QFile::decodeName(homeDirectory().c_str());
    return dataFolder(override, QDir::currentPath(), home);
}

} // namespace quendra::server
