/*
 * Implements the platform interface with Qt widgets and the core running-app list. Running bundles
 * are copied out of each RunningApp, a folder dialog picks a bundle, and a message box asks for
 * confirmation. Each dialog is parented to the active window.
 */
#include "uninstaller/model/DesktopUninstallPlatform.h"

#include "core/RunningApps.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace quendra {

std::vector<std::filesystem::path>
DesktopUninstallPlatform::runningApps(std::string_view identifier) {
    std::vector<std::filesystem::path> bundles;
    // The core list's order is kept, and installedApp tries the running bundles in that order.
    for (const RunningApp& app : quendra::runningApps(identifier)) {
        bundles.push_back(app.bundle);
    }
    return bundles;
}

std::optional<std::filesystem::path> DesktopUninstallPlatform::chooseAppBundle() {
    // A bundle is a folder; whether it is the right app is the model's check.
    const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow());
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    // encodeName turns the Qt string into local file-name bytes, the counterpart of the decodeName
    // the window uses to show paths.
    return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

bool DesktopUninstallPlatform::confirm(const UninstallAlert& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    QPushButton* confirm = box.addButton(alert.confirm, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(alert.cancel, QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    box.exec();
    // Any dismissal other than the confirm button, Escape included, leaves clickedButton different
    // from `confirm` and counts as cancel.
    return box.clickedButton() == confirm;
}

} // namespace quendra
