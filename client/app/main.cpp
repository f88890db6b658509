// Quendra Client: the menu-bar client. Until its own window lands it shows
// a bare window that already runs through the app shell.
#include "client/shell/AppShell.h"
#include "client/shell/BareWindow.h"
#include "client/shell/UninstallerLauncher.h"

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>

using namespace quendra::shell;

int main(int argc, char** argv) {
    ShellStart start = ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    AppShell shell(std::move(start), {QStringLiteral("Quendra Client"),
                                      QStringLiteral("com.fernwick.quendra.client"), true});
    if (const auto status = shell.claimInstance()) {
        return *status;
    }
    UninstallerLauncher launcher(shell.bundle());
    const auto uninstall = [&launcher] {
        launcher.open(QStringLiteral("client"), std::nullopt);
    };

    auto statusMenu = std::make_unique<QMenu>();
    statusMenu->addAction(QStringLiteral("Quit"), &shell.quitPath(), &QuitPath::requestQuit);
    shell.createStatusItem(QStringLiteral("brain.head.profile"), QStringLiteral("Quendra Client"),
                           std::move(statusMenu));

    BareWindow window(QStringLiteral("Quendra Client"), QStringLiteral("brain.head.profile"),
                      QStringLiteral("Quendra Client"),
                      QStringLiteral("Your agents. Your server."));
    window.resize(700, 665);
    shell.addApplicationMenu(window.menuBar());
    QMenu* connection = window.menuBar()->addMenu(QStringLiteral("Connection"));
    connection->addAction(QStringLiteral("Show Menu Bar Controls"),
                          QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M), &shell,
                          &AppShell::showStatusMenu);
    connection->addSeparator();
    connection->addAction(QStringLiteral("Uninstall Client…"), uninstall);
    connection->addAction(QStringLiteral("Quit"), &shell.quitPath(), &QuitPath::requestQuit);
    auto* button = new QPushButton(QStringLiteral("Uninstall…"), &window);
    QObject::connect(button, &QPushButton::clicked, uninstall);
    window.content()->addWidget(button, 0, Qt::AlignRight);

    shell.setMainWindow(&window);
    window.show();
    return shell.run();
}
