// Uninstall Quendra: the uninstaller. Until its window lands it shows a bare
// window that already runs through the app shell.
#include "client/shell/AppShell.h"
#include "client/shell/BareWindow.h"

#include <QApplication>
#include <QMenuBar>

using namespace quendra::shell;

int main(int argc, char** argv) {
    ShellStart start = ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    AppShell shell(std::move(start), {QStringLiteral("Uninstall Quendra"),
                                      QStringLiteral("com.fernwick.quendra.uninstaller")});
    if (const auto status = shell.claimInstance()) {
        return *status;
    }
    shell.quitPath().setQuitsAfterLastWindowClosed(true);

    BareWindow window(QStringLiteral("Uninstall Quendra"), QStringLiteral("trash"),
                      QStringLiteral("Uninstall Quendra"),
                      QStringLiteral("Remove the server, the client, or both from this Mac."));
    window.resize(760, 760);
    shell.addApplicationMenu(window.menuBar());
    shell.setMainWindow(&window);
    window.show();
    return shell.run();
}
