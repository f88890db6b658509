// The model with the real server side from the packaged server resources:
// start, all seven services running, stop; the copied MCP command line; a
// backup.
#include "ServerTestSupport.h"
#include "core/UniqueFd.h"
#include "server/ServerCommands.h"
#include "server/ServerModel.h"
#include "tests/support/FreePort.h"
#include "tests/support/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// The live processes that carry the data folder after --data or in
// QUENDRA_STATE_DIR, as the uninstaller finds them.
QList<qint64> processesOf(const QString& data) {
    // encodeName gives the bytes the kernel stores for the path, so it can be matched against raw
    // /proc contents.
    const QByteArray path = QFile::encodeName(data);
    QList<qint64> found;
    // Only numeric entries of /proc are processes; names like "self" fail toLongLong and are
    // skipped.
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || !processAlive(pid)) {
            continue;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // Another user's process files may not open; such processes are skipped rather than
        // counted.
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        // cmdline and environ are NUL-separated. A leading NUL lets the first entry match the same
        // "\0…\0" pattern as the rest: "QUENDRA_STATE_DIR=/d\0" becomes
        // "\0QUENDRA_STATE_DIR=/d\0". The closing '\0' keeps "/d" from matching "/d2".
        const QByteArray arguments = '\0' + cmdline.readAll();
        const QByteArray environment = '\0' + environ.readAll();
        // The lengths 8 and 19 are given because the literals hold NULs, where a plain C-string
        // constructor would stop.
        if (arguments.contains(QByteArray("\0--data\0", 8) + path + '\0') ||
            environment.contains(QByteArray("\0QUENDRA_STATE_DIR=", 19) + path + '\0')) {
            found.append(pid);
        }
    }
    return found;
}

// Runs `line` through /bin/sh as a local agent would, sends it these
// JSON-RPC requests one a line, closes its input and returns the replies.
QList<QJsonObject> talkToMcp(const QString& line, const QList<QJsonObject>& requests) {
    QProcess shell;
    // `sh -c` runs the copied text exactly as a shell would, quoting included.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    if (!shell.waitForStarted(quendra::test::conditionWait)) {
        return {};
    }
    for (const QJsonObject& request : requests) {
        shell.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    }
    // Closing stdin ends the input, which lets the service finish and exit; waitForFinished relies
    // on that.
    shell.closeWriteChannel();
    // Any failure gives an empty list, with the stderr logged, so the callers' size checks fail.
    if (!shell.waitForFinished(quendra::test::conditionWait) ||
        shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        qWarning() << "MCP service failed:" << shell.readAllStandardError();
        return {};
    }
    QList<QJsonObject> replies;
    // Each non-empty stdout line is one reply; a line that is not JSON becomes an empty object.
    for (const QByteArray& reply : shell.readAllStandardOutput().split('\n')) {
        if (!reply.isEmpty()) {
            replies.append(QJsonDocument::fromJson(reply).object());
        }
    }
    return replies;
}

QJsonObject rpc(int id, const QString& method, const QJsonObject& params) {
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id},
            {QStringLiteral("method"), method},
            {QStringLiteral("params"), params}};
}

// A JSON-RPC tools/call request that carries the tool name and its arguments.
QJsonObject toolCall(int id, const QString& tool, const QJsonObject& arguments) {
    return rpc(id, QStringLiteral("tools/call"),
               {{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}});
}

// The text of a tools/call reply; empty when the call failed.
QString toolText(const QJsonObject& reply) {
    const QJsonObject result = reply.value(u"result").toObject();
    // With toBool(true) a missing isError counts as failure, so only a result that says isError
    // false yields text. A reply with no result also yields empty text.
    if (result.value(u"isError").toBool(true)) {
        return {};
    }
    return result.value(u"content").toArray().first().toObject().value(u"text").toString();
}

} // namespace

// Runs the real server from the packaged resources. Each test has its own data folder, and cleanup
// kills and reports any process still using it.
class RealServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateFolders> folders_;
    QString data_;
    // A counter that gives each test its own folder: the fourth test, backupWritesAnArchive, gets
    // "it's data-4".
    int tests_ = 0;

