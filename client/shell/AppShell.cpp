/*
 * Runs the application-wide side of a client app. It decides at launch whether this process
 * becomes the single running instance or hands its request to one already running. Requests handed
 * over later become fileOpenRequested or reopenRequested signals, and their activation tokens are
 * kept until a window is next raised. The shell also provides the quit action, the application
 * menu and one status item. claimInstance has to come before run, and a connection file named on
 * the command line is emitted only once the event loop is running.
 */
#include "client/shell/AppShell.h"

#include "client/shell/Activation.h"
#include "client/shell/AppIcon.h"
#include "client/shell/LaunchReport.h"
#include "core/Bundle.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>

namespace fs = std::filesystem;

namespace quendra::shell {
namespace {

// Exactly one argument after the program name, ending in .quendraclient, counts as a file to open.
// {"app", "a.quendraclient"} gives its absolute path, resolved against the current folder. Extra
// arguments or any other suffix give nothing.
std::optional<QString> connectionFile(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || !arguments[1].ends_with(".quendraclient")) {
        return std::nullopt;
    }
    return QFileInfo(QFile::decodeName(arguments[1].c_str())).absoluteFilePath();
}

// No path gives an empty path. Because the error_code overload is used, a failed resolution also
// yields an empty path instead of throwing.
fs::path resolved(const std::optional<fs::path>& path) {
    if (!path) {
        return {};
    }
    std::error_code ignored;
    return fs::weakly_canonical(*path, ignored);
}

} // namespace

AppShell::AppShell(ShellStart start, AppIdentity identity, QObject* parent)
    : QObject(parent), start_(std::move(start)), identity_(std::move(identity)),
      bundle_(bundle::own()), quitPath_(this), quitAction_(QStringLiteral("Quit"), this) {
    // Arguments are looked at only when the identity says this app opens connection files;
    // otherwise launchFile_ stays empty.
    if (identity_.opensConnectionFiles) {
        launchFile_ = connectionFile(start_.arguments());
    }
    quitAction_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(&quitAction_, &QAction::triggered, &quitPath_, &QuitPath::requestQuit);
    // Wayland takes the app id from here; named like the desktop entry.
    QGuiApplication::setDesktopFileName(identity_.identifier);
}

AppShell::~AppShell() = default;

std::optional<fs::path> AppShell::resources() const {
    return bundle_ ? std::optional(bundle::resources(*bundle_)) : std::nullopt;
}

// Returns nullopt when this process should go on to run(). Otherwise it returns the exit code: 0
// after handing over to a running instance, 1 when the claim failed.
std::optional<int> AppShell::claimInstance() {
    const fs::path ownBundle = resolved(bundle_);
    // The instance is kept as a member so that, once running, it lives on to receive requests from
    // later launches.
    instance_ = std::make_unique<SingleInstance>(identity_.identifier, ownBundle);
    const auto claim = instance_->claim(InstanceRequest{launchFile_, start_.tokens()});
    switch (claim.outcome) {
    case SingleInstance::Claim::Outcome::running:
        // Only the running instance shows windows; a launch that hands over
        // never reads the icon.
        if (const QIcon icon = appIcon(resources()); !icon.isNull()) {
            QApplication::setWindowIcon(icon);
        }
        // Requests from later launches reach handOver only in the running instance; a process that
        // handed over or failed never connects it.
        connect(instance_.get(), &SingleInstance::requestReceived, this, &AppShell::handOver);
        sendLaunchReport(start_.takeLaunchReport(), {LaunchReport::Outcome::launched, ownBundle});
        return std::nullopt;
    case SingleInstance::Claim::Outcome::handedOver:
        sendLaunchReport(start_.takeLaunchReport(),
                         {LaunchReport::Outcome::handedOver, claim.runningBundle});
        return 0;
    case SingleInstance::Claim::Outcome::failed:
        break;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(identity_.name), qPrintable(claim.error));
    return 1;
}

// The request's tokens replace any held ones and are used by the next activate. A file request is
// passed on only as fileOpenRequested, without raising the main window here; any other request
// reopens and raises it.
void AppShell::handOver(const InstanceRequest& request) {
    tokens_ = request.tokens;
    if (request.file && identity_.opensConnectionFiles) {
        Q_EMIT fileOpenRequested(*request.file);
        return;
    }
    Q_EMIT reopenRequested();
    if (mainWindow_) {
        activate(mainWindow_);
    }
}

QMenu* AppShell::addApplicationMenu(QMenuBar* bar) {
    QMenu* menu = bar->addMenu(identity_.name);
    menu->addAction(&quitAction_);
    return menu;
}

StatusItem* AppShell::createStatusItem(const QString& symbol, const QString& tooltip,
                                       std::unique_ptr<QMenu> menu) {
    // Only the first call creates the item; later calls ignore their arguments and return the
    // existing item.
    if (!statusItem_) {
        statusItem_ = StatusItem::create(symbol, tooltip, std::move(menu));
    }
    return statusItem_.get();
}

void AppShell::showStatusMenu() {
    if (statusItem_) {
        statusItem_->showMenu();
    }
}

void AppShell::activate(QWidget* window) {
    // The tokens are spent on one activation and then cleared, so a later raise goes without them.
    activateWindow(window, tokens_);
    tokens_ = {};
}

// Popups and tool tips are left alone. With a status item, visible windows are hidden, since the
// item stays on screen to bring them back; without one they are minimised instead.
void AppShell::hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip) {
            continue;
        }
        if (statusItem_) {
            window->hide();
        } else {
            window->showMinimized();
        }
    }
}

int AppShell::run() {
    if (launchFile_) {
        // The zero-delay timer fires from inside exec, so every connection made to
        // fileOpenRequested before run is in place when the launch file is emitted.
        QTimer::singleShot(0, this, [this] { Q_EMIT fileOpenRequested(*launchFile_); });
    }
    return QApplication::exec();
}

} // namespace quendra::shell
