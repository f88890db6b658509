// The server model against a scripted stand-in server: how it starts the
// process, reads its status, stops it and reports its end.
#include "server/ServerModel.h"

#include "ServerTestSupport.h"
#include "tests/support/Waits.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// Exact model messages; the tests compare them whole.
const QString starting = QStringLiteral("Starting your local server…");
const QString stopping = QStringLiteral("Stopping services and saving databases…");
const QString stoppedCleanly = QStringLiteral("Server stopped. Your memories are saved.");
const QString failed = QStringLiteral("Could not keep the server running");
const QString logsHint =
    QStringLiteral("Open the logs folder for details, then try Start Server again.");

// Collects the first argument of each recorded emission, in order of emission.
QStringList messagesOf(const QSignalSpy& spy) {
    QStringList messages;
    for (const QList<QVariant>& arguments : spy) {
        messages.append(arguments.at(0).toString());
    }
    return messages;
}

// Resolves a symbolic link into text, or returns an empty string when readlink fails or yields
// nothing.
QString linkOf(const char* path) {
    char target[4096] = {};
    // One byte is left unused, and n, not a terminator, gives the length.
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
}

} // namespace

class ServerModelTest : public QObject {
    Q_OBJECT

    Sessions sessions_;

    // Every session uses a data folder named data; only the suffix varies.
    ModelSession& newSession(const QString& suffix = {}) {
        return sessions_.open(QStringLiteral("data"), suffix);
    }

    // Starts the stand-in and returns its process id (0 when it did not
    // come up).
    qint64 startStandIn() {
        // Waits for the launch record; a record without a pid makes toInteger() return 0.
        sessions_.current().model->start();
        return sessions_.current()
            .bundle.waitForRecord(QStringLiteral("launch.json"))
            .value(u"pid")
            .toInteger();
    }

    // Sends commands and waits until the stand-in has carried them out.
    bool sendAndWait(QJsonArray commands) {
        // The counter is shared by all tests, so each call waits on a new name (done-1, done-2,
        // ...) and a file left by an earlier call cannot end the wait.
        static int marker = 0;
        const QString name = QStringLiteral("done-%1").arg(++marker);
        // The touch goes last, so the file appears only after the earlier commands have been
        // carried out.
        commands.append(touch(name));
        sessions_.current().bundle.send(commands);
        return sessions_.current().bundle.waitForFile(name);
    }

    void writeStatusFile(const QByteArray& content) {
        QFile file(sessions_.current().bundle.data() + QStringLiteral("/status.json"));
        // Truncate makes sure a shorter content leaves no tail of the previous file. A failed
        // QVERIFY here returns only from this helper.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private Q_SLOTS:
    // Runs once, before the first test.
    void initTestCase() { sessions_.begin(); }
    // Runs after every test and data row, and fails when a process is still alive.
    void cleanup() { QVERIFY2(sessions_.close(), "a stand-in server outlived its test"); }

    void initialStateAndFolders() {
        ModelSession& session = newSession();
        const ServerModel& model = *session.model;
        // A fresh model has no process, no services, no error and no backup yet.
        QCOMPARE(model.message(), QStringLiteral("Ready to start your local server"));
        QVERIFY(model.services().isEmpty());
        QVERIFY(!model.busy());
        QVERIFY(!model.running());
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(model.lastBackup(), std::nullopt);
        // The connection starts as whatever the platform reports.
        QCOMPARE(model.connection(), session.platform->connection);
        QVERIFY(!model.active());
        QCOMPARE(model.resources(), session.bundle.resources());
        QCOMPARE(model.runtime(), session.bundle.resources() + QStringLiteral("/runtime"));
        QCOMPARE(model.payload(), session.bundle.resources() + QStringLiteral("/payload"));
        QCOMPARE(model.data(), session.bundle.data());

        // Without QUENDRA_MAC_DATA a newly built model falls back to Application Support in the
        // home folder.
        qunsetenv("QUENDRA_MAC_DATA");
        const ServerModel standard(session.bundle.resources(),
                                   std::make_unique<FakePlatform>(session.platform));
        QCOMPARE(standard.data(), sessions_.folders().home() +
                                      QStringLiteral("/Library/Application Support/Quendra"));
    }

    // The command line, folder, environment, standard input and clean child
    // state, started from a thread that blocks SIGTERM and ignores SIGINT
    // (as the app's signal watcher does) and holds a descriptor that is not
    // close-on-exec.
    void startsTheServerCommand() {
        // This session is opened with "/" as the suffix.
        ModelSession& session = newSession(QStringLiteral("/"));
        ServerModel& model = *session.model;
        const QString data = session.bundle.data();
        const QString r = session.bundle.resources();
        // PYTHONUNBUFFERED=0 must be overridden to 1. PYTHONNOUSERSITE is removed and must be
        // added as 1. The unrelated value with spaces and '=' must pass through unchanged.
        qputenv("PYTHONUNBUFFERED", "0");
        qputenv("QUENDRA_TEST_UNRELATED", "kept = as it is");
        qunsetenv("PYTHONNOUSERSITE");
        QProcessEnvironment expected = QProcessEnvironment::systemEnvironment();
        expected.insert(QStringLiteral("PYTHONNOUSERSITE"), QStringLiteral("1"));
        expected.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        expected.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));

