/*
 * Puts a menu bar on the Workspace window in which every item only turns into a Request handed to
 * `send`; the app carries the request out.
 */
#include "server/workspace/WorkspaceMenus.h"

#include "server/window/ServerMenus.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace quendra::server::workspace {

void addMenus(QWidget& window, const QString& appName, const std::function<void(Request)>& send) {
    // request(which) returns a slot holding its own copies of send and which, so each action keeps
    // working after addMenus returns.
    const auto request = [send](Request which) {
        return [send, which] {
            send(which);
        };
    };
    auto* bar = new QMenuBar(&window);
    QMenu* application = bar->addMenu(appName);
    QAction* quit = application->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, &window, request(Request::quit));

    ServerMenuActions actions;
    actions.openDashboard = request(Request::openDashboard);
    actions.showMenuBarControls = request(Request::showMenuBarControls);
    actions.uninstall = request(Request::uninstall);
    actions.quit = request(Request::quit);
    bar->addMenu(makeServerMenu(actions, bar));
    // The window must already have a layout, because layout() is dereferenced here. setMenuBar
    // places the bar above the layout's content.
    window.layout()->setMenuBar(bar);
}

} // namespace quendra::server::workspace
