/*
 * Builds the application's "Connection" menu. "Open Quendra" calls the model's openWorkspace
 * directly; the other three actions only emit signals for the app to connect.
 */
#include "client/window/ConnectionMenu.h"

#include "client/model/ClientModel.h"

namespace quendra::client {

ConnectionMenu::ConnectionMenu(QWidget* parent)
    : QMenu(QStringLiteral("Connection"), parent), open_(addAction(QStringLiteral("Open Quendra"))),
      menuBarControls_(addAction(QStringLiteral("Show Menu Bar Controls"))), uninstall_(nullptr),
      quit_(nullptr) {
    menuBarControls_->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M));
    addSeparator();
    uninstall_ = addAction(QStringLiteral("Uninstall Client…"));
    quit_ = addAction(QStringLiteral("Quit"));

    // The model pointer is checked on each trigger, so the action does nothing until setModel
    // runs, or after the model object has been destroyed.
    connect(open_, &QAction::triggered, this, [this] {
        if (model_ != nullptr) {
            model_->openWorkspace();
        }
    });
    connect(menuBarControls_, &QAction::triggered, this, &ConnectionMenu::showMenuBarControls);
    connect(uninstall_, &QAction::triggered, this, &ConnectionMenu::uninstallClient);
    connect(quit_, &QAction::triggered, this, &ConnectionMenu::quitRequested);
}

} // namespace quendra::client
