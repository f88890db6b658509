// The model's backup, MCP command line and folder actions.
#include "ServerTestSupport.h"
#include "server/ServerCommands.h"
#include "server/ServerModel.h"
#include "tests/support/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// The exact text backup() reports when a server process exists; it is compared whole, so any
// change to the model's wording must be made here too.
const QString refused =
    QStringLiteral("Stop the server before creating a consistent database backup.");

} // namespace

// Each test opens its own ModelSession, and the helpers below act on sessions_.current(), the
// session the test is working on. cleanup() closes it after every test and every data row.
class ServerActionsTest : public QObject {
    Q_OBJECT

    Sessions sessions_;

    // The name becomes the data folder inside the session's private folders. Tests pass names with
    // a single quote or with slashes to check quoting and nested creation.
    ModelSession& newSession(const QString& dataName = QStringLiteral("data")) {
        return sessions_.open(dataName);
    }

    // Builds a path inside the private test folders, used for backup destinations and for files
    // that block a folder.
    [[nodiscard]] QString path(const QString& name) const { return sessions_.folders().path(name); }

    // Runs one backup to `destination` with the stand-in behaving as `mode`
    // and waits for its end.
    void runBackup(const QByteArray& mode, const QString& destination) {
        // The child inherits the environment when backup() launches it, so the variable only needs
        // to exist during that call. Unsetting it at once keeps it out of later launches, and the
        // launch record still shows FAKE_BACKUP among the child's variables.
        qputenv("FAKE_BACKUP", mode);
        // The platform's save panel answers with this path, so backup() gets its destination
        // without showing a dialog.
        sessions_.current().platform->saveAnswer = destination;
        sessions_.current().model->backup();
        qunsetenv("FAKE_BACKUP");
        // busy() is already true when backup() returns, so the process runs asynchronously instead
        // of finishing inside the call.
        QVERIFY(sessions_.current().model->busy());
        // QTRY spins the event loop, which lets the process-finished notification reach the model.
        QTRY_VERIFY_WITH_TIMEOUT(!sessions_.current().model->busy(), quendra::test::conditionWait);
    }

private Q_SLOTS:
    void initTestCase() { sessions_.begin(); }

    void cleanup() {
        // Repeated here because a failed QVERIFY in a test can return between qputenv and
        // qunsetenv, which would leave the mode set for the next test.
        qunsetenv("FAKE_BACKUP");
        // close() returns false when a process from the test is still alive.
        QVERIFY2(sessions_.close(), "a stand-in process outlived its test");
    }

    // active() turns true as soon as start() launches, before the services are up, and that alone
    // is enough for backup() to refuse.
    void backupIsRefusedWhileAServerProcessExists() {
        ModelSession& session = newSession();
        session.model->start();
        QVERIFY(session.model->active());
        session.model->backup();
        QCOMPARE(session.model->error(), std::optional<QString>(refused));
        // No proposed name means the refusal comes before the save panel is ever asked.
        QVERIFY(session.platform->proposedNames.isEmpty());
    }

    // This session sets no saveAnswer, and the test treats that as a cancelled panel.
    void cancelledPanelChangesNothing() {
        ModelSession& session = newSession();
        ServerModel& model = *session.model;
        QSignalSpy busy(&model, &ServerModel::busyChanged);
        QSignalSpy error(&model, &ServerModel::errorChanged);
        QSignalSpy lastBackup(&model, &ServerModel::lastBackupChanged);
        // The proposed name is built from the current UTC time, so the call is bracketed by two
        // times. If the clock crosses a step in the name's resolution during backup(), either name
        // is accepted.
        const QString before = defaultBackupFileName(QDateTime::currentDateTimeUtc());
        model.backup();
        const QString after = defaultBackupFileName(QDateTime::currentDateTimeUtc());
        QCOMPARE(session.platform->proposedNames.size(), 1);
        QVERIFY(session.platform->proposedNames.first() == before ||
                session.platform->proposedNames.first() == after);
        // A cancel emits none of these signals: busy, error and lastBackup stay exactly as they
        // were.
        QCOMPARE(busy.count() + error.count() + lastBackup.count(), 0);
    }

