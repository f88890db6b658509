#pragma once

#include "server/access/ClientAccessPlatform.h"
#include "server/app/WorkspaceProcess.h"
#include "server/window/Symbols.h"
#include "shell/UninstallerLauncher.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace quendra::shell {
class AppShell;
}

namespace quendra::server {

class ServerModel;
class ServerTermination;

// What the server app's windows are given beyond the model.
struct ServerAppOptions {
    // The program that shows the Workspace window.
    QString workspaceProgram;
    SymbolSource symbols;
    // The desktop side of each new clients window.
    std::function<std::unique_ptr<ClientAccessPlatform>()> accessPlatform;
};

// The server app around its one ServerModel: the three windows by
// identifier ("server", "clients", "workspace"), each with the application
// menu and the "Server" menu, the status item and its menu, reopen, and the
// answer to a request to terminate. Closing a window never ends the app; a
// closed window is deleted, and opening it again makes it anew. The
// Workspace window is a program of its own (WorkspaceProcess), so Chromium
// runs only while it is open and opening it again starts at its first page.
// Main thread only.
class ServerApp final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* dashboardWindow = "server";
    static constexpr const char* clientsWindow = "clients";
    static constexpr const char* workspaceWindow = "workspace";

    ServerApp(shell::AppShell& shell, ServerModel& model, ServerAppOptions options,
              QObject* parent = nullptr);
    ~ServerApp() override;

    ServerApp(const ServerApp&) = delete;
    ServerApp& operator=(const ServerApp&) = delete;

    // The launch: the dashboard on screen, then the status item.
    void launch();

    // Opens the window of `identifier` (made anew when it is not open) and
    // brings it forward; null for an unknown identifier and for the
    // Workspace window, which another process shows.
    QWidget* openWindow(const QString& identifier);
    // The open window of `identifier`; null when it is closed (and for the
    // Workspace window).
    [[nodiscard]] QWidget* window(const QString& identifier) const;

    // "Open Server Dashboard": the dashboard, once it has been on screen,
    // then the app to the front.
    void showDashboard();
    // "Show Menu Bar Controls": the status item's menu, popped up.
    void showServerMenu();

private:
    QWidget* makeWindow(const QString& identifier);
    void addMenus(QWidget& window);
    void dashboardAppeared();
    // The status item, made once there is a tray.
    void configureApplicationUI();
    void activateApplication();
    // An action that opens the window of `identifier`.
    std::function<void()> opener(const char* identifier);
    void quit();
    void uninstall();
    // A menu item chosen in the Workspace window.
    void workspaceRequested(workspace::Request request);

    shell::AppShell& shell_;
    ServerModel& model_;
    ServerAppOptions options_;
    shell::UninstallerLauncher launcher_;
    ServerTermination* termination_ = nullptr;
    // Set once the dashboard has been on screen, as the way back to it.
    std::function<void()> openDashboard_;
    QHash<QString, QPointer<QWidget>> windows_;
    WorkspaceProcess workspace_;
};

} // namespace quendra::server
