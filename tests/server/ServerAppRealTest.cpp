// The windows with the real server side from the packaged server
// resources: Start Server on the dashboard until all seven services run,
// the Workspace window showing the real Workspace's graph page, and a quit
// that lets the app end only once the server process has.
#include "ServerTestSupport.h"
#include "WindowTestSupport.h"
#include "server/window/ServerDashboard.h"
#include "server/window/ServerTermination.h"
#include "server/window/WebEngineSetup.h"
#include "server/window/WorkspaceBrowser.h"
#include "server/window/WorkspaceWindow.h"
#include "tests/support/FreePort.h"
#include "tests/support/Waits.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quendra::server;
using namespace quendra::server::test;

// Takes the PrivateFolders that main builds, because those folders must exist before QApplication
// and the web engine start.
class ServerAppRealTest : public QObject {
    Q_OBJECT

    const PrivateFolders& folders_;
    // Data folder of the single run, set at the start of runsStopsAndQuits.
    QString data_;

public:
    explicit ServerAppRealTest(const PrivateFolders& folders) : folders_(folders) {}

private Q_SLOTS:
    void runsStopsAndQuits() {
        data_ = folders_.path(QStringLiteral("data"));
        // Set before the model is built, because the model reads its data folder at construction.
        qputenv("QUENDRA_MAC_DATA", QFile::encodeName(data_));
        // The real packaged resources start a real server, while the FakePlatform only records
        // platform calls.
        ServerModel model(QStringLiteral(QUENDRA_SERVER_RESOURCES),
                          std::make_unique<FakePlatform>(std::make_shared<PlatformRecord>()));
        ServerDashboard dashboard(model, noSymbol, {});
        dashboard.show();
        auto* startStop = dashboard.findChild<QPushButton*>(QStringLiteral("startStop"));

        // Up to five attempts, each with a fresh port, because a port found free can be taken by
        // another process before the server binds it.
        quint16 port = 0;
        for (int attempt = 0; attempt < 5 && !model.running(); ++attempt) {
            port = quendra::test::freePort();
            qputenv("QUENDRA_WORKSPACE_PORT", QByteArray::number(port));
            startStop->click();
            QVERIFY(model.active());
            // The wait ends at the first of three outcomes: all services running, the dashboard
            // service Failed (for example, its port was taken), or the process gone.
            QVERIFY(waitUntil(
                [&] {
                    return model.running() ||
                           model.services().value(QStringLiteral("dashboard")) == u"Failed" ||
                           !model.active();
                },
                quendra::test::conditionWait));
            // A failed attempt that is still alive is stopped and waited out before the next one,
            // so two servers never share the data folder.
            if (!model.running() && model.active()) {
                model.stop();
                QVERIFY(waitUntil([&] { return !model.active(); }, quendra::test::conditionWait));
            }
        }
        // On failure the output shows the model's error, or its message when there is no error.
        QVERIFY2(model.running(), qPrintable(model.error().value_or(model.message())));
        // Lets the dashboard apply the latest state to its labels before they are read.
        QCoreApplication::processEvents();
        for (const QString& key : ServerModel::serviceOrder()) {
            QCOMPARE(dashboard.findChild<QLabel*>(QStringLiteral("state-") + key)->text(),
                     QStringLiteral("Running"));
        }
        QCOMPARE(startStop->text(), QStringLiteral("Stop Server"));
        QVERIFY(startStop->isEnabled());

        // The Workspace URL uses the port of the attempt that succeeded.
        WorkspaceWindow workspace(QStringLiteral("http://127.0.0.1:%1/").arg(port), noSymbol);
        workspace.setRunning(model.running());
        // From here on, runningChanged reaches the window, which is how it drops its browser when
        // the server stops.
        connect(&model, &ServerModel::runningChanged, &workspace, &WorkspaceWindow::setRunning);
        workspace.show();
        WorkspaceBrowser* browser = workspace.browser();
        QVERIFY(browser != nullptr);
        // The page title shows that the real Workspace answered; on timeout the title seen is
        // printed.
        QVERIFY2(waitUntil([&] { return browser->title() == QStringLiteral("Skyloom · Quendra"); },
                           quendra::test::conditionWait),
                 qPrintable(browser->title()));
        QCOMPARE(browser->url().path(), QStringLiteral("/graph"));

        // The pid the server process wrote is the process that must be gone
        // before the app may end.
        QFile status(data_ + QStringLiteral("/status.json"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        // status.json is written by the server process; its pid names the process that must be
        // gone before quitting.
        const qint64 pid =
            QJsonDocument::fromJson(status.readAll()).object().value(u"pid").toInteger();
        QVERIFY(pid > 0 && processAlive(pid));

        // shouldTerminate answers later while the server runs, and terminateNow follows once it
        // has ended.
        ServerTermination termination(model);
        bool goneAtReply = false;
        connect(&termination, &ServerTermination::terminateNow, this,
                [&] { goneAtReply = !model.active() && !processAlive(pid); });
        QSignalSpy reply(&termination, &ServerTermination::terminateNow);
        QCOMPARE(termination.shouldTerminate(), ServerTermination::Reply::later);
        // Lets the dashboard show the stopping message that the quit set.
        QCoreApplication::processEvents();
        QCOMPARE(dashboard.findChild<QLabel*>(QStringLiteral("message"))->text(),
                 QStringLiteral("Stopping services and saving databases…"));
        QVERIFY(waitUntil([&] { return reply.count() == 1; }, quendra::test::conditionWait));
        QVERIFY(goneAtReply);
        QCOMPARE(model.message(), QStringLiteral("Server stopped. Your memories are saved."));
        // The browser was removed when running turned false.
        QVERIFY(workspace.browser() == nullptr);
        qunsetenv("QUENDRA_MAC_DATA");
        qunsetenv("QUENDRA_WORKSPACE_PORT");
    }
};

// A hand-written main lets the folders and the web engine be prepared before QApplication is
// constructed.
int main(int argc, char** argv) {
    // Before the application and the web view pick their folders.
    const PrivateFolders folders;
    // Must run before QApplication is constructed.
    prepareWebEngine();
    QApplication app(argc, argv);
    ServerAppRealTest test(folders);
    return QTest::qExec(&test, argc, argv);
}
#include "ServerAppRealTest.moc"
