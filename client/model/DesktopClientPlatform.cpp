#include "client/model/DesktopClientPlatform.h"

#include "core/Bundle.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>
#include <utility>

namespace quendra::client {

DesktopClientPlatform::DesktopClientPlatform(std::filesystem::path bundle)
    : bundle_(std::move(bundle)) {}

std::optional<QString> DesktopClientPlatform::chooseConnectionFile() {
    const QString path = QFileDialog::getOpenFileName(
        QApplication::activeWindow(), QStringLiteral("Import Connection"), QString(),
        QStringLiteral("Quendra connection (*.quendraclient)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

void DesktopClientPlatform::copyText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

bool DesktopClientPlatform::openInBrowser(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void DesktopClientPlatform::hideApplication() {
    // Without a tray there is no menu-bar item to bring a hidden window
    // back, so the windows are only minimised there.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (tray) {
            window->hide();
        } else {
            window->showMinimized();
        }
    }
}

std::filesystem::path DesktopClientPlatform::resourcesFolder() const {
    return bundle::resources(bundle_);
}

std::filesystem::path DesktopClientPlatform::bundleFolder() const {
    return bundle_.parent_path();
}

} // namespace quendra::client