    void backupRunsTheBackupCommand() {
        ModelSession& session = newSession();
        ServerModel& model = *session.model;
        // The space in the name checks that the destination reaches the child as one argv entry
        // without being split.
        const QString destination = path(QStringLiteral("Quendra backup.tar.gz"));
        // Taken before runBackup sets FAKE_BACKUP, so the expected environment below is the app's
        // own plus that one variable.
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        runBackup("ok", destination);
        QCOMPARE(model.lastBackup(), std::optional<QString>(destination));
        QCOMPARE(model.error(), std::nullopt);
        QVERIFY(QFileInfo::exists(destination));
        QVERIFY(!model.active());

        // The launched process writes this record of its argv, working folder, environment,
        // standard output and open descriptors.
        const QJsonObject launch =
            session.bundle.waitForRecord(QStringLiteral("backup-launch.json"));
        const QString r = session.bundle.resources();
        // The bundled interpreter runs server.py with the backup subcommand, the data folder and
        // the chosen destination.
        QCOMPARE(launch.value(u"argv").toVariant().toStringList(),
                 QStringList({r + QStringLiteral("/runtime/python/bin/python3"),
                              r + QStringLiteral("/server.py"), QStringLiteral("backup"),
                              QStringLiteral("--data"), session.bundle.data(),
                              QStringLiteral("--destination"), destination}));
        // The app's own folder and environment, nothing added.
        QCOMPARE(launch.value(u"cwd").toString(), QDir::currentPath());
        QProcessEnvironment expected = environment;
        expected.insert(QStringLiteral("FAKE_BACKUP"), QStringLiteral("ok"));
        // Both sides are turned into maps, so the order of the variables does not matter.
        QCOMPARE(asMap(launch.value(u"env").toObject()), asMap(expected));
        QCOMPARE(launch.value(u"stdout").toString(), QStringLiteral("/dev/null"));
        // Only descriptors 0, 1 and 2 are open in the child, so no other descriptor of the app is
        // passed on.
        QCOMPARE(launch.value(u"fds").toVariant().toList(), QVariantList({0, 1, 2}));

        // A failed backup later keeps the last good one.
        runBackup("fail", path(QStringLiteral("second.tar.gz")));
        QCOMPARE(model.lastBackup(), std::optional<QString>(destination));
        // A backup error keeps its trailing newline. The server's run errors in ServerModelTest
        // are trimmed instead.
        QCOMPARE(model.error(), std::optional<QString>(QStringLiteral("Disk full\n")));
    }

