#pragma once

#include "client/model/ClientModel.h"
#include "client/model/ClientQuitHandler.h"
#include "shell/AppShell.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace quendra::client {

// The client's side of the app shell: the status item with "Open Quendra"
// and "Quit", the menu-bar actions, reopening, and the answer to the quit
// question. It knows the model only once the window has been shown; until
// then the commands that need it do nothing.
class ClientAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit ClientAppDelegate(shell::AppShell& shell, QObject* parent = nullptr);

    ClientAppDelegate(const ClientAppDelegate&) = delete;
    ClientAppDelegate& operator=(const ClientAppDelegate&) = delete;

    // The window's model, set when the window shows.
    void setModel(ClientModel* model);
    [[nodiscard]] ClientModel* model() const { return model_; }

    // What brings the setup window forward; a reopen runs it.
    void setOpenSetup(std::function<void()> openSetup) { openSetup_ = std::move(openSetup); }

    // Makes the status item (once); without a tray there is none.
    void configureMenuBar();
    [[nodiscard]] shell::StatusItem* statusItem() const { return shell_.statusItem(); }

public Q_SLOTS:
    // The model's openWorkspace, once there is a model.
    void openWorkspace();
    // Asks the app to quit, through the shell's quit path.
    void quitClient();
    // Pops the status item's menu up under the item.
    void showMenu();
    // A later launch of the app: the setup window comes forward.
    void reopen();

private:
    shell::QuitAnswer shouldTerminate();

    shell::AppShell& shell_;
    QPointer<ClientModel> model_;
    std::function<void()> openSetup_;
    ClientQuitHandler quitHandler_;
};

} // namespace quendra::client
