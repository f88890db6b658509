#include "client/app/QuendraClientApp.h"

#include "client/model/DesktopClientPlatform.h"
#include "client/window/ConnectionMenu.h"
#include "shell/Symbols.h"

#include <QMenuBar>
#include <memory>
#include <optional>

namespace quendra::client {
namespace {

ClientSymbols shellSymbols() {
    return [](const QString& name, const QColor& color) {
        return shell::symbolIcon(name, color);
    };
}

} // namespace

QuendraClientApp::QuendraClientApp(shell::AppShell& shell, const std::filesystem::path& bundle)
    : shell_(shell), launcher_(bundle), model_(std::make_unique<DesktopClientPlatform>(
                                            bundle, [&shell] { shell.hideApplication(); })),
      window_(model_, shellSymbols()), menu_(new ConnectionMenu(&window_)), delegate_(shell) {
    shell_.addApplicationMenu(window_.menuBar());
    window_.menuBar()->addMenu(menu_);

    connect(&window_, &ClientWindow::shown, this, &QuendraClientApp::windowShown);
    connect(&window_, &ClientWindow::drawn, &delegate_, &ClientAppDelegate::configureMenuBar);
    connect(&window_, &ClientWindow::uninstallRequested, this, &QuendraClientApp::uninstall);
    connect(menu_, &ConnectionMenu::uninstallClient, this, &QuendraClientApp::uninstall);
    connect(menu_, &ConnectionMenu::showMenuBarControls, &delegate_, &ClientAppDelegate::showMenu);
    connect(menu_, &ConnectionMenu::quitRequested, &delegate_, &ClientAppDelegate::quitClient);
    connect(&shell_, &shell::AppShell::fileOpenRequested, this, &QuendraClientApp::open);
}

void QuendraClientApp::show() {
    window_.show();
}

void QuendraClientApp::windowShown() {
    menu_->setModel(&model_);
    delegate_.setModel(&model_);
    delegate_.setOpenSetup([this] { bringForward(); });
    // In place of the window's own: the shell's activation also hands the
    // desktop the token of the launch that asked for the window.
    model_.setShowSetup([this] { bringForward(); });
    // The status item follows once the window has been drawn (see
    // ClientWindow::drawn), before the model's first-launch sequence.
}

void QuendraClientApp::bringForward() {
    shell_.activate(&window_);
}

void QuendraClientApp::open(const QString& file) {
    // A file named on the first launch's command line comes after the
    // first-launch sequence, which runs only once.
    model_.start();
    model_.load(file);
    bringForward();
}

void QuendraClientApp::uninstall() {
    launcher_.open(QStringLiteral("client"), std::nullopt);
}

} // namespace quendra::client
