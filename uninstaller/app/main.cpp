// Uninstall Quendra: removes the server, the client or both. Opened by
// either app from a copy in the temporary directory, which goes when it
// quits; it can also be started from wherever it lies.
#include "shell/AppShell.h"
#include "uninstaller/TrashLocation.h"
#include "uninstaller/app/UninstallDelegate.h"
#include "uninstaller/model/DesktopUninstallPlatform.h"
#include "uninstaller/model/UninstallModel.h"
#include "uninstaller/window/UninstallWindow.h"

#include <QApplication>
#include <QMenuBar>

using namespace quendra;
using namespace quendra::shell;

int main(int argc, char** argv) {
    // Before anything reads the environment (GLib keeps the data home it
    // reads first): the Trash must be the one the XDG rules name.
    ignoreRelativeDataHome();
    // Before the QApplication, which takes the arguments it knows away.
    ShellStart start = ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    AppShell shell(std::move(start), {QStringLiteral("Uninstall Quendra"),
                                      QStringLiteral("com.fernwick.quendra.uninstaller")});
    if (const auto status = shell.claimInstance()) {
        return *status;
    }

    UninstallDelegate delegate;
    QuitPath& quit = shell.quitPath();
    quit.setShouldTerminate([&delegate] { return delegate.shouldTerminate(); });
    quit.setQuitsAfterLastWindowClosed(true);
    QObject::connect(&quit, &QuitPath::willTerminate, [&delegate] { delegate.willTerminate(); });

    UninstallModel model(shell.arguments(), std::make_unique<DesktopUninstallPlatform>());
    UninstallWindow window(model);
    shell.addApplicationMenu(window.menuBar());
    QObject::connect(&window, &UninstallWindow::quitRequested, &quit, &QuitPath::requestQuit);
    shell.setMainWindow(&window);
    window.show();
    delegate.setModel(&model);
    return shell.run();
}