private Q_SLOTS:
    // The private folders are made once, before any test needs a path in them.
    void initTestCase() { folders_ = std::make_unique<PrivateFolders>(); }

    void init() {
        // A single quote in the folder name tests the copied line's quoting.
        data_ = folders_->path(QStringLiteral("it's data-%1").arg(++tests_));
        // The data folder for the model made in this test, which processesOf looks for afterwards.
        qputenv("QUENDRA_MAC_DATA", QFile::encodeName(data_));
    }

    void cleanup() {
        // Removed so one test's port choice does not carry into the next.
        qunsetenv("QUENDRA_WORKSPACE_PORT");
        const QList<qint64> left = processesOf(data_);
        // Leftover processes are killed before the check fails, so a failing test does not leave
        // servers running.
        for (const qint64 pid : left) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        QVERIFY2(left.isEmpty(), "a server process outlived the test");
    }

    void startsRunsAndStops() {
        ServerModel model(QStringLiteral(QUENDRA_SERVER_RESOURCES),
                          std::make_unique<FakePlatform>(std::make_shared<PlatformRecord>()));
        const QString dashboard = QStringLiteral("dashboard");
        // freePort's port can be taken before the Workspace binds it, so up to five ports are
        // tried; the loop ends once the model runs.
        for (int attempt = 0; attempt < 5 && !model.running(); ++attempt) {
            qputenv("QUENDRA_WORKSPACE_PORT", QByteArray::number(quendra::test::freePort()));
            model.start();
            QVERIFY(model.active());
            // The wait ends in any of three states: everything running, the Workspace (the
            // "dashboard" key) failed, or the model inactive.
            QTRY_VERIFY_WITH_TIMEOUT(model.running() ||
                                         model.services().value(dashboard) == u"Failed" ||
                                         !model.active(),
                                     quendra::test::conditionWait);
            if (!model.running()) {
                // The Workspace's port was taken meanwhile: stop, try another.
                model.stop();
                QTRY_VERIFY_WITH_TIMEOUT(!model.active(), quendra::test::conditionWait);
            }
        }
        QVERIFY2(model.running(), qPrintable(model.error().value_or(model.message())));
        QVERIFY(!model.busy());
        for (const QString& key : ServerModel::serviceOrder()) {
            QCOMPARE(model.services().value(key), QStringLiteral("Running"));
        }
        QCOMPARE(model.error(), std::nullopt);
        QVERIFY(QFile::exists(data_ + QStringLiteral("/status.json")));
        // The server process plus one per service: with seven services that is 8 processes.
        QCOMPARE(processesOf(data_).size(), 1 + ServerModel::serviceOrder().size());

        model.stop();
        // This message is set as soon as stop() is called; the final one comes once the model is
        // inactive.
        QCOMPARE(model.message(), QStringLiteral("Stopping services and saving databases…"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), quendra::test::conditionWait);
        QCOMPARE(model.message(), QStringLiteral("Server stopped. Your memories are saved."));
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(model.services(), allServices(QStringLiteral("Stopped")));
        QVERIFY(!model.busy());
        QVERIFY(!model.running());
        QCOMPARE(processesOf(data_), QList<qint64>());
    }

    // With the Workspace's port held by another program, the Workspace
    // fails while the others start: the start ends there, showing the
    // cause, and a stop ends the services that did come up.
    void aStartWithTheWorkspacePortHeldCanBeStopped() {
        // Binding port 0 on loopback and listening lets the kernel pick a port that stays taken
        // for the whole test; getsockname reads the port back.
        const quendra::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(holder &&
                ::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(holder.get(), 1) == 0 &&
                ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const QString port = QString::number(ntohs(address.sin_port));
        qputenv("QUENDRA_WORKSPACE_PORT", port.toLatin1());

        ServerModel model(QStringLiteral(QUENDRA_SERVER_RESOURCES),
                          std::make_unique<FakePlatform>(std::make_shared<PlatformRecord>()));
        model.start();
        QVERIFY(model.busy());
        // busy clears when the start ends, even though the start failed.
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 60000);
        QVERIFY(model.active());
        QVERIFY(!model.running());
        // The others come up meanwhile.
        ServiceStates expected = allServices(QStringLiteral("Running"));
        expected.insert(QStringLiteral("dashboard"), QStringLiteral("Failed"));
        QTRY_COMPARE_WITH_TIMEOUT(model.services(), expected, 60000);
        const QString cause =
            QStringLiteral("Workspace: cannot listen on 127.0.0.1:%1: Address already in use")
                .arg(port);
        // endsWith allows text before the cause in the error.
        QTRY_VERIFY_WITH_TIMEOUT(model.error().value_or(QString()).endsWith(cause), 60000);
        // The server and the six services that run.
        QCOMPARE(processesOf(data_).size(), 1 + 6);

        model.stop();
        QVERIFY(model.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), 60000);
        QCOMPARE(model.message(), QStringLiteral("Server stopped. Your memories are saved."));
        QCOMPARE(model.services(), allServices(QStringLiteral("Stopped")));
        QVERIFY(!model.busy());
        QCOMPARE(processesOf(data_), QList<qint64>());
    }

    // The copied line, run by a POSIX shell, starts the MCP service on the
    // model's data folder: a memory stored through it lands there and is
    // found again by a second session.
    void copiedMcpLineServesTheDataFolder() {
        // The shared record lets the test read what the model copied through FakePlatform.
        const auto platform = std::make_shared<PlatformRecord>();
        ServerModel model(QStringLiteral(QUENDRA_SERVER_RESOURCES),
                          std::make_unique<FakePlatform>(platform));
        model.copyMCP();
        QCOMPARE(platform->copied.size(), 1);
        const QString line = platform->copied.first();

        const QJsonObject initialize =
            rpc(1, QStringLiteral("initialize"),
                {{QStringLiteral("protocolVersion"), QStringLiteral("2025-06-18")}});
        // Two replies are expected, one for initialize and one for the tool call.
        const QList<QJsonObject> stored = talkToMcp(
            line,
            {initialize,
             toolCall(2, QStringLiteral("store_memory"),
                      {{QStringLiteral("content"), QStringLiteral("Ann's launch is on Friday")}})});
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).value(u"result").toObject().value(u"protocolVersion").toString(),
                 QStringLiteral("2025-06-18"));
        QVERIFY2(!toolText(stored.at(1)).isEmpty(),
                 QJsonDocument(stored.at(1)).toJson().constData());
        // The database file in data_ shows that the copied line points at the model's data folder.
        QVERIFY(QFileInfo(data_ + QStringLiteral("/memories.sqlite3")).isFile());

        // A second, separate process finds the memory, so it was written to disk and not kept by
        // one session.
        const QList<QJsonObject> found = talkToMcp(
            line, {initialize, toolCall(2, QStringLiteral("search_memories"),
                                        {{QStringLiteral("query"), QStringLiteral("launch")}})});
        QCOMPARE(found.size(), 2);
        QVERIFY2(toolText(found.at(1)).contains(QStringLiteral("Ann's launch is on Friday")),
                 QJsonDocument(found.at(1)).toJson().constData());
    }

    // server.py backup writes an archive of the data folder; a backup of a
    // data folder that does not exist fails with the script's own message.
    void backupWritesAnArchive() {
        const auto platform = std::make_shared<PlatformRecord>();
        ServerModel model(QStringLiteral(QUENDRA_SERVER_RESOURCES),
                          std::make_unique<FakePlatform>(platform));
        const QString missing = folders_->path(QStringLiteral("never.tar.gz"));
        // saveAnswer is what the fake save dialog returns to backup().
        platform->saveAnswer = missing;
        model.backup();
        // No server has run yet, so data_ does not exist and the script fails. Its message keeps
        // the trailing newline.
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), quendra::test::conditionWait);
        QCOMPARE(model.error(),
                 std::optional<QString>(
                     QStringLiteral("server.py: There is no data folder at %1\n").arg(data_)));
        QCOMPARE(model.lastBackup(), std::nullopt);
        QVERIFY(!QFileInfo::exists(missing));

        // Something to back up: a memory stored through the MCP service.
        model.copyMCP();
        // This session sends store_memory without initialize, and one reply is expected.
        QCOMPARE(talkToMcp(platform->copied.last(),
                           {toolCall(1, QStringLiteral("store_memory"),
                                     {{QStringLiteral("content"), QStringLiteral("kept")}})})
                     .size(),
                 1);
        const QString destination =
            folders_->path(defaultBackupFileName(QDateTime::currentDateTimeUtc()));
        platform->saveAnswer = destination;
        model.backup();
        // busy right after backup() shows the backup runs after the call returns.
        QVERIFY(model.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), quendra::test::conditionWait);
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(model.lastBackup(), std::optional<QString>(destination));

        QProcess tar;
        tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-tzf"), destination});
        QVERIFY(tar.waitForFinished(quendra::test::conditionWait));
        QCOMPARE(tar.exitCode(), 0);
        // `tar -tzf` lists one archive entry per line.
        const QStringList entries = QString::fromUtf8(tar.readAllStandardOutput()).split(u'\n');
        // The archive root is the data folder's own name, e.g. "it's data-4/memories.sqlite3".
        const QString root = QFileInfo(data_).fileName();
        QVERIFY2(entries.contains(root + QStringLiteral("/memories.sqlite3")),
                 qPrintable(entries.join(u' ')));
    }
};

// A QCoreApplication main: these tests need the event loop but no widgets.
QTEST_GUILESS_MAIN(RealServerTest)
#include "RealServerTest.moc"
