// Quendra Server: the server app. Until its dashboard lands it shows a bare
// window that already runs through the app shell; scripts/start.sh runs the
// server process meanwhile.
#include "client/shell/AppShell.h"
#include "client/shell/BareWindow.h"
#include "client/shell/UninstallerLauncher.h"
#include "server/ServerFolders.h"

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <stdexcept>

using namespace quendra::shell;

int main(int argc, char** argv) {
    ShellStart start = ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    AppShell shell(std::move(start), {QStringLiteral("Quendra Server"),
                                      QStringLiteral("com.fernwick.quendra.server")});
    if (const auto status = shell.claimInstance()) {
        return *status;
    }
    UninstallerLauncher launcher(shell.bundle());
    const auto uninstall = [&launcher] {
        std::optional<QString> data;
        try {
            data = quendra::server::dataFolderFromEnvironment();
        } catch (const std::runtime_error&) {
        }
        launcher.open(QStringLiteral("server"), data);
    };

    BareWindow window(QStringLiteral("Quendra Server"), QStringLiteral("brain.head.profile"),
                      QStringLiteral("Quendra"), QStringLiteral("Your knowledge. On your Mac."));
    window.resize(720, 720);
    const auto showDashboard = [&shell, &window] {
        shell.activate(&window);
    };

    auto statusMenu = std::make_unique<QMenu>();
    statusMenu->addAction(QStringLiteral("Open Server Dashboard"), showDashboard);
    statusMenu->addSeparator();
    statusMenu->addAction(QStringLiteral("Quit Server and All Services"), &shell.quitPath(),
                          &QuitPath::requestQuit);
    shell.createStatusItem(QStringLiteral("brain.head.profile"), QStringLiteral("Quendra Server"),
                           std::move(statusMenu));

    shell.addApplicationMenu(window.menuBar());
    QMenu* server = window.menuBar()->addMenu(QStringLiteral("Server"));
    server->addAction(QStringLiteral("Open Server Dashboard"), showDashboard);
    server->addAction(QStringLiteral("Show Menu Bar Controls"),
                      QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M), &shell,
                      &AppShell::showStatusMenu);
    server->addSeparator();
    server->addAction(QStringLiteral("Uninstall Server…"), uninstall);
    server->addAction(QStringLiteral("Quit Server and All Services"), &shell.quitPath(),
                      &QuitPath::requestQuit);
    auto* button = new QPushButton(QStringLiteral("Uninstall…"), &window);
    QObject::connect(button, &QPushButton::clicked, uninstall);
    window.content()->addWidget(button, 0, Qt::AlignRight);

    shell.setMainWindow(&window);
    window.show();
    return shell.run();
}
