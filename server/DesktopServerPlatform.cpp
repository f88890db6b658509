#include "server/DesktopServerPlatform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace quendra::server {

std::optional<QString> showSaveDialog(const QString& proposedName, const QString& title) {
    // A bare file name as the "directory" fills in the name and leaves the
    // dialog in its usual folder.
    const QString path =
        QFileDialog::getSaveFileName(QApplication::activeWindow(), title, proposedName);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> DesktopServerPlatform::chooseSaveFile(const QString& proposedName) {
    return showSaveDialog(proposedName, QString());
}

void DesktopServerPlatform::copyText(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void DesktopServerPlatform::openFolder(const QString& path) {
    // Desktop openers answer a missing folder with an error dialog of their
    // own; a missing folder should open nothing.
    if (!QFileInfo(path).isDir()) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

ServerConnectionInfo DesktopServerPlatform::currentConnection() {
    return ServerConnectionInfo::current();
}

} // namespace quendra::server
