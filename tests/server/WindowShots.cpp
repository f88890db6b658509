// Screenshots of the server app's windows on a real X server (run under
// xvfb-run): the dashboard stopped, starting and running, the clients panel
// with clients, the Workspace window showing a page, and the dashboard
// after a start that failed, each at its default and its minimum size.
// Usage: server_window_shots <folder>.
// Fails when a window cannot be drawn or comes out blank.
#include "AccessTestSupport.h"
#include "RealResources.h"
#include "ServerTestSupport.h"
#include "WindowTestSupport.h"
#include "core/UniqueFd.h"
#include "server/access/ClientAccessModel.h"
#include "server/app/ServerApp.h"
#include "server/window/ClientAccessPanel.h"
#include "server/window/ServerDashboard.h"
#include "server/window/WebEngineSetup.h"
#include "server/window/WorkspaceBrowser.h"
#include "server/window/WorkspaceWindow.h"
#include "tests/support/FreePort.h"
#include "tests/support/WindowLook.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// Collects the pictures of one run into `folder_` and remembers whether any of them failed. The
// folder is made at construction, so a missing output folder does not fail every save.
class Shots {
public:
    explicit Shots(QString folder) : folder_(std::move(folder)) { QDir().mkpath(folder_); }

    // Shows `window` at its default size and at its minimum size and saves
    // both pictures.
    void take(QWidget& window, const QString& name, QSize defaultSize, int settle = 700) {
        // The window must be shown before it is resized and grabbed, or winId() has nothing on
        // screen to capture.
        window.show();
        // The default size is drawn first and the minimum second, so a window is left at its
        // minimum size when take returns.
        for (const auto& [suffix, size] :
             {std::pair{QStringLiteral("default"), defaultSize},
              std::pair{QStringLiteral("minimum"),
                        window.minimumSizeHint().expandedTo(window.minimumSize())}}) {
            // The minimum is the larger of the layout's hint and any fixed minimum in each
            // direction. For example, a hint of 400x300 with a minimum of 0x350 gives 400x350.
            window.resize(size);
            // Qt events keep running during this wait, so layout, painting and the web view can
            // catch up before the grab; `settle` trades a settled picture for catching a passing
            // state.
            QTest::qWait(settle);
            const QPixmap picture = window.screen()->grabWindow(window.winId());
            const QString file = QStringLiteral("%1/%2-%3.png").arg(folder_, name, suffix);
            // A null grab or a failed save marks the run failed but moves on to the next size,
            // with no blank check and no size line for this one.
            if (picture.isNull() || !picture.save(file)) {
                fail(QStringLiteral("cannot save ") + file);
                continue;
            }
            // Fewer than 8 distinct sampled colours is taken to mean the window drew nothing, such
            // as a plain background.
            if (colours(picture.toImage()) < 8) {
                fail(file + QStringLiteral(" is blank"));
            }
            std::fprintf(stderr, "%s: %dx%d\n", qPrintable(file), picture.width(),
                         picture.height());
        }
    }

    // Reports the problem but does not stop the run, so later pictures are still taken and the
    // exit status is decided only at the end of run.
    void fail(const QString& why) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(why));
        failed_ = true;
    }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    // Counts distinct colours on a grid of every fourth pixel in each direction; an 800x600
    // picture gives 200x150 = 30000 samples.
    static int colours(const QImage& image) {
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                seen.insert(image.pixel(x, y));
            }
        }
        return int(seen.size());
    }

    QString folder_;
    bool failed_ = false;
};

