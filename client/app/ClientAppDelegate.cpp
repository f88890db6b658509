/*
 * Connects the client to the app shell. It answers the shell's quit question through the quit
 * handler, turns the handler's later permission into a yes reply, and routes reopen requests and
 * status-menu commands to the model or setup callback, which do nothing until setModel and
 * setOpenSetup have run.
 */
#include "client/app/ClientAppDelegate.h"

#include <QMenu>
#include <memory>

namespace quendra::client {

ClientAppDelegate::ClientAppDelegate(shell::AppShell& shell, QObject* parent)
    : QObject(parent), shell_(shell) {
    shell_.quitPath().setShouldTerminate([this] { return shouldTerminate(); });
    // When the handler answered later, this reply completes the deferred quit.
    connect(&quitHandler_, &ClientQuitHandler::terminationAllowed, &shell_.quitPath(),
            [this] { shell_.quitPath().replyToQuit(true); });
    connect(&shell_, &shell::AppShell::reopenRequested, this, &ClientAppDelegate::reopen);
}

void ClientAppDelegate::setModel(ClientModel* model) {
    model_ = model;
    quitHandler_.setModel(model);
}

void ClientAppDelegate::configureMenuBar() {
    // The dock icon is the shell's: it gives every window the bundle's
    // Quendra.icns when the app starts.
    if (shell_.statusItem() != nullptr) {
        // An existing status item means this already ran; the item is built only once.
        return;
    }
    // Ownership of the menu passes to the shell along with the status item.
    auto menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Open Quendra"), this, &ClientAppDelegate::openWorkspace);
    menu->addAction(QStringLiteral("Quit"), this, &ClientAppDelegate::quitClient);
    shell_.createStatusItem(QStringLiteral("brain.head.profile"), QStringLiteral("Quendra Client"),
                            std::move(menu));
}

void ClientAppDelegate::openWorkspace() {
    // The QPointer reads null before setModel and after the model is destroyed, so the command is
    // then a no-op.
    if (ClientModel* model = model_.data()) {
        model->openWorkspace();
    }
}

void ClientAppDelegate::quitClient() {
    shell_.quitPath().requestQuit();
}

void ClientAppDelegate::showMenu() {
    shell_.showStatusMenu();
}

void ClientAppDelegate::reopen() {
    if (openSetup_) {
        openSetup_();
    }
}

shell::QuitAnswer ClientAppDelegate::shouldTerminate() {
    return quitHandler_.shouldTerminate() == ClientQuitHandler::Answer::later
               ? shell::QuitAnswer::later
               : shell::QuitAnswer::now;
}

} // namespace quendra::client
