// Quendra Client: the menu-bar client. It imports a server's connection
// file, connects and verifies over SSH, sets up AI agents and opens the
// server's Workspace through a local gateway.
#include "client/app/QuendraClientApp.h"
#include "core/KeyWorkFolder.h"
#include "shell/AppShell.h"

#include <QApplication>
#include <cstdio>

using namespace quendra;

int main(int argc, char** argv) {
    shell::ShellStart start = shell::ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    shell::AppShell shell(std::move(start), {QStringLiteral("Quendra Client"),
                                             QStringLiteral("com.fernwick.quendra.client"), true});
    // The bridge it installs and the uninstaller it opens come from its
    // bundle's resources.
    if (!shell.bundle()) {
        std::fputs("Quendra Client: start it from Quendra Client.app\n", stderr);
        return 1;
    }
    if (const auto status = shell.claimInstance()) {
        return *status;
    }
    // A client killed while it made a key may have left it in a folder.
    sweepAbandonedKeyWorkFolders();
    client::QuendraClientApp app(shell, *shell.bundle());
    app.show();
    return shell.run();
}
