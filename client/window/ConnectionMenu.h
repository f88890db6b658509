#pragma once

#include <QMenu>
#include <QPointer>

namespace quendra::client {

class ClientModel;

// The application menu "Connection": Open Quendra, Show Menu Bar Controls
// (Shift+Ctrl+M), Uninstall Client… and Quit. The app attaches it to the
// window's menu bar and connects the signals to the status item, the
// uninstaller launcher and its quit path.
class ConnectionMenu : public QMenu {
    Q_OBJECT

public:
    explicit ConnectionMenu(QWidget* parent = nullptr);

    // Set once the window has been shown; before that "Open Quendra" does
    // nothing.
    void setModel(ClientModel* model) { model_ = model; }

    [[nodiscard]] QAction* openAction() const { return open_; }
    [[nodiscard]] QAction* menuBarControlsAction() const { return menuBarControls_; }
    [[nodiscard]] QAction* uninstallAction() const { return uninstall_; }
    [[nodiscard]] QAction* quitAction() const { return quit_; }

Q_SIGNALS:
    void showMenuBarControls();
    void uninstallClient();
    void quitRequested();

private:
    QPointer<ClientModel> model_;
    QAction* open_;
    QAction* menuBarControls_;
    QAction* uninstall_;
    QAction* quit_;
};

} // namespace quendra::client
