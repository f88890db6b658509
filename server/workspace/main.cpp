// QuendraWorkspace: the server app's Workspace window in a process of its
// own, so that Chromium lives only while the window is open and the app
// itself never loads it. The app starts it when the user opens the window,
// tells it over standard input whether every service runs and when to come
// forward, and learns over standard output that the window closed or which
// menu item was chosen. It ends when its input ends.
#include "core/Bundle.h"
#include "server/window/Symbols.h"
#include "server/window/WebEngineSetup.h"
#include "server/window/WorkspaceWindow.h"
#include "server/workspace/WorkspaceLink.h"
#include "server/workspace/WorkspaceMenus.h"
#include "shell/Activation.h"
#include "shell/AppIcon.h"

#include <QApplication>
#include <csignal>
#include <unistd.h>

using namespace quendra;
using namespace quendra::server;
using namespace quendra::server::workspace;

int main(int argc, char** argv) {
    // A request written after the app has gone must not end the program
    // before it has cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
    // The window belongs to the server app: the desktop groups it with the
    // app's other windows by WM class (the instance is the app's program,
    // the class its name) and desktop entry.
    qputenv("RESOURCE_NAME", "QuendraServer");
    prepareWebEngine();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quendra Server"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.fernwick.quendra.server"));
    // Chromium's processes take longer to come up than all the rest: they
    // start first, and come up while the window is made and the app says
    // whether the services run. The placeholder, if the window shows one,
    // needs none of them, but they would start with the first page anyway.
    startWebEngine();
    if (const auto bundle = bundle::own()) {
        if (const QIcon icon = shell::appIcon(bundle::resources(*bundle)); !icon.isNull()) {
            QApplication::setWindowIcon(icon);
        }
    }

    WorkspaceLink link(STDIN_FILENO, STDOUT_FILENO);
    WorkspaceWindow window(WorkspaceWindow::defaultAddressPrefix(), drawnSymbol);
    window.setObjectName(QStringLiteral("workspace"));
    window.resize(WorkspaceWindow::defaultSize());
    addMenus(window, QStringLiteral("Quendra Server"),
             [&link](Request request) { link.send(request); });

    QObject::connect(&link, &WorkspaceLink::commandReceived, &window, [&window](const Command& c) {
        if (const auto* running = std::get_if<Running>(&c)) {
            window.setRunning(running->running);
        } else {
            shell::activateWindow(&window, std::get<Show>(c).tokens);
        }
    });
    QObject::connect(&link, &WorkspaceLink::ended, &application, [] { QCoreApplication::exit(0); });
    // Said before Chromium's shut-down, so that the app starts a new
    // program for the next open instead of raising this one.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &link,
                     [&link] { link.send(Request::closed); });
    return QApplication::exec();
}
