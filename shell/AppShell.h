#pragma once

#include "core/UniqueFd.h"
#include "shell/QuitPath.h"
#include "shell/ShellStart.h"
#include "shell/SingleInstance.h"
#include "shell/StatusItem.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

class QMenuBar;

namespace quendra::shell {

// Who the app is.
struct AppIdentity {
    // Its name, as the application menu, the tray and a screen reader give
    // it: "Quendra Client".
    QString name;
    // Its bundle identifier: one running instance per identifier and user.
    QString identifier;
    // Whether a lone argument ending in ".quendraclient" (in any case) is a
    // file for the app to open (the client); otherwise every later launch
    // is a reopen.
    bool opensConnectionFiles = false;
};

// What the three apps share around their own models and windows: one
// running instance with reopen and file hand-over, the quit path, the
// application menu, the status item, hiding and activating, and the app
// icon. Made right after the QApplication; lives on the main thread for the
// whole run. See README.md for how a main wires it.
class AppShell : public QObject {
    Q_OBJECT

public:
    AppShell(ShellStart start, AppIdentity identity, QObject* parent = nullptr);
    ~AppShell() override;

    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Call once, before making windows. None: this process is now the
    // running instance (a launcher waiting for a report has been told) and
    // the app goes on, with the app icon of its resources set. A value is
    // main's exit status: 0 when the launch was handed over to the instance
    // already running, 1 when neither worked (the reason went to standard
    // error).
    [[nodiscard]] std::optional<int> claimInstance();

    [[nodiscard]] const AppIdentity& identity() const { return identity_; }
    // The program's arguments as given, the program first.
    [[nodiscard]] const std::vector<std::string>& arguments() const { return start_.arguments(); }
    // The app's bundle and its resources folder; none outside a bundle.
    [[nodiscard]] const std::optional<std::filesystem::path>& bundle() const { return bundle_; }
    [[nodiscard]] std::optional<std::filesystem::path> resources() const;

    [[nodiscard]] QuitPath& quitPath() { return quitPath_; }
    // "Quit" (Ctrl+Q), through the quit path.
    [[nodiscard]] QAction* quitAction() { return &quitAction_; }
    // Adds the application menu, named after the app and holding "Quit", to
    // a window's menu bar; call it before adding the app's own menus.
    QMenu* addApplicationMenu(QMenuBar* bar);

    // Makes the status item once (later calls return the first); none when
    // the desktop has no tray.
    StatusItem* createStatusItem(const QString& symbol, const QString& tooltip,
                                 std::unique_ptr<QMenu> menu);
    [[nodiscard]] StatusItem* statusItem() const { return statusItem_.get(); }
    // Pops the status item's menu up; nothing without a status item.
    void showStatusMenu();

    // The window a reopen brings forward.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    // Shows, raises and activates a window, with the activation token of
    // the last hand-over (used once).
    void activate(QWidget* window);
    // The tokens activate would use, taken, for a window that another
    // process of the app shows.
    ActivationTokens takeActivationTokens() { return std::exchange(tokens_, {}); }
    // Takes the app's own windows off the screen and leaves the status item
    // where it is; without a status item they are minimised instead, since
    // a hidden window would have no way back but a new launch. The one way
    // the apps hide themselves.
    void hideApplication();

    // Runs the event loop until the quit path ends it; main returns this.
    // A file given on the command line (see AppIdentity) arrives through
    // fileOpenRequested once the loop runs.
    int run();

Q_SIGNALS:
    // A later launch asked to reopen (after which the main window, if set,
    // is brought forward).
    void reopenRequested();
    // A connection file to open: from the command line or a later launch.
    void fileOpenRequested(const QString& path);

private:
    void handOver(const InstanceRequest& request);

    ShellStart start_;
    AppIdentity identity_;
    std::optional<std::filesystem::path> bundle_;
    // The bundle's Info.plist, open for the whole run: it tells others which
    // app this is (core/RunningApps) also once the bundle is deleted.
    UniqueFd bundleInfo_;
    std::optional<QString> launchFile_;
    QuitPath quitPath_;
    QAction quitAction_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<StatusItem> statusItem_;
    QPointer<QWidget> mainWindow_;
    ActivationTokens tokens_;
};

} // namespace quendra::shell
