// The quit path of a real app (the probe bundle): another program's quit
// request is SIGTERM, and it goes through the app's should-terminate answer.
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/Waits.h"

#include <QTest>
#include <csignal>
#include <fstream>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::shell;
using namespace quendra::shell::test;

class QuitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        folders_ = std::make_unique<PrivateFolders>();
        log_ = folders_->path("probe.log");
        reply_ = folders_->path("reply");
        qputenv("SHELL_PROBE_LOG", QByteArray::fromStdString(log_.string()));
        qputenv("SHELL_PROBE_REPLY", QByteArray::fromStdString(reply_.string()));
    }

    void cleanup() {
        for (auto& app : ourApps(probeIdentifier)) {
            (void)app.process.signal(SIGKILL);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ourApps(probeIdentifier).empty(), quendra::test::conditionWait);
        qunsetenv("SHELL_PROBE_QUIT");
        folders_.reset();
    }

    void answeredNowTheAppEnds() {
        const auto started = start("now");
        QVERIFY(started);
        const RunningApp& app = *started;
        QVERIFY(app.requestQuit());
        QTRY_VERIFY_WITH_TIMEOUT(app.hasEnded(), quendra::test::conditionWait);
        QCOMPARE(lines(log_), QStringList({"started", "asked", "will-terminate"}));
    }

    void answeredLaterTheAppEndsOnlyAfterItsReply() {
        const auto started = start("later");
        QVERIFY(started);
        const RunningApp& app = *started;
        QVERIFY(app.requestQuit());
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_), QStringList({"started", "asked"}),
                                  quendra::test::conditionWait);
        // Held: a second request is not asked again while the reply is due.
        QVERIFY(app.requestQuit());
        QTest::qWait(1000);
        QVERIFY(!app.hasEnded());
        QCOMPARE(lines(log_), QStringList({"started", "asked"}));

        std::ofstream(reply_) << "";
        QTRY_VERIFY_WITH_TIMEOUT(app.hasEnded(), quendra::test::conditionWait);
        QCOMPARE(lines(log_), QStringList({"started", "asked", "will-terminate"}));
    }

    void answeredCancelTheAppKeepsRunning() {
        const auto started = start("cancel");
        QVERIFY(started);
        const RunningApp& app = *started;
        QVERIFY(app.requestQuit());
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_), QStringList({"started", "asked"}),
                                  quendra::test::conditionWait);
        QTest::qWait(500);
        QVERIFY(!app.hasEnded());
        // Each later request is asked again.
        QVERIFY(app.requestQuit());
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_), QStringList({"started", "asked", "asked"}),
                                  quendra::test::conditionWait);
        QVERIFY(!app.hasEnded());
    }

    void anInterruptRightAfterTheLaunchEndsTheAppToo() {
        // Sent as soon as the launch is reported, often before the app's
        // event loop runs: the signal waits in the pipe.
        qputenv("SHELL_PROBE_QUIT", "now");
        QVERIFY(launch(SHELL_PROBE_BUNDLE).bundle);
        auto apps = ourApps(probeIdentifier);
        QCOMPARE(apps.size(), 1U);
        QVERIFY(apps.front().process.signal(SIGINT));
        QTRY_VERIFY_WITH_TIMEOUT(apps.front().hasEnded(), quendra::test::conditionWait);
        QCOMPARE(lines(log_).last(), QStringLiteral("will-terminate"));
    }

    // The app keeps its Info.plist open, so it is still found, and asked to
    // quit, once its bundle is deleted or moved elsewhere (to the Trash).
    void anAppIsFoundAfterItsBundleWentAway() {
        for (const bool deleted : {true, false}) {
            const fs::path copy = folders_->path(deleted ? "deleted" : "kept") / "Shell Probe.app";
            fs::create_directories(copy.parent_path());
            fs::copy(SHELL_PROBE_BUNDLE, copy,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            const auto started = start("now", copy);
            QVERIFY(started);
            const fs::path moved =
                folders_->path("Trash/files") / (deleted ? "" : "Shell Probe.app");
            if (deleted) {
                fs::remove_all(copy);
            } else {
                fs::create_directories(moved.parent_path());
                fs::rename(copy, moved);
            }
            auto apps = ourApps(probeIdentifier);
            QCOMPARE(apps.size(), 1U);
            QCOMPARE(apps.front().process.pid(), started->process.pid());
            QCOMPARE(apps.front().bundle, deleted ? copy : moved);
            QVERIFY(apps.front().requestQuit());
            QTRY_VERIFY(apps.front().hasEnded());
            fs::remove(log_);
        }
    }

private:
    // The probe, once it has wired its quit path (it then notes "started").
    std::optional<RunningApp> start(const char* answer,
                                    const fs::path& bundle = SHELL_PROBE_BUNDLE) {
        qputenv("SHELL_PROBE_QUIT", answer);
        if (!launch(bundle).bundle ||
            !eventually([this] { return lines(log_).contains(QStringLiteral("started")); })) {
            return std::nullopt;
        }
        auto apps = ourApps(probeIdentifier);
        return apps.size() == 1 ? std::optional(apps.front()) : std::nullopt;
    }

    std::unique_ptr<PrivateFolders> folders_;
    fs::path log_;
    fs::path reply_;
};

QTEST_GUILESS_MAIN(QuitTest)
#include "QuitTest.moc"
