#include "shell/AppShell.h"

#include "core/Bundle.h"
#include "core/Uuid.h"
#include "shell/Activation.h"
#include "shell/AppIcon.h"
#include "shell/DeferredIconStyle.h"
#include "shell/LaunchReport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <string_view>

namespace fs = std::filesystem;

namespace quendra::shell {
namespace {

// The desktop's file type takes "*.quendraclient" in any case (a MIME glob
// is case-insensitive unless marked otherwise), so a file it hands over
// ends so in any case too.
bool namesConnectionFile(std::string_view argument) {
    constexpr std::string_view extension = ".quendraclient";
    return argument.size() >= extension.size() &&
           asciiLower(argument.substr(argument.size() - extension.size())) == extension;
}

std::optional<QString> connectionFile(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || !namesConnectionFile(arguments[1])) {
        return std::nullopt;
    }
    return QFileInfo(QFile::decodeName(arguments[1].c_str())).absoluteFilePath();
}

// Whether a top-level widget is one of the app's own windows, the kind a
// window manager frames. Menus and tooltips are not; nor is the status item
// on an XEmbed tray, where Qt's tray icon is itself a shown top-level widget
// that bypasses the window manager so the tray can embed it: hiding it would
// empty the item's slot and leave the app nothing on screen.
bool appWindow(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    return type != Qt::Popup && type != Qt::ToolTip &&
           !window.windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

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
    if (bundle_) {
        // Not blocking: whatever lies there, opening it must not hold up the
        // start.
        bundleInfo_ = UniqueFd(
            ::open((*bundle_ / "Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    }
    if (identity_.opensConnectionFiles) {
        launchFile_ = connectionFile(start_.arguments());
    }
    quitAction_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(&quitAction_, &QAction::triggered, &quitPath_, &QuitPath::requestQuit);
    // The name the desktop shows for the app where it has no window title to
    // go by: the tray item's title, the name a screen reader announces and
    // the WM class the desktop entry is matched with. Set before the first
    // window, which fixes the WM class.
    QCoreApplication::setApplicationName(identity_.name);
    // Wayland takes the app id from here; named like the desktop entry.
    QGuiApplication::setDesktopFileName(identity_.identifier);
}

AppShell::~AppShell() = default;

std::optional<fs::path> AppShell::resources() const {
    return bundle_ ? std::optional(bundle::resources(*bundle_)) : std::nullopt;
}

std::optional<int> AppShell::claimInstance() {
    const fs::path ownBundle = resolved(bundle_);
    instance_ = std::make_unique<SingleInstance>(identity_.identifier, ownBundle);
    const auto claim = instance_->claim(InstanceRequest{launchFile_, start_.tokens()});
    switch (claim.outcome) {
    case SingleInstance::Claim::Outcome::running:
        // Only the running instance shows windows; a launch that hands over
        // never reads the icon.
        QApplication::setStyle(new DeferredIconStyle);
        // Decoding the icon and handing every picture of it to the window
        // system would hold up the first window; the windows get it as soon
        // as the app runs.
        QTimer::singleShot(0, this, [this] {
            if (const QIcon icon = appIcon(resources()); !icon.isNull()) {
                QApplication::setWindowIcon(icon);
            }
        });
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
    activateWindow(window, tokens_);
    tokens_ = {};
}

void AppShell::hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !appWindow(*window)) {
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
        QTimer::singleShot(0, this, [this] { Q_EMIT fileOpenRequested(*launchFile_); });
    }
    return QApplication::exec();
}

} // namespace quendra::shell