        // A blocked mask is inherited across fork and exec. sigblk of 0 below shows the model
        // clears the mask in the child.
        sigset_t term;
        sigset_t oldMask;
        ::sigemptyset(&term);
        ::sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, &oldMask);
        // Ignored signals stay ignored across exec, so the child only gets SIGINT's default action
        // back if the model restores it.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction oldInt {};
        ::sigaction(SIGINT, &ignore, &oldInt);
        const int inheritable = ::open("/dev/null", O_RDONLY); // not close-on-exec on purpose
        // The signal state and the open descriptor are needed only during this launch, and they
        // are undone right after it in reverse order.
        model.start();
        ::close(inheritable);
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        qunsetenv("PYTHONUNBUFFERED");
        qunsetenv("QUENDRA_TEST_UNRELATED");

        // Just after start() the process exists but is not yet running, and the model is busy
        // showing the starting message.
        QVERIFY(model.active());
        QVERIFY(model.busy());
        QVERIFY(!model.running());
        QCOMPARE(model.message(), starting);
        const QJsonObject launch = session.bundle.waitForRecord(QStringLiteral("launch.json"));
        QVERIFY(!launch.isEmpty());
        QCOMPARE(launch.value(u"argv").toVariant().toStringList(),
                 QStringList({r + QStringLiteral("/runtime/python/bin/python3"),
                              r + QStringLiteral("/server.py"), QStringLiteral("run"),
                              QStringLiteral("--data"), data, QStringLiteral("--runtime"),
                              r + QStringLiteral("/runtime"), QStringLiteral("--payload"),
                              r + QStringLiteral("/payload")}));
        // The server's working folder is the payload folder, unlike the backup, which runs in the
        // app's folder.
        QCOMPARE(launch.value(u"cwd").toString(), r + QStringLiteral("/payload"));
        QCOMPARE(asMap(launch.value(u"env").toObject()), asMap(expected));
        // The child's standard input is the same file as this test's own standard input.
        QCOMPARE(launch.value(u"stdin").toString(), linkOf("/proc/self/fd/0"));
        QCOMPARE(launch.value(u"fds").toVariant().toList(), QVariantList({0, 1, 2}));
        QCOMPARE(launch.value(u"sigblk").toInteger(), 0);
        // The bit for signal n is n-1; SIGINT, signal 2, is the value 2, which must be clear.
        QCOMPARE(launch.value(u"sigign").toInteger() & (qint64{1} << (SIGINT - 1)), 0);

        // A second start while one runs changes nothing.
        QSignalSpy messages(&model, &ServerModel::messageChanged);
        QSignalSpy busy(&model, &ServerModel::busyChanged);
        model.start();
        QCOMPARE(messages.count(), 0);
        // A second start() emits nothing.
        QCOMPARE(busy.count(), 0);

        // Even with SIGTERM blocked in the app, the stop request arrives.
        model.stop();
        QCOMPARE(model.message(), stopping);
        QVERIFY(model.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), quendra::test::conditionWait);
        QCOMPARE(messagesOf(messages), QStringList({stopping, stoppedCleanly}));
        QCOMPARE(model.services(), allServices(QStringLiteral("Stopped")));
        QVERIFY(!model.busy());
        QVERIFY(!model.running());
        QCOMPARE(model.error(), std::nullopt);

        // Without a process, stop does nothing.
        model.stop();
        // No new messages: stop() without a process changes nothing.
        QCOMPARE(messages.count(), 2);
    }

    // Each row writes raw output to the process's standard output and lists every message the
    // model should emit, in order.
    void statusLines_data() {
        QTest::addColumn<QJsonArray>("commands");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("two objects in one chunk")
            << QJsonArray{writeOut(statusLine(QStringLiteral("first")) +
                                   statusLine(QStringLiteral("second")))}
            << QStringList{QStringLiteral("first"), QStringLiteral("second")};
        // The 0.3 s pause makes the two halves arrive in separate reads, so the partial line must
        // be buffered until its newline.
        QTest::newRow("an object split across chunks")
            << QJsonArray{writeOut(QStringLiteral("{\"message\":\"spl")), pause(0.3),
                          writeOut(QStringLiteral("it\"}\n"))}
            << QStringList{QStringLiteral("split")};
        // Arrays, strings, numbers, text that is not JSON and blank lines are all skipped; a line
        // ending in CRLF is still read.
        QTest::newRow("lines that are not objects")
            << QJsonArray{writeOut(QStringLiteral("[1]\n\"text\"\n42\nnot json\n\n{\"message\":"
                                                  "\"kept\"}\r\n"))}
            << QStringList{QStringLiteral("kept")};
        const QString long100k(100000, u'a');
        QTest::newRow("a long line within the bound")
            << QJsonArray{writeOut(QStringLiteral("{\"message\":\"")), writeOut(long100k),
                          writeOut(QStringLiteral("\"}\n"))}
            << QStringList{long100k};
        // 2,000,000 bytes without a newline go past the line bound. That line is dropped,
        // including its tail, and the next line, "after", is still read.
        QTest::newRow("two megabytes without a newline")
            << QJsonArray{writeOut(QStringLiteral("{\"message\":\"")),
                          writeOut(QStringLiteral("b"), 2'000'000), pause(0.3),
                          writeOut(QStringLiteral("\"}\n")),
                          writeOut(statusLine(QStringLiteral("after")))}
            << QStringList{QStringLiteral("after")};
    }

    void statusLines() {
        QFETCH(QJsonArray, commands);
        QFETCH(QStringList, messages);
        newSession();
        ServerModel& model = *sessions_.current().model;
        QVERIFY(startStandIn() > 0);
        QSignalSpy spy(&model, &ServerModel::messageChanged);
        sessions_.current().bundle.send(commands);
        // Waits until the lengths match, then compares the text, so the output of a failed wait
        // stays small for the long rows.
        QTRY_COMPARE_WITH_TIMEOUT(model.message().size(), messages.last().size(),
                                  quendra::test::conditionWait);
        QCOMPARE(model.message(), messages.last());
        // The spy shows that no extra message was emitted along the way.
        QCOMPARE(messagesOf(spy), messages);
    }

    void runningNeedsAllSevenServices() {
        newSession();
        ServerModel& model = *sessions_.current().model;
        QVERIFY(startStandIn() > 0);

        // Six services running and one still starting is neither running nor done starting.
        ServiceStates six = allServices(QStringLiteral("Running"));
        six.insert(QStringLiteral("watcher"), QStringLiteral("Starting"));
        sessions_.current().bundle.send(
            {writeOut(statusLine(QStringLiteral("Starting the watcher"), six))});
        QTRY_COMPARE_WITH_TIMEOUT(model.services(), six, quendra::test::conditionWait);
        QVERIFY(!model.running());
        QVERIFY(model.busy());

        // Only the seven known services decide running, and an extra key that is Down does not
        // count.
        ServiceStates all = allServices(QStringLiteral("Running"));
        all.insert(QStringLiteral("extra"), QStringLiteral("Down"));
        sessions_.current().bundle.send({writeOut(statusLine(QStringLiteral("All running"), all))});
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), quendra::test::conditionWait);
        QVERIFY(!model.busy());
        QCOMPARE(model.message(), QStringLiteral("All running"));

        ServiceStates down = allServices(QStringLiteral("Running"));
        // A service that leaves Running after the start makes the model not running, but not busy
        // again either.
        down.insert(QStringLiteral("postgres"), QStringLiteral("Restarting"));
        sessions_.current().bundle.send(
            {writeOut(statusLine(QStringLiteral("Database restarts"), down))});
        QTRY_COMPARE_WITH_TIMEOUT(model.services(), down, quendra::test::conditionWait);
        QVERIFY(!model.running());
        QVERIFY(!model.busy());

        // Each part of a record is taken only when its type is right.
        sessions_.current().bundle.send({writeOut(QStringLiteral(
            "{\"message\":\"Mixed\",\"services\":{\"postgres\":\"Running\",\"qdrant\":1}}\n"))});
        // The message is taken. The services map is dropped as a whole, because one value is not a
        // string, so the services stay as they were.
        QTRY_COMPARE_WITH_TIMEOUT(model.message(), QStringLiteral("Mixed"),
                                  quendra::test::conditionWait);
        QCOMPARE(model.services(), down);
        // Here a number as message is ignored while a valid services map still makes the model
        // running.
        sessions_.current().bundle.send(
            {writeOut(QStringLiteral("{\"message\":7,\"services\":{\"postgres\":\"Running\","
                                     "\"qdrant\":\"Running\",\"neo4j\":\"Running\",\"api\":"
                                     "\"Running\",\"dashboard\":\"Running\",\"worker\":"
                                     "\"Running\",\"watcher\":\"Running\"}}\n"))});
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), quendra::test::conditionWait);
        QCOMPARE(model.message(), QStringLiteral("Mixed"));
    }

    // A start that fails part-way ends there, so that the user can stop
    // what did come up; a failure reported while stopping changes nothing.
    void aFailureEndsTheStart_data() {
        QTest::addColumn<QJsonArray>("failure");
        ServiceStates six = allServices(QStringLiteral("Running"));
        // One of the seven reports Failed while the others run.
        six.insert(QStringLiteral("dashboard"), QStringLiteral("Failed"));
        QTest::newRow("a service reports Failed")
            << QJsonArray{writeOut(statusLine(QStringLiteral("Workspace stopped"), six))};
        // Error output on its own also ends the start.
        QTest::newRow("the process reports an error")
            << QJsonArray{writeErr(QStringLiteral("Workspace: cannot listen\n"))};
    }

    void aFailureEndsTheStart() {
        QFETCH(QJsonArray, failure);
        newSession();
        ServerModel& model = *sessions_.current().model;
        QVERIFY(startStandIn() > 0);
        QVERIFY(model.busy());
        sessions_.current().bundle.send(failure);
        // Allows up to 20 s, more than the usual wait.
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 20000);
        // The process is left alive after the failed start, so the user can still stop it.
        QVERIFY(model.active());
        QVERIFY(!model.running());

        // The same failures while stopping leave the stop busy until the end.
        QJsonArray onStop = failure;
        for (const QJsonObject& step :
             {touch(QStringLiteral("term-seen")), pause(0.5), exitWith(0)}) {
            onStop.append(step);
        }
        // sendAndWait makes sure the handler is set up before stop() sends SIGTERM.
        QVERIFY(sendAndWait({onTerm(onStop)}));
        QList<std::pair<bool, bool>> busyWhileActive;
        // Context object for the connection: it is destroyed with this test, so the lambda never
        // outlives the locals it captures.
        const QObject watch;
        connect(&model, &ServerModel::busyChanged, &watch, [&](bool busy) {
            busyWhileActive.append({busy, model.active()});
        });
        model.stop();
        QVERIFY(sessions_.current().bundle.waitForFile(QStringLiteral("term-seen")));
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), 20000);
        // Exactly two changes: busy while active at stop, then not busy only once inactive. The
        // failure during the stop did not end busy early.
        QCOMPARE(busyWhileActive, (QList<std::pair<bool, bool>>{{true, true}, {false, false}}));
        QCOMPARE(model.message(), stoppedCleanly);
    }

    void statusFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("applied");
        // %PID% is replaced by the started process's id, and %BIG% by that id plus 2^32.
        QTest::newRow("the process's own pid")
            << QByteArray(R"({"pid":%PID%,"message":"From the file"})") << true;
        // A number such as 4321.0 equals an integer exactly and is accepted.
        QTest::newRow("own pid as an exact number")
            << QByteArray(R"({"pid":%PID%.0,"message":"From the file"})") << true;
        QTest::newRow("another pid")
            << QByteArray(R"({"pid":1,"message":"From the file"})") << false;
        QTest::newRow("pid as a string")
            << QByteArray(R"({"pid":"%PID%","message":"From the file"})") << false;
        QTest::newRow("no pid") << QByteArray(R"({"message":"From the file"})") << false;
        // For pid 4321 this is 4294971617. Keeping only the low 32 bits would give 4321 back, so
        // the value must be rejected, not truncated.
        QTest::newRow("pid beyond 32 bits")
            << QByteArray(R"({"pid":%BIG%,"message":"From the file"})") << false;
        QTest::newRow("not an object")
            << QByteArray(R"([{"pid":%PID%,"message":"From the file"}])") << false;
        QTest::newRow("broken JSON")
            << QByteArray(R"({"pid":%PID%,"message":"From the file")") << false;
    }

    void statusFile() {
        QFETCH(QByteArray, content);
        QFETCH(bool, applied);
        newSession();
        ServerModel& model = *sessions_.current().model;
        const qint64 pid = startStandIn();
        QVERIFY(pid > 0);
        content.replace("%PID%", QByteArray::number(pid));
        content.replace("%BIG%", QByteArray::number(pid + (qint64{1} << 32)));
        writeStatusFile(content);
        // refresh() reads the file at once. A rejected file leaves the starting message as it was.
        model.refresh();
        QCOMPARE(model.message(), applied ? QStringLiteral("From the file") : starting);
    }

    void statusFileFollowsTheTimer() {
        newSession();
        ServerModel& model = *sessions_.current().model;
        const qint64 pid = startStandIn();
        QVERIFY(pid > 0);
        writeStatusFile(R"({"pid":1,"message":"Left from another run"})");
        // A wrong pid is still ignored after a full timer interval plus half a second.
        QTest::qWait(ServerModel::refreshIntervalMilliseconds + 500);
        QCOMPARE(model.message(), starting);
        writeStatusFile(
            QStringLiteral(R"({"pid":%1,"message":"From the file"})").arg(pid).toUtf8());
        // The right pid is picked up by the timer alone, without a call to refresh().
        QTRY_COMPARE_WITH_TIMEOUT(model.message(), QStringLiteral("From the file"),
                                  quendra::test::conditionWait);
    }

    void statusIsIgnoredWhileStopping() {
        newSession();
        ServerModel& model = *sessions_.current().model;
        const qint64 pid = startStandIn();
        QVERIFY(pid > 0);
        // On SIGTERM the process writes an all-running status line and then marks that it saw the
        // signal.
        QVERIFY(sendAndWait({onTerm({writeOut(statusLine(QStringLiteral("Late line"),
                                                         allServices(QStringLiteral("Running")))),
                                     touch(QStringLiteral("term-seen"))})}));
        QSignalSpy messages(&model, &ServerModel::messageChanged);
        model.stop();
        QVERIFY(sessions_.current().bundle.waitForFile(QStringLiteral("term-seen")));
        // Gives the late line time to reach the model before the status file is also written.
        QTest::qWait(200);
        writeStatusFile(QStringLiteral(R"({"pid":%1,"message":"Late file"})").arg(pid).toUtf8());
        model.refresh();
        QCOMPARE(model.message(), stopping);
        QVERIFY(model.busy());
        // Neither the late line nor the late file has any effect: the message stays at stopping
        // and the model never becomes running.
        QVERIFY(!model.running());

        sessions_.current().bundle.send({exitWith(0)});
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), quendra::test::conditionWait);
        QCOMPARE(messagesOf(messages), QStringList({stopping, stoppedCleanly}));
        QCOMPARE(model.services(), allServices(QStringLiteral("Stopped")));
    }

    void endings_data() {
        QTest::addColumn<QJsonArray>("commands");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("error");

        // Each row ends a running server in one way and gives the final message and error text.
        QTest::newRow("exit 0 on its own")
            << QJsonArray{exitWith(0)} << stoppedCleanly << std::optional<QString>();
        QTest::newRow("exit 1 without error output")
            << QJsonArray{exitWith(1)} << failed << std::optional<QString>(logsHint);
        QTest::newRow("ended by a signal")
            << QJsonArray{endBySignal(SIGKILL)} << failed << std::optional<QString>(logsHint);
        // The error text is trimmed: its trailing newline is gone.
        QTest::newRow("error output, then exit 1")
            << QJsonArray{writeErr(QStringLiteral("Traceback:\n  ValueError: port taken\n")),
                          exitWith(1)}
            << failed
            << std::optional<QString>(QStringLiteral("Traceback:\n  ValueError: port taken"));
        // "error-N" appears once the model has shown its Nth error text, so
        // the next chunk cannot arrive together with the one before.
        QTest::newRow("each chunk replaces the last")
            << QJsonArray{writeErr(QStringLiteral("first")), awaitFile(QStringLiteral("error-1")),
                          writeErr(QStringLiteral(" second\n")), exitWith(1)}
            << failed << std::optional<QString>(QStringLiteral("second"));
        // The chunk that is not valid UTF-8 is dropped, and the earlier text stays.
        QTest::newRow("invalid UTF-8 is ignored")
            << QJsonArray{writeErr(QStringLiteral("valid")), awaitFile(QStringLiteral("error-1")),
                          writeErrHex(QStringLiteral("fffe")), pause(0.3), exitWith(1)}
            << failed << std::optional<QString>(QStringLiteral("valid"));
        // With no valid text at all, the error is the logs hint.
        QTest::newRow("only invalid UTF-8")
            << QJsonArray{writeErrHex(QStringLiteral("c3")), pause(0.3), exitWith(1)} << failed
            << std::optional<QString>(logsHint);
        // A reason and its line feed may come in two writes: the line feed
        // alone must not wipe out the reason.
        QTest::newRow("white space alone keeps the earlier text")
            << QJsonArray{writeErr(QStringLiteral("Another server runs here")),
                          awaitFile(QStringLiteral("error-1")), writeErr(QStringLiteral("\n")),
                          pause(0.3), exitWith(1)}
            << failed << std::optional<QString>(QStringLiteral("Another server runs here"));
        QTest::newRow("white space alone sets no error")
            << QJsonArray{writeErr(QStringLiteral(" \n\t ")), pause(0.3), exitWith(1)} << failed
            << std::optional<QString>(logsHint);
    }

    // The model is brought to running first, so each ending starts from a running server.
    void endings() {
        QFETCH(QJsonArray, commands);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, error);
        newSession();
        ServerModel& model = *sessions_.current().model;
        QVERIFY(startStandIn() > 0);
        sessions_.current().bundle.send({writeOut(
            statusLine(QStringLiteral("All running"), allServices(QStringLiteral("Running"))))});
        QTRY_VERIFY_WITH_TIMEOUT(model.running(), quendra::test::conditionWait);
        const QObject errorWatch;
        int errorTexts = 0;
        // Writes error-N on the Nth errorChanged; the awaitFile steps in the rows wait for these
        // files.
        connect(&model, &ServerModel::errorChanged, &errorWatch, [&] {
            QFile marker(sessions_.current().bundle.data() +
                         QStringLiteral("/error-%1").arg(++errorTexts));
            QVERIFY(marker.open(QIODevice::WriteOnly));
        });
        sessions_.current().bundle.send(commands);
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), quendra::test::conditionWait);
        QCOMPARE(model.message(), message);
        QCOMPARE(model.error().has_value(), error.has_value());
        QCOMPARE(model.error().value_or(QString()), error.value_or(QString()));
        // Whatever the ending, all services end up Stopped.
        QCOMPARE(model.services(), allServices(QStringLiteral("Stopped")));
        QVERIFY(!model.running());
        QVERIFY(!model.busy());
    }

    void cleanStopKeepsEarlierErrorText() {
        newSession();
        ServerModel& model = *sessions_.current().model;
        QVERIFY(startStandIn() > 0);
        sessions_.current().bundle.send({writeErr(QStringLiteral("warning: cache is cold\n"))});
        // Error output during the run already sets error(), trimmed.
        QTRY_COMPARE_WITH_TIMEOUT(model.error().value_or(QString()),
                                  QStringLiteral("warning: cache is cold"),
                                  quendra::test::conditionWait);
        model.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), quendra::test::conditionWait);
        QCOMPARE(model.message(), stoppedCleanly);
        // A clean stop does not clear error text from earlier in the run.
        QCOMPARE(model.error(), std::optional<QString>(QStringLiteral("warning: cache is cold")));
    }

    void launchFailure() {
        ModelSession& session = newSession();
        ServerModel& model = *session.model;
        session.bundle.removeInterpreter();
        QSignalSpy messages(&model, &ServerModel::messageChanged);
        model.start();
        // A failed launch shows the starting message and then "Unable to start", within start().
        QCOMPARE(messagesOf(messages), QStringList({starting, QStringLiteral("Unable to start")}));
        QVERIFY(!model.active());
        QVERIFY(!model.busy());
        // The error names the interpreter path together with the system's reason.
        QCOMPARE(model.error(), std::optional<QString>(
                                    QStringLiteral("Could not start %1: No such file or directory")
                                        .arg(session.bundle.interpreter())));

        // A later start may succeed.
        session.bundle.restoreInterpreter();
        QVERIFY(startStandIn() > 0);
        // A successful start clears the earlier launch error.
        QCOMPARE(model.error(), std::nullopt);
    }

    void quitWithoutProcessRepliesAtOnce() {
        newSession();
        QSignalSpy replies(sessions_.current().model.get(), &ServerModel::terminationAllowed);
        sessions_.current().model->quit();
        // Without a process, quit() allows termination at once, within the call.
        QCOMPARE(replies.count(), 1);
    }

    void quitRepliesOnlyAfterTheEnd() {
        newSession();
        ServerModel& model = *sessions_.current().model;
        QVERIFY(startStandIn() > 0);
        // A server that takes its time over the stop.
        QVERIFY(sendAndWait({onTerm({touch(QStringLiteral("term-seen"))})}));
        // Starts true, so only the reply itself can make it false.
        bool activeAtReply = true;
        QString messageAtReply;
        int replies = 0;
        connect(&model, &ServerModel::terminationAllowed, this, [&] {
            ++replies;
            activeAtReply = model.active();
            messageAtReply = model.message();
        });
        model.quit();
        QCOMPARE(model.message(), stopping);
        QVERIFY(model.busy());
        QVERIFY(sessions_.current().bundle.waitForFile(QStringLiteral("term-seen")));
        QTest::qWait(500);
        // Half a second after SIGTERM there is still no reply while the process lives.
        QCOMPARE(replies, 0);
        QVERIFY(model.active());

        sessions_.current().bundle.send({exitWith(0)});
        QTRY_COMPARE_WITH_TIMEOUT(replies, 1, quendra::test::conditionWait);
        QVERIFY(!activeAtReply);
        QCOMPARE(messageAtReply, stoppedCleanly);
        QTest::qWait(100);
        // The reply is sent exactly once.
        QCOMPARE(replies, 1);
    }

    void connectionIsPublishedOnlyOnChange() {
        ModelSession& session = newSession();
        ServerModel& model = *session.model;
        QSignalSpy changes(&model, &ServerModel::connectionChanged);
        // refresh() reads the platform's connection and emits connectionChanged only when the
        // value differs from the one held.
        model.refresh();
        QCOMPARE(changes.count(), 0);
        session.platform->connection.ipv4 = QStringLiteral("10.0.0.7");
        model.refresh();
        // The second refresh sees an equal value and emits nothing.
        model.refresh();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(model.connection().ipv4, std::optional<QString>(QStringLiteral("10.0.0.7")));
        session.platform->connection.ipv4.reset();
        model.refresh();
        QCOMPARE(changes.count(), 2);
        QCOMPARE(model.connection().ipv4, std::nullopt);
    }

    void modelThatGoesStopsItsProcess() {
        newSession();
        const qint64 pid = startStandIn();
        QVERIFY(pid > 0);
        // Destroying the model ends its process before the destructor returns, so the pid is gone
        // at once.
        sessions_.current().model.reset();
        QVERIFY(!processAlive(pid));
    }
};

QTEST_GUILESS_MAIN(ServerModelTest)
#include "ServerModelTest.moc"