    // mode sets FAKE_BACKUP. succeeded says whether lastBackup should become the destination, and
    // error is the exact error text expected, or none.
    void backupOutcomes_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<std::optional<QString>>("error");
        // Output from a backup that succeeds sets no error.
        QTest::newRow("warnings on success are not shown")
            << QByteArray("warn") << true << std::optional<QString>();
        QTest::newRow("error output kept whole")
            << QByteArray("fail") << false << std::optional<QString>(QStringLiteral("Disk full\n"));
        // 600000 characters come through whole, so the error text has no length limit at this
        // size.
        QTest::newRow("several hundred kilobytes of error output")
            << QByteArray("big") << false << std::optional<QString>(QString(600000, u'e'));
        // Output that is not valid UTF-8 is replaced by the fixed text "Backup failed".
        QTest::newRow("error output that is not UTF-8")
            << QByteArray("invalid") << false
            << std::optional<QString>(QStringLiteral("Backup failed"));
        // A process ended by a signal counts as failed even though it wrote output.
        QTest::newRow("ended by a signal")
            << QByteArray("signal") << false << std::optional<QString>(QStringLiteral("partial"));
    }

    void backupOutcomes() {
        QFETCH(QByteArray, mode);
        QFETCH(bool, succeeded);
        QFETCH(std::optional<QString>, error);
        ModelSession& session = newSession();
        const QString destination =
            path(QStringLiteral("outcome-%1.tar.gz").arg(sessions_.count()));
        runBackup(mode, destination);
        QCOMPARE(session.model->lastBackup(),
                 succeeded ? std::optional<QString>(destination) : std::nullopt);
        // With value_or alone, an absent error and an empty one would compare equal. The has_value
        // check tells them apart.
        QCOMPARE(session.model->error().has_value(), error.has_value());
        QCOMPARE(session.model->error().value_or(QString()), error.value_or(QString()));
    }

    void backupLaunchFailure() {
        ModelSession& session = newSession();
        // Without the interpreter the launch itself fails.
        session.bundle.removeInterpreter();
        session.platform->saveAnswer = path(QStringLiteral("never.tar.gz"));
        session.model->backup();
        // The failure is reported within backup(): busy never stays true and no process is waited
        // for.
        QVERIFY(!session.model->busy());
        QVERIFY(session.model->error().has_value());
        QVERIFY(session.model->error()->contains(QStringLiteral("No such file or directory")));
        QCOMPARE(session.model->lastBackup(), std::nullopt);
    }

    void oneBackupAtATime() {
        ModelSession& session = newSession();
        // In this mode the backup process keeps running until a file named release appears in the
        // data folder.
        qputenv("FAKE_BACKUP", "wait");
        session.platform->saveAnswer = path(QStringLiteral("slow.tar.gz"));
        session.model->backup();
        qunsetenv("FAKE_BACKUP");
        QVERIFY(session.model->busy());
        // A running backup is not a server process, so active() stays false.
        QVERIFY(!session.model->active());
        session.model->backup();
        // A second backup() while busy is ignored before the save panel, so only one name was ever
        // proposed.
        QCOMPARE(session.platform->proposedNames.size(), 1);

        QFile release(session.bundle.data() + QStringLiteral("/release"));
        // The release file is written only after the process has recorded its launch, so a running
        // process sees it.
        QVERIFY(session.bundle.waitForFile(QStringLiteral("backup-launch.json")));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QTRY_VERIFY_WITH_TIMEOUT(!session.model->busy(), quendra::test::conditionWait);
        // lastBackup is the first backup's destination, since the ignored second call never
        // replaced it.
        QCOMPARE(session.model->lastBackup(), session.platform->saveAnswer);
    }

    // The copied line runs in a POSIX shell and starts the MCP script in the
    // payload folder with the named variables, even for a data folder whose
    // name holds a single quote.
    void copiedMcpLineRuns() {
        ModelSession& session = newSession(QStringLiteral("it's data"));
        const QString r = session.bundle.resources();
        const QString d = session.bundle.data();
        // This replaces the payload's MCP script with one that prints its working folder,
        // arguments and environment as JSON.
        QFile script(r + QStringLiteral("/payload/mcp_server.py"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("import json, os, sys\n"
                     "json.dump({'cwd': os.getcwd(), 'argv': sys.argv, 'env': dict(os.environ)},"
                     " sys.stdout)\n");
        script.close();

        session.model->copyMCP();
        // copyMCP places exactly one string on the clipboard: the line built by mcpCommandLine for
        // these folders.
        QCOMPARE(session.platform->copied, QStringList({mcpCommandLine(r, d)}));

        QProcess shell;
        // The line is run through /bin/sh -c, as a user would paste it into a shell.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), session.platform->copied.first()});
        QVERIFY(shell.waitForFinished(quendra::test::conditionWait));
        QCOMPARE(shell.exitCode(), 0);
        const QJsonObject seen = QJsonDocument::fromJson(shell.readAllStandardOutput()).object();
        QCOMPARE(seen.value(u"cwd").toString(), r + QStringLiteral("/payload"));
        // The script receives no arguments beyond its own path.
        QCOMPARE(seen.value(u"argv").toVariant().toStringList(),
                 QStringList({r + QStringLiteral("/payload/mcp_server.py")}));
        const QMap<QString, QString> env = asMap(seen.value(u"env").toObject());
        // PATH is set outright to the bundled git folder plus /usr/bin and /bin, not inherited
        // from the app.
        QCOMPARE(env.value(QStringLiteral("PATH")),
                 r + QStringLiteral("/runtime/git/bin:/usr/bin:/bin"));
        QCOMPARE(env.value(QStringLiteral("QUENDRA_STATE_DIR")), d);
        QCOMPARE(env.value(QStringLiteral("QUENDRA_CONFIG")), d + QStringLiteral("/config.json"));
        QCOMPARE(env.value(QStringLiteral("QUENDRA_ENV_FILE")), d + QStringLiteral("/unused.env"));
        QCOMPARE(env.value(QStringLiteral("HF_HOME")), d + QStringLiteral("/model-cache"));
        QCOMPARE(env.value(QStringLiteral("HF_HUB_OFFLINE")), QStringLiteral("1"));
        QCOMPARE(env.value(QStringLiteral("TRANSFORMERS_OFFLINE")), QStringLiteral("1"));
        QCOMPARE(env.value(QStringLiteral("PYTHONDONTWRITEBYTECODE")), QStringLiteral("1"));
        // The line names these files; it creates none of them.
        QVERIFY(!QFileInfo::exists(d));
    }

    void revealDataCreatesTheFolder() {
        // Two missing parents above the data folder check that revealData creates the whole chain.
        ModelSession& session = newSession(QStringLiteral("a/b/Quendra"));
        QVERIFY(!QFileInfo::exists(session.bundle.data()));
        session.model->revealData();
        QVERIFY(QFileInfo(session.bundle.data()).isDir());
        // Exactly one folder is opened, the data folder itself.
        QCOMPARE(session.platform->opened, QStringList({session.bundle.data()}));
    }

    void revealDataOpensEvenWhenTheFolderCannotBeMade() {
        // A regular file at this path makes any folder below it impossible to create.
        const QString blocker = path(QStringLiteral("a-file"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ModelSession& session = newSession();
        // The data folder is read when a model is built, so a second model is constructed after
        // setting the variable; session.model still has its old folder.
        qputenv("QUENDRA_MAC_DATA", QFile::encodeName(blocker + QStringLiteral("/data")));
        ServerModel model(session.bundle.resources(),
                          std::make_unique<FakePlatform>(session.platform));
        model.revealData();
        // The folder is still handed to the platform even though creating it failed.
        QCOMPARE(session.platform->opened, QStringList({blocker + QStringLiteral("/data")}));
    }

    void revealLogsCreatesNothing() {
        ModelSession& session = newSession();
        session.model->revealLogs();
        // The logs folder is data/logs, and it is opened without the data folder being created
        // first.
        QCOMPARE(session.platform->opened,
                 QStringList({session.bundle.data() + QStringLiteral("/logs")}));
        QVERIFY(!QFileInfo::exists(session.bundle.data()));
    }
};

// A GUI-less test main; it still has an event loop, which QTRY and the process notifications need.
QTEST_GUILESS_MAIN(ServerActionsTest)
#include "ServerActionsTest.moc"