int run(const PrivateFolders& folders, const QString& output) {
    Shots shots(output);
    const QString resources = makeRealResources(folders.path(QStringLiteral("bundle")));
    const QString data = folders.path(QStringLiteral("data"));
    QDir().mkpath(data);
    // The data folder and the Workspace port are set in the environment before the model is made,
    // so the model and its server work in the private folder.
    qputenv("QUENDRA_MAC_DATA", QFile::encodeName(data));
    const unsigned short port = quendra::test::freePort();
    qputenv("QUENDRA_WORKSPACE_PORT", QByteArray::number(port));
    const auto platform = std::make_shared<PlatformRecord>();
    ServerModel model(resources, std::make_unique<FakePlatform>(platform));

    // take leaves the dashboard at its minimum size, so the next line puts it back to its default
    // size before the start is clicked.
    ServerDashboard dashboard(model, drawnSymbol, {});
    shots.take(dashboard, QStringLiteral("dashboard-stopped"), ServerDashboard::defaultSize());
    dashboard.resize(ServerDashboard::defaultSize());
    dashboard.findChild<QPushButton*>(QStringLiteral("startStop"))->click();
    // Quickly: the server side's services start within a second or so.
    shots.take(dashboard, QStringLiteral("dashboard-starting"), ServerDashboard::defaultSize(), 60);
    // The wait also ends when the model is no longer active, so a start that gave up fails at once
    // instead of after the full 60 seconds.
    if (!waitUntil([&] { return model.running() || !model.active(); }, 60000)) {
        shots.fail(QStringLiteral("the server did not start: ") + model.message());
    }
    shots.take(dashboard, QStringLiteral("dashboard-running"), ServerDashboard::defaultSize());

    // Two downloads, one of them revoked.
    const auto accessPlatform = std::make_shared<AccessPlatformRecord>();
    ClientAccessPanel panel(model, std::make_unique<FakeAccessPlatform>(accessPlatform),
                            drawnSymbol);
    ClientAccessModel& access = panel.model();
    for (const QString& label :
         {QStringLiteral("Studio MacBook Pro"), QStringLiteral("Ann's Mac mini")}) {
        // The fake platform answers the save dialog with this path, so each label's download goes
        // to its own zip file.
        accessPlatform->saveAnswer = folders.path(label + QStringLiteral(".zip"));
        access.setLabel(label);
        access.download(model);
        waitUntil([&] { return !access.busy(); }, 60000);
    }
    if (access.clients().size() == 2) {
        // The last client is revoked, so the panel shows one active and one revoked download.
        access.revoke(model, row::id(access.clients().back()));
        waitUntil([&] { return !access.busy(); }, 60000);
    } else {
        shots.fail(QStringLiteral("no clients: ") + access.error().value_or(QString()));
    }
    shots.take(panel, QStringLiteral("clients"), ClientAccessPanel::defaultSize());

    // The page address uses the same port given to the server in QUENDRA_WORKSPACE_PORT.
    WorkspaceWindow workspace(QStringLiteral("http://127.0.0.1:%1/").arg(port), drawnSymbol);
    workspace.setRunning(model.running());
    // Connected the way the app connects it, so stopping the model below puts the window into its
    // stopped state.
    QObject::connect(&model, &ServerModel::runningChanged, &workspace,
                     &WorkspaceWindow::setRunning);
    workspace.resize(WorkspaceWindow::defaultSize());
    workspace.show();
    if (!waitUntil(
            [&] {
                // The browser exists only while the server runs; a title starting with the graph
                // page's label shows that the page has finished loading.
                return workspace.browser() != nullptr &&
                       workspace.browser()->title().startsWith(QStringLiteral("Skyloom"));
            },
            60000)) {
        shots.fail(QStringLiteral("the graph page did not load"));
    }
    shots.take(workspace, QStringLiteral("workspace"), WorkspaceWindow::defaultSize());

    model.stop();
    waitUntil([&] { return !model.active(); }, 60000);
    shots.take(workspace, QStringLiteral("workspace-stopped"), WorkspaceWindow::defaultSize());

    // Another program holds the Workspace's port: the start ends with the
    // Workspace failed and its cause under the buttons.
    workspace.hide();
    panel.hide();
    // The socket stays open until run returns, so the port stays taken through the failed start.
    const quendra::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 on loopback lets the kernel choose a free port, and getsockname reads back
    // the port it chose.
    if (!holder || ::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(holder.get(), 1) != 0 ||
        ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        shots.fail(QStringLiteral("cannot hold a port"));
        return 1;
    }
    // Set before the second start, so the Workspace tries the port that is already taken.
    qputenv("QUENDRA_WORKSPACE_PORT", QByteArray::number(ntohs(address.sin_port)));
    dashboard.findChild<QPushButton*>(QStringLiteral("startStop"))->click();
    const auto failedStart = [&] {
        // The start counts as ended and failed when the model is idle, reports an error and
        // exactly six services report Running, which leaves only the Workspace.
        return !model.busy() && model.error() &&
               model.services().keys(QStringLiteral("Running")).size() == 6;
    };
    if (!waitUntil(failedStart, 60000)) {
        shots.fail(QStringLiteral("the start did not end: ") + model.message());
    }
    shots.take(dashboard, QStringLiteral("dashboard-failed"), ServerDashboard::defaultSize());
    model.stop();
    waitUntil([&] { return !model.active(); }, 60000);
    // The exit status is 1 if any picture or wait failed, and 0 otherwise.
    return shots.failed() ? 1 : 0;
}

} // namespace

// Usage: server_window_shots <folder> [--dark]; --dark draws the windows in
// a dark palette.
int main(int argc, char** argv) {
    // --dark counts only as the third argument: "out --dark" draws dark, while "out --light" has
    // argc 3 but is not dark, so it gets the usage line and status 2.
    const bool dark = argc == 3 && std::string_view(argv[2]) == "--dark";
    if (argc != 2 && !dark) {
        std::fprintf(stderr, "usage: server_window_shots <folder> [--dark]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    // The private folders are made before the web engine setup and QApplication, so neither starts
    // with the real account's folders.
    const PrivateFolders folders;
    prepareWebEngine();
    QApplication app(argc, argv);
    if (dark) {
        QApplication::setPalette(quendra::test::darkPalette());
    }
    return run(folders, output);
}
