#include "server/access/DesktopClientAccessPlatform.h"

#include "server/DesktopServerPlatform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace quendra::server {

std::optional<QString> DesktopClientAccessPlatform::chooseSaveFile(const QString& proposedName,
                                                                   const QString& title) {
    return showSaveDialog(proposedName, title);
}

void DesktopClientAccessPlatform::showFileSelected(const QString& path) {
    // Without a session bus address, libdbus would start a bus of its own
    // that outlives the app; open the folder instead.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        openContainingFolder(path);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openContainingFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: starting a file manager through bus activation can take
    // a while, and the app must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             openContainingFolder(path);
                         }
                         finished->deleteLater();
                     });
}

ServerConnectionInfo DesktopClientAccessPlatform::currentConnection() {
    return ServerConnectionInfo::current();
}

void openContainingFolder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace quendra::server
