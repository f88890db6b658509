#pragma once

#include "client/app/ClientAppDelegate.h"
#include "client/model/ClientModel.h"
#include "client/window/ClientWindow.h"
#include "shell/AppShell.h"
#include "shell/UninstallerLauncher.h"

#include <QObject>
#include <QString>
#include <filesystem>

namespace quendra::client {

class ConnectionMenu;

// The menu-bar client: one model for the life of the app, the setup window
// with its "Connection" menu, the status item, the uninstaller launcher,
// and the connection files the desktop hands over. Made once the app is the
// running instance.
class QuendraClientApp : public QObject {
    Q_OBJECT

public:
    // `bundle`: the app's own bundle, whose resources hold the bridge and
    // the uninstaller.
    QuendraClientApp(shell::AppShell& shell, const std::filesystem::path& bundle);

    QuendraClientApp(const QuendraClientApp&) = delete;
    QuendraClientApp& operator=(const QuendraClientApp&) = delete;

    // Shows the setup window; the model's first-launch sequence follows.
    void show();

private:
    void windowShown();
    void bringForward();
    void open(const QString& file);
    void uninstall();

    shell::AppShell& shell_;
    shell::UninstallerLauncher launcher_;
    // The window shows the model, so the model goes last.
    ClientModel model_;
    ClientWindow window_;
    ConnectionMenu* menu_;
    ClientAppDelegate delegate_;
};

} // namespace quendra::client
