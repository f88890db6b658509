// Quendra Server: the server app. It supervises the server process through
// its one ServerModel and shows it in the dashboard and the clients window,
// with a status item in the tray; the Workspace window is a program of its
// own (server/workspace) that the app starts while the window is open.
#include "server/DesktopServerPlatform.h"
#include "server/ServerModel.h"
#include "server/access/DesktopClientAccessPlatform.h"
#include "server/app/ServerApp.h"
#include "shell/AppShell.h"

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <stdexcept>

using namespace quendra;
using namespace quendra::server;

int main(int argc, char** argv) {
    shell::ShellStart start = shell::ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    shell::AppShell shell(std::move(start), {QStringLiteral("Quendra Server"),
                                             QStringLiteral("com.fernwick.quendra.server")});
    if (const auto status = shell.claimInstance()) {
        return *status;
    }
    // The server's interpreter and scripts live in the bundle's resources;
    // without them there is nothing to supervise.
    const auto resources = shell.resources();
    if (!resources) {
        std::fprintf(stderr, "Quendra Server: runs only from Quendra Server.app\n");
        return 1;
    }
    std::unique_ptr<ServerModel> model;
    try {
        model = std::make_unique<ServerModel>(QFile::decodeName(resources->c_str()),
                                              std::make_unique<DesktopServerPlatform>());
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "Quendra Server: %s\n", error.what());
        return 1;
    }

    // The Workspace window's program lies beside the app's own.
    const QString workspace =
        QCoreApplication::applicationDirPath() + QStringLiteral("/QuendraWorkspace");
    ServerApp app(shell, *model, {workspace, drawnSymbol, [] {
                                      return std::make_unique<DesktopClientAccessPlatform>();
                                  }});
    app.launch();
    return shell.run();
}
