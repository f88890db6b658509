/*
 * Builds the app's two menus from callback structs, with each item wired through addItem to its
 * std::function.
 */
#include "server/window/ServerMenus.h"

#include <QAction>
#include <QMenu>

namespace quendra::server {
namespace {

QAction* addItem(QMenu& menu, const QString& text, const std::function<void()>& action) {
    QAction* item = menu.addAction(text);
    // The callback is copied into the lambda, so the actions struct need not outlive the menu. The
    // menu is the connection's context, so the connection ends with the menu. An empty callback
    // makes the item do nothing.
    QObject::connect(item, &QAction::triggered, &menu, [action] {
        if (action) {
            action();
        }
    });
    return item;
}

} // namespace

QMenu* makeServerMenu(const ServerMenuActions& actions, QWidget* parent) {
    auto* menu = new QMenu(QStringLiteral("Server"), parent);
    addItem(*menu, QStringLiteral("Open Server Dashboard"), actions.openDashboard);
    QAction* controls =
        addItem(*menu, QStringLiteral("Show Menu Bar Controls"), actions.showMenuBarControls);
    // Only this item gets a shortcut.
    controls->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M));
    menu->addSeparator();
    addItem(*menu, QStringLiteral("Uninstall Server…"), actions.uninstall);
    addItem(*menu, QStringLiteral("Quit Server and All Services"), actions.quit);
    return menu;
}

QMenu* makeStatusMenu(const StatusMenuActions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    addItem(*menu, QStringLiteral("Open Server Dashboard"), actions.showDashboard);
    menu->addSeparator();
    addItem(*menu, QStringLiteral("Quit Server and All Services"), actions.quitServer);
    return menu;
}

} // namespace quendra::server
