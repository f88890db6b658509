#pragma once

#include <functional>

class QMenu;
class QWidget;

namespace quendra::server {

// What the "Server" menu's items do; the app connects them to its windows,
// its status item, the uninstaller and its quit path.
struct ServerMenuActions {
    std::function<void()> openDashboard;       // open the dashboard, then activate the app
    std::function<void()> showMenuBarControls; // pop the status item's menu up
    std::function<void()> uninstall;           // start the uninstaller for the server
    std::function<void()> quit;                // ask the app to terminate
};

// The "Server" menu of the menu bar: Open Server Dashboard, Show Menu Bar
// Controls (Shift+Ctrl+M), Uninstall Server…, Quit Server and All Services.
QMenu* makeServerMenu(const ServerMenuActions& actions, QWidget* parent);

// What the status item's menu items do.
struct StatusMenuActions {
    std::function<void()> showDashboard;
    std::function<void()> quitServer;
};

// The status item's menu: Open Server Dashboard, Quit Server and All
// Services; neither has a shortcut.
QMenu* makeStatusMenu(const StatusMenuActions& actions, QWidget* parent);

} // namespace quendra::server
