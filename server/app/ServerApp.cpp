/*
 * Owns the server app's windows and their wiring. Windows are kept by identifier as QPointers, so
 * one deleted on close reads as null and the next openWindow builds it again through makeWindow;
 * the Workspace identifier goes to WorkspaceProcess instead. The constructor ties the shell's quit
 * path to ServerTermination, reopen to showDashboard and the server's running state to the
 * workspace process. The status item and the stored dashboard opener appear only once the
 * dashboard has first been shown.
 */
#include "server/app/ServerApp.h"

#include "server/ServerModel.h"
#include "server/window/ClientAccessPanel.h"
#include "server/window/ServerDashboard.h"
#include "server/window/ServerMenus.h"
#include "server/window/ServerTermination.h"
#include "shell/AppShell.h"

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <functional>

namespace quendra::server {
namespace {

// The windows in the order a request to bring the app forward looks for
// one on screen.
const QStringList& windowOrder() {
    // Built on the first call and shared by every later one.
    static const QStringList order{QString::fromLatin1(ServerApp::dashboardWindow),
                                   QString::fromLatin1(ServerApp::clientsWindow)};
    return order;
}

} // namespace

ServerApp::ServerApp(shell::AppShell& shell, ServerModel& model, ServerAppOptions options,
                     QObject* parent)
    : QObject(parent), shell_(shell), model_(model), options_(std::move(options)),
      launcher_(shell.bundle()), termination_(new ServerTermination(model, this)),
      workspace_(options_.workspaceProgram) {
    shell::QuitPath& quitPath = shell_.quitPath();
    // "later" leaves the quit pending until ServerTermination emits terminateNow, which replies
    // true below.
    quitPath.setShouldTerminate([this] {
        return termination_->shouldTerminate() == ServerTermination::Reply::now
                   ? shell::QuitAnswer::now
                   : shell::QuitAnswer::later;
    });
    connect(termination_, &ServerTermination::terminateNow, &quitPath,
            std::bind_front(&shell::QuitPath::replyToQuit, &quitPath, true));
    connect(&shell_, &shell::AppShell::reopenRequested, this, &ServerApp::showDashboard);
    connect(&model_, &ServerModel::runningChanged, &workspace_, &WorkspaceProcess::setRunning);
    connect(&workspace_, &WorkspaceProcess::requested, this, &ServerApp::workspaceRequested);
}

ServerApp::~ServerApp() {
    // Windows already closed read as null here, and deleting null does nothing.
    for (const QPointer<QWidget>& window : std::as_const(windows_)) {
        delete window.data();
    }
}

void ServerApp::launch() {
    openWindow(QString::fromLatin1(dashboardWindow));
}

QWidget* ServerApp::openWindow(const QString& identifier) {
    if (identifier == QLatin1String(workspaceWindow)) {
        // The activation tokens are taken from the shell and handed over, so nothing is stored in
        // windows_ for this identifier.
        workspace_.open(model_.running(), shell_.takeActivationTokens());
        return nullptr;
    }
    // operator[] inserts an empty entry for a new identifier; the removal below keeps unknown
    // identifiers from staying behind as null entries.
    QPointer<QWidget>& window = windows_[identifier];
    if (!window) {
        window = makeWindow(identifier);
        if (!window) {
            windows_.remove(identifier);
            return nullptr;
        }
    }
    // Reached for an existing window too, so opening an open window brings it forward.
    shell_.activate(window);
    return window;
}

QWidget* ServerApp::window(const QString& identifier) const {
    return windows_.value(identifier);
}

QWidget* ServerApp::makeWindow(const QString& identifier) {
    QWidget* window = nullptr;
    QSize size;
    if (identifier == QLatin1String(dashboardWindow)) {
        DashboardActions actions;
        actions.openWorkspace = opener(workspaceWindow);
        actions.openClients = opener(clientsWindow);
        actions.uninstall = std::bind_front(&ServerApp::uninstall, this);
        auto* dashboard = new ServerDashboard(model_, options_.symbols, std::move(actions));
        connect(dashboard, &ServerDashboard::appeared, this, &ServerApp::dashboardAppeared);
        window = dashboard;
        size = ServerDashboard::defaultSize();
    } else if (identifier == QLatin1String(clientsWindow)) {
        // accessPlatform is called for each new panel, so every clients window gets a platform of
        // its own.
        window = new ClientAccessPanel(model_, options_.accessPlatform(), options_.symbols);
        size = ClientAccessPanel::defaultSize();
    } else {
        return nullptr;
    }
    // Each window's content is made anew when it opens again (the clients
    // panel's model lives on until a command it started has ended).
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(identifier);
    window->resize(size);
    addMenus(*window);
    return window;
}

void ServerApp::addMenus(QWidget& window) {
    // The bar is a child of the window and goes with it; setMenuBar needs the window to have a
    // layout already.
    auto* bar = new QMenuBar(&window);
    shell_.addApplicationMenu(bar);
    ServerMenuActions actions;
    actions.openDashboard = std::bind_front(&ServerApp::showDashboard, this);
    actions.showMenuBarControls = std::bind_front(&ServerApp::showServerMenu, this);
    actions.uninstall = std::bind_front(&ServerApp::uninstall, this);
    actions.quit = std::bind_front(&ServerApp::quit, this);
    bar->addMenu(makeServerMenu(actions, bar));
    window.layout()->setMenuBar(bar);
}

void ServerApp::dashboardAppeared() {
    // The status item waits for the next turn of the loop: its symbol and
    // the tray's handshake need not hold up the dashboard's first frame.
    QTimer::singleShot(0, this, &ServerApp::configureApplicationUI);
    // Until this runs, showDashboard only brings an existing window forward.
    openDashboard_ = opener(dashboardWindow);
}

void ServerApp::showDashboard() {
    if (openDashboard_) {
        // Opening the dashboard brings it, and so the app, forward.
        openDashboard_();
        return;
    }
    activateApplication();
}

void ServerApp::showServerMenu() {
    configureApplicationUI();
    shell_.showStatusMenu();
}

void ServerApp::configureApplicationUI() {
    // Both the deferred call and showServerMenu can reach this; whichever comes first makes the
    // item, and the other returns here.
    if (shell_.statusItem() != nullptr) {
        return;
    }
    StatusMenuActions actions;
    actions.showDashboard = std::bind_front(&ServerApp::showDashboard, this);
    actions.quitServer = std::bind_front(&ServerApp::quit, this);
    // The menu starts without a parent; the unique_ptr passes it to the shell.
    std::unique_ptr<QMenu> menu(makeStatusMenu(actions, nullptr));
    shell_.createStatusItem(QStringLiteral("brain.head.profile"), QStringLiteral("Quendra Server"),
                            std::move(menu));
}

void ServerApp::activateApplication() {
    // An active window means the app is already in front.
    if (QApplication::activeWindow() != nullptr) {
        return;
    }
    // The dashboard is preferred, then the clients panel; hidden or closed windows are skipped.
    for (const QString& identifier : windowOrder()) {
        if (QWidget* candidate = window(identifier); candidate && candidate->isVisible()) {
            shell_.activate(candidate);
            return;
        }
    }
}

std::function<void()> ServerApp::opener(const char* identifier) {
    // The identifier is converted once, when the opener is made, and reused on every call.
    return std::bind_front(&ServerApp::openWindow, this, QString::fromLatin1(identifier));
}

void ServerApp::quit() {
    shell_.quitPath().requestQuit();
}

void ServerApp::uninstall() {
    launcher_.open(QStringLiteral("server"), model_.data());
}

void ServerApp::workspaceRequested(workspace::Request request) {
    switch (request) {
    case workspace::Request::openDashboard:
        showDashboard();
        break;
    case workspace::Request::showMenuBarControls:
        showServerMenu();
        break;
    case workspace::Request::uninstall:
        uninstall();
        break;
    case workspace::Request::quit:
        quit();
        break;
    // A closed Workspace window needs nothing from this side.
    case workspace::Request::closed:
        break;
    }
}

} // namespace quendra::server
