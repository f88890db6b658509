/*
 * Implements the client model's platform services with Qt: a file dialog for connection files, the
 * system clipboard, the desktop's URL opener, and a hide callback supplied by the shell. Both
 * folder queries derive from the bundle path given at construction, so they change only with a new
 * instance.
 */
#include "client/model/DesktopClientPlatform.h"

#include "core/Bundle.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <utility>

namespace quendra::client {

DesktopClientPlatform::DesktopClientPlatform(std::filesystem::path bundle,
                                             std::function<void()> hide)
    : bundle_(std::move(bundle)), hide_(std::move(hide)) {}

std::optional<QString> DesktopClientPlatform::chooseConnectionFile() {
    const QString path = QFileDialog::getOpenFileName(
        QApplication::activeWindow(), QStringLiteral("Import Connection"), QString(),
        QStringLiteral("Quendra connection (*.quendraclient)"));
    // An empty path from the dialog means nothing was chosen (the dialog was cancelled), which the
    // caller sees as no file.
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
    // StrictMode makes a malformed URL parse as invalid, and the opener refuses an invalid URL, so
    // such text comes back as false rather than opening something else.
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void DesktopClientPlatform::hideApplication() {
    hide_();
}

std::filesystem::path DesktopClientPlatform::resourcesFolder() const {
    return bundle::resources(bundle_);
}

std::filesystem::path DesktopClientPlatform::bundleFolder() const {
    // The folder that holds the bundle, not the bundle itself: for a bundle at /opt/apps/Client
    // the result is /opt/apps.
    return bundle_.parent_path();
}

} // namespace quendra::client
