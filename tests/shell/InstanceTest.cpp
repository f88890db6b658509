// One running instance per app: real bundles from the build, each test with
// folders (and so an instance socket) of its own.
#include "core/Bundle.h"
#include "core/Process.h"
#include "shell/SingleInstance.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/Waits.h"

#include <QDateTime>
#include <QDir>
#include <QTest>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::shell;
using namespace quendra::shell::test;

namespace {

// The client's identifier: `cleanup` quits apps with it, and the hand-over test counts its running
// pids.
const std::string clientIdentifier = "com.fernwick.quendra.client";

// Joins the bundle's programs folder with its `CFBundleExecutable` value. The value is
// dereferenced unchecked, so the bundle must have one.
fs::path program(const fs::path& bundle) {
    return bundle::programs(bundle) / *bundle::infoValue(bundle, "CFBundleExecutable");
}

// A copy of the probe bundle in a folder of the test's, so that two copies
// can be told apart.
fs::path probeCopy(const PrivateFolders& folders, const std::string& where) {
    const fs::path copy = folders.path(where) / "Shell Probe.app";
    fs::create_directories(copy.parent_path());
    fs::copy(SHELL_PROBE_BUNDLE, copy, fs::copy_options::recursive);
    return copy;
}

} // namespace

class InstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test. It creates new folders and passes the log path to the probe through
    // `SHELL_PROBE_LOG`, so each test compares only its own log lines.
    void init() {
        folders_ = std::make_unique<PrivateFolders>();
        log_ = folders_->path("probe.log");
        qputenv("SHELL_PROBE_LOG", QByteArray::fromStdString(log_.string()));
    }

    // Runs after each test and quits both apps before the folders go, so no instance outlives its
    // test.
    void cleanup() {
        QVERIFY(quitApps(probeIdentifier));
        QVERIFY(quitApps(clientIdentifier));
        qunsetenv("SHELL_PROBE_LOG");
        folders_.reset();
    }

    void aSecondLaunchOfTheClientHandsOver() {
        const fs::path client = resolved(QUENDRA_CLIENT_BUNDLE);
        const LaunchResult first = launch(client);
        QVERIFY(!first.error);
        QCOMPARE(first.bundle, std::optional(client));

        // A second start of the client must exit with status 0 within 120 s, and exactly one
        // client must stay running: it handed its request over.
        Process second = Process::spawn(program(client), {});
        QCOMPARE(second.waitFor(std::chrono::seconds(120)), std::optional(0));
        QCOMPARE(runningPids(clientIdentifier).size(), 1U);
    }

    void aLaunchFromAnotherCopyReportsTheRunningOne() {
        const fs::path first = resolved(probeCopy(*folders_, "first"));
        const fs::path second = probeCopy(*folders_, "second");
        QCOMPARE(launch(first).bundle, std::optional(first));
        // The other copy reports the first copy's bundle, and the log shows "started" then
        // "reopen": the request reached the running instance.
        const LaunchResult handedOver = launch(second, {"--component", "client"});
        QVERIFY(!handedOver.error);
        QCOMPARE(handedOver.bundle, std::optional(first));
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_), QStringList({"started", "reopen"}),
                                  quendra::test::conditionWait);
    }

    // The icon comes once the app runs, off the way to its first window, and
    // still reaches every window.
    void theRunningInstancesWindowsGetTheAppIcon() {
        const fs::path iconFile = folders_->path("icon");
        qputenv("SHELL_PROBE_ICON", QByteArray::fromStdString(iconFile.string()));
        const LaunchResult launched = launch(resolved(probeCopy(*folders_, "first")));
        // Unset right after launching, so later processes started by the test do not inherit it.
        qunsetenv("SHELL_PROBE_ICON");
        QVERIFY(!launched.error);
        QTRY_COMPARE_WITH_TIMEOUT(lines(iconFile), QStringList({"5"}),
                                  quendra::test::conditionWait);
    }

    // Rows pair the second launch's arguments with the line the running instance logs. Only a
    // single argument ending in ".quendraclient", in any case, counts as a file, and a relative
    // one is made absolute: "my.quendraclient" from /w gives "file /w/my.quendraclient". Anything
    // else is a reopen.
    void requestsReachTheRunningInstance_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("received");
        const QString current = QDir::currentPath();
        QTest::newRow("connection file")
            << QStringList{"/x/Connection.quendraclient"} << "file /x/Connection.quendraclient";
        QTest::newRow("relative file")
            << QStringList{"my.quendraclient"} << "file " + current + "/my.quendraclient";
        // The extension in any case, as the desktop's file type matches it.
        QTest::newRow("upper-case extension")
            << QStringList{"/x/CONNECTION.QUENDRACLIENT"} << "file /x/CONNECTION.QUENDRACLIENT";
        QTest::newRow("mixed-case extension")
            << QStringList{"/x/Studio.QuendraClient"} << "file /x/Studio.QuendraClient";
        QTest::newRow("no argument") << QStringList{} << "reopen";
        QTest::newRow("extension without its dot") << QStringList{"/x/quendraclient"} << "reopen";
        QTest::newRow("other argument") << QStringList{"notes.txt"} << "reopen";
        QTest::newRow("file and more") << QStringList{"a.quendraclient", "b"} << "reopen";
    }

    void requestsReachTheRunningInstance() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, received);
        QVERIFY(launch(SHELL_PROBE_BUNDLE).bundle);
        std::vector<std::string> list;
        for (const auto& argument : arguments) {
            list.push_back(argument.toStdString());
        }
        Process second = Process::spawn(program(SHELL_PROBE_BUNDLE), list);
        QCOMPARE(second.waitFor(std::chrono::seconds(120)), std::optional(0));
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_), QStringList({"started", received}),
                                  quendra::test::conditionWait);
    }

    void aFileOnTheFirstLaunchArrivesToo() {
        QVERIFY(launch(SHELL_PROBE_BUNDLE, {"/x/Connection.quendraclient"}).bundle);
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_),
                                  QStringList({"started", "file /x/Connection.quendraclient"}),
                                  quendra::test::conditionWait);
    }

    // SIGKILL gives the instance no chance to remove its socket. The file is still there, yet the
    // next launch must start a new instance.
    void aCrashedInstanceLeavesNoTrace() {
        QVERIFY(launch(SHELL_PROBE_BUNDLE).bundle);
        const auto apps = ourApps(probeIdentifier);
        QCOMPARE(apps.size(), 1U);
        QVERIFY(apps.front().process.signal(SIGKILL));
        QTRY_VERIFY_WITH_TIMEOUT(apps.front().hasEnded(), quendra::test::conditionWait);
        QString error;
        const auto socket =
            SingleInstance::socketPath(QString::fromStdString(probeIdentifier), &error);
        QVERIFY(socket && fs::exists(*socket));

        const LaunchResult next = launch(SHELL_PROBE_BUNDLE);
        QCOMPARE(next.bundle, std::optional(resolved(SHELL_PROBE_BUNDLE)));
        QCOMPARE(runningPids(probeIdentifier).size(), 1U);
    }

    void launchesAtOnceLeaveOneInstance() {
        // Each finds the crashed instance's socket at first.
        QString error;
        const auto socket =
            SingleInstance::socketPath(QString::fromStdString(probeIdentifier), &error);
        QVERIFY(socket);
        // Binding creates the socket file, and closing leaves nobody listening, like a crashed
        // instance. The address is zeroed and at most `sun_path` size minus one bytes are copied,
        // so the path stays terminated.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket->native().copy(address.sun_path, sizeof address.sun_path - 1);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);

        // All claim in the same millisecond.
        qputenv("SHELL_PROBE_CLAIM_AT",
                QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 3000));
        // Eight launches are started, and the claim time is unset afterwards so nothing later
        // inherits it.
        std::vector<Process> launches;
        for (int i = 0; i < 8; ++i) {
            launches.push_back(Process::spawn(program(SHELL_PROBE_BUNDLE), {}));
        }
        qunsetenv("SHELL_PROBE_CLAIM_AT");
        const auto ended = [&launches] {
            return std::count_if(launches.begin(), launches.end(),
                                 [](Process& launch) { return !launch.running(); });
        };
        // Waits for seven to end, then waits 300 ms and checks again, so a late exit of the eighth
        // would fail the test.
        QVERIFY(eventually([&] { return ended() == 7; }));
        QTest::qWait(300);
        QCOMPARE(ended(), 7);
        int handedOver = 0;
        std::optional<std::size_t> running;
        // The one still running is the instance; every ended one must have exited with status 0.
        for (std::size_t i = 0; i < launches.size(); ++i) {
            if (launches[i].running()) {
                running = i;
            } else if (launches[i].status() == 0) {
                ++handedOver;
            }
        }
        QCOMPARE(handedOver, 7);
        // The log must show one start and seven reopens: every loser handed over.
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_).count(QStringLiteral("started")), 1,
                                  quendra::test::conditionWait);
        QTRY_COMPARE_WITH_TIMEOUT(lines(log_).count(QStringLiteral("reopen")), 7,
                                  quendra::test::conditionWait);
        // The surviving instance must end with status 0 once terminated.
        QVERIFY(launches[*running].handle().terminate());
        QCOMPARE(launches[*running].waitFor(std::chrono::seconds(120)), std::optional(0));
    }

    void theSocketFolderIsPrivateAndFitsAnAddress() {
        QString error;
        const auto socket = SingleInstance::socketPath("com.fernwick.quendra.client", &error);
        QVERIFY(socket);
        const fs::path runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
        // The socket sits in a quendra folder under `XDG_RUNTIME_DIR`, and that folder is open to
        // its owner only.
        QCOMPARE(*socket, runtime / "quendra" / "com.fernwick.quendra.client");
        QCOMPARE(fs::status(socket->parent_path()).permissions(), fs::perms::owner_all);

        // A runtime folder too deep for a socket address: the cache folder.
        const fs::path deep = runtime / std::string(100, 'd');
        // A 100-character folder name makes the path too long for a Unix socket address, so the
        // path falls back to `~/.cache/quendra`. The same happens when `XDG_RUNTIME_DIR` is unset.
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(deep.string()));
        const fs::path home = qEnvironmentVariable("HOME").toStdString();
        QCOMPARE(SingleInstance::socketPath("com.fernwick.quendra.client", &error),
                 std::optional(home / ".cache/quendra/com.fernwick.quendra.client"));
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(SingleInstance::socketPath("com.fernwick.quendra.client", &error),
                 std::optional(home / ".cache/quendra/com.fernwick.quendra.client"));
        // Neither fits: no instance socket, and why.
        qputenv("HOME", QByteArray::fromStdString(deep.string()));
        // With `HOME` too deep as well, no path is given, and the error says "too long".
        QCOMPARE(SingleInstance::socketPath("com.fernwick.quendra.client", &error), std::nullopt);
        QVERIFY(error.contains(QStringLiteral("too long")));
        // Restores the runtime folder for later tests.
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }

private:
    // Replaced in `init` and reset in `cleanup`, so each test has folders of its own.
    std::unique_ptr<PrivateFolders> folders_;
    fs::path log_;
};

// Runs without a GUI application, since these tests only start and talk to other processes.
QTEST_GUILESS_MAIN(InstanceTest)
#include "InstanceTest.moc"
