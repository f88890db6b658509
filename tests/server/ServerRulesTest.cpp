// The rules behind the model: naming this machine, the folders, the command
// lines and the error text.
#include "ServerTestSupport.h"
#include "server/ChildProcess.h"
#include "server/ErrorOutput.h"
#include "server/ServerCommands.h"
#include "server/ServerConnectionInfo.h"
#include "server/ServerFolders.h"
#include "tests/support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <pwd.h>
#include <unistd.h>

using namespace quendra::server;

using OptionalText = std::optional<QString>;
using OptionalList = std::optional<QStringList>;

// Qt Test case for the pure rules in the server library: connection info, the data folder, command
// lines, backup names, shell quoting and error texts. Most tests are data-driven: a _data slot
// adds columns and rows, and the matching slot reads them with QFETCH.
class ServerRulesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateFolders> folders_;

private Q_SLOTS:
    // Runs before any test slot, so every test sees the redirected environment.
    void initTestCase() { folders_ = std::make_unique<test::PrivateFolders>(); }

    // Each row gives ServerConnectionInfo::from a local name, a system name and an address list,
    // and states the expected host and IPv4 address.
    void connectionRules_data() {
        QTest::addColumn<OptionalText>("localName");
        QTest::addColumn<QString>("systemName");
        QTest::addColumn<OptionalList>("addresses");
        QTest::addColumn<QString>("host");
        QTest::addColumn<OptionalText>("ipv4");

        const QString lan = QStringLiteral("192.168.1.20");
        // A bare local name gets ".local" appended, and the system name is ignored whenever a
        // non-empty local name is given.
        QTest::newRow("local name gets .local")
            << OptionalText(QStringLiteral("studio")) << QStringLiteral("studio.example.com")
            << OptionalList(QStringList{lan}) << QStringLiteral("studio.local")
            << OptionalText(lan);
        // An existing ".local" suffix is not doubled.
        QTest::newRow("local name already ending in .local")
            << OptionalText(QStringLiteral("studio.local")) << QStringLiteral("studio")
            << OptionalList(QStringList{lan}) << QStringLiteral("studio.local")
            << OptionalText(lan);
        // With no local name, or an empty one as in the next row, the host falls back to the
        // system name unchanged, and a missing address list yields no IPv4.
        QTest::newRow("no local name: the system name as it is")
            << OptionalText() << QStringLiteral("build-7.example.com") << OptionalList()
            << QStringLiteral("build-7.example.com") << OptionalText();
        QTest::newRow("empty local name: the system name as it is")
            << OptionalText(QString()) << QStringLiteral("build-7") << OptionalList()
            << QStringLiteral("build-7") << OptionalText();
        QTest::newRow("loopback first, then the LAN address")
            << OptionalText(QStringLiteral("studio")) << QString()
            << OptionalList(
                   QStringList{QStringLiteral("127.0.0.1"), lan, QStringLiteral("10.0.0.2")})
            << QStringLiteral("studio.local") << OptionalText(lan);
        // When every address is loopback, or the list is empty as in the next row, ipv4 stays
        // empty rather than falling back to a loopback address.
        QTest::newRow("loopback addresses only")
            << OptionalText(QStringLiteral("studio")) << QString()
            << OptionalList(QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.1.1")})
            << QStringLiteral("studio.local") << OptionalText();
        QTest::newRow("no addresses")
            << OptionalText(QStringLiteral("studio")) << QString() << OptionalList(QStringList{})
            << QStringLiteral("studio.local") << OptionalText();
    }

    void connectionRules() {
        QFETCH(OptionalText, localName);
        QFETCH(QString, systemName);
        QFETCH(OptionalList, addresses);
        QFETCH(QString, host);
        QFETCH(OptionalText, ipv4);
        // The braced list builds the input of from in the order local name, system name,
        // addresses.
        const ServerConnectionInfo info =
            ServerConnectionInfo::from({localName, systemName, addresses});
        QCOMPARE(info.host, host);
        QCOMPARE(info.ipv4, ipv4);
        // Also compares the whole struct, so operator== must take both fields into account.
        QCOMPARE(info, (ServerConnectionInfo{host, ipv4}));
    }

    // sshAddress puts the current user's login name and "@" in front of the host.
    void sshAddressAndThisMachine() {
        const passwd* entry = ::getpwuid(::getuid());
        QVERIFY(entry != nullptr);
        const ServerConnectionInfo info{QStringLiteral("studio.local"), std::nullopt};
        QCOMPARE(info.sshAddress(), QString::fromLocal8Bit(entry->pw_name) + "@studio.local");

        // This machine: the first label of its host name with ".local".
        char name[256] = {};
        // One byte is held back so the buffer stays null-terminated even if gethostname truncates
        // the name.
        QCOMPARE(::gethostname(name, sizeof name - 1), 0);
        // section keeps the text before the first dot, so "build-7.example.com" gives "build-7".
        const QString label = QString::fromUtf8(name).section(u'.', 0, 0);
        const ServerConnectionInfo current = ServerConnectionInfo::current();
        // Mirrors the local-name rule: when the first label is empty, the full host name is used
        // as it is.
        QCOMPARE(current.host, label.isEmpty() ? QString::fromUtf8(name) : label + ".local");
        // The machine may have no non-loopback address, but any address it does report must not be
        // loopback.
        if (current.ipv4) {
            QVERIFY(!current.ipv4->startsWith(QStringLiteral("127.")));
        }
    }

    // Each row gives the data variable (unset, empty or set), the home folder and the expected
    // data folder, with "/work/here" as the current folder.
    void dataFolderRule_data() {
        QTest::addColumn<OptionalText>("variable");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("data");
        const QString cwd = QStringLiteral("/work/here");
        const QString ann = QStringLiteral("/home/ann");
        // Unset falls back to Library/Application Support under home. The next two rows check that
        // a trailing slash on home, or home being "/", gives no double slash.
        QTest::newRow("unset") << OptionalText() << ann
                               << QStringLiteral("/home/ann/Library/Application Support/Quendra");
        QTest::newRow("unset, home with a trailing slash")
            << OptionalText() << QStringLiteral("/home/ann/")
            << QStringLiteral("/home/ann/Library/Application Support/Quendra");
        QTest::newRow("unset, home is the root folder")
            << OptionalText() << QStringLiteral("/")
            << QStringLiteral("/Library/Application Support/Quendra");
        // Trailing slashes are stripped, however many there are, but the rest of the path is kept.
        QTest::newRow("absolute with a trailing slash")
            << OptionalText(QStringLiteral("/srv/quendra/")) << ann
            << QStringLiteral("/srv/quendra");
        QTest::newRow("several trailing slashes") << OptionalText(QStringLiteral("/srv/quendra//"))
                                                  << ann << QStringLiteral("/srv/quendra");
        // A relative value is joined to the current folder without normalising, so dot segments
        // and doubled slashes survive, as the next row shows.
        QTest::newRow("relative") << OptionalText(QStringLiteral("data/q")) << ann
                                  << QStringLiteral("/work/here/data/q");
        QTest::newRow("dot segments and double slashes kept")
            << OptionalText(QStringLiteral("../x/./y//z")) << ann
            << QStringLiteral("/work/here/../x/./y//z");
        // An empty value, unlike an unset one, means the current folder itself.
        QTest::newRow("empty: the current folder") << OptionalText(QString()) << ann << cwd;
        // The root folder is not stripped down to an empty string.
        QTest::newRow("root") << OptionalText(QStringLiteral("/")) << ann << QStringLiteral("/");
    }

    void dataFolderRule() {
        QFETCH(OptionalText, variable);
        QFETCH(QString, home);
        QFETCH(QString, data);
        QCOMPARE(dataFolder(variable, QStringLiteral("/work/here"), home), data);
        // plainPath joined to the root gives "/x", not "//x".
        QCOMPARE(plainPath(QStringLiteral("x"), QStringLiteral("/")), QStringLiteral("/x"));
    }

    // The same rules, read from QUENDRA_MAC_DATA against the process's real current folder. The
    // unset case depends on the HOME that PrivateFolders set.
    void dataFolderFromTheEnvironment() {
        const QString cwd = QDir::currentPath();
        qputenv("QUENDRA_MAC_DATA", "relative/data/");
        QCOMPARE(dataFolderFromEnvironment(), cwd + QStringLiteral("/relative/data"));
        qputenv("QUENDRA_MAC_DATA", "");
        QCOMPARE(dataFolderFromEnvironment(), cwd);
        // Unset last so later tests do not see the variable.
        qunsetenv("QUENDRA_MAC_DATA");
        QCOMPARE(dataFolderFromEnvironment(),
                 folders_->home() + QStringLiteral("/Library/Application Support/Quendra"));
    }

    void commandLines() {
        const QString r = QStringLiteral("/Apps/Quendra Server.app/Contents/Resources");
        const QString d = QStringLiteral("/Users/ann/Quendra");
        // The paths sit under the Resources folder. The spaces in them stay inside single
        // arguments with no quoting, because this is an argument list, not a shell line.
        QCOMPARE(interpreterPath(r), r + QStringLiteral("/runtime/python/bin/python3"));
        QCOMPARE(backupArguments(r, d, QStringLiteral("/Backups/Q.tar.gz")),
                 QStringList({r + QStringLiteral("/server.py"), QStringLiteral("backup"),
                              QStringLiteral("--data"), d, QStringLiteral("--destination"),
                              QStringLiteral("/Backups/Q.tar.gz")}));
    }

    // The name uses the UTC date of the given moment, not its local date.
    void backupFileNameUsesTheUtcDate_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("name");
        QTest::newRow("UTC") << QDateTime(QDate(2025, 3, 7), QTime(12, 0), QTimeZone::utc())
                             << QStringLiteral("Quendra-2025-03-07.tar.gz");
        // 23:30 at UTC-5 is 04:30 UTC, so the name carries the next day.
        QTest::newRow("late evening west of UTC")
            << QDateTime(QDate(2025, 3, 7), QTime(23, 30), QTimeZone(-5 * 3600))
            << QStringLiteral("Quendra-2025-03-08.tar.gz");
        // 03:00 at UTC+9 is 18:00 UTC the day before, which here also crosses into the previous
        // year.
        QTest::newRow("early morning east of UTC")
            << QDateTime(QDate(2025, 1, 1), QTime(3, 0), QTimeZone(9 * 3600))
            << QStringLiteral("Quendra-2024-12-31.tar.gz");
    }

    void backupFileNameUsesTheUtcDate() {
        QFETCH(QDateTime, now);
        QFETCH(QString, name);
        QCOMPARE(defaultBackupFileName(now), name);
    }

    // The whole line is one shell command: cd into payload, then environment assignments, the
    // interpreter and the MCP script. Every path is single-quoted.
    void mcpLine() {
        const QString r = QStringLiteral("/Apps/Quendra Server.app/Contents/Resources");
        // The apostrophe tests quoting: each ' inside a quoted word becomes '\'' (close, escaped
        // quote, reopen), which appears in the C++ literal as '\\''.
        const QString d = QStringLiteral("/Users/ann/it's here");
        QCOMPARE(mcpCommandLine(r, d),
                 QStringLiteral(
                     "cd '/Apps/Quendra Server.app/Contents/Resources/payload' && HF_HUB_OFFLINE=1 "
                     "TRANSFORMERS_OFFLINE=1 PATH='/Apps/Quendra "
                     "Server.app/Contents/Resources/runtime/git/bin:/usr/bin:/bin' "
                     "PYTHONDONTWRITEBYTECODE=1 QUENDRA_STATE_DIR='/Users/ann/it'\\''s here' "
                     "QUENDRA_CONFIG='/Users/ann/it'\\''s here/config.json' "
                     "QUENDRA_ENV_FILE='/Users/ann/it'\\''s here/unused.env' "
                     "HF_HOME='/Users/ann/it'\\''s here/model-cache' '/Apps/Quendra "
                     "Server.app/Contents/Resources/runtime/python/bin/python3' '/Apps/Quendra "
                     "Server.app/Contents/Resources/payload/mcp_server.py'"));
    }

    // A POSIX shell reads every quoted word back unchanged.
    void shellQuotingRoundTrips() {
        // Covers an apostrophe alone and doubled, tab and newline, shell metacharacters, non-ASCII
        // text and the empty string, which must still quote to one empty word.
        const QStringList words{
            QStringLiteral("plain"),     QStringLiteral("it's"),
            QStringLiteral("'"),         QStringLiteral("''x''"),
            QStringLiteral("a b\tc\nd"), QStringLiteral("$HOME `id` \\ \"q\" *"),
            QStringLiteral("ünï ✓"),     QString()};
        for (const QString& word : words) {
            QProcess shell;
            // printf %s prints its argument with nothing added, so the output can be compared
            // exactly.
            shell.start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuoted(word)});
            // conditionWait is the shared timeout from Waits.h.
            QVERIFY(shell.waitForFinished(quendra::test::conditionWait));
            QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), word);
        }
    }

    // errorTextFromChunk decodes process output as UTF-8 and returns the trimmed text. It returns
    // nothing when the result would be empty or the bytes are not valid UTF-8.
    void errorChunks_data() {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<OptionalText>("text");
        // Empty input gives no text, and so does input that trims to nothing, as the next two rows
        // show.
        QTest::newRow("empty") << QByteArray() << OptionalText();
        QTest::newRow("trimmed") << QByteArray("\n  Error: port 58090 taken \r\n")
                                 << OptionalText(QStringLiteral("Error: port 58090 taken"));
        QTest::newRow("white space only") << QByteArray(" \t\n") << OptionalText();
        QTest::newRow("Unicode spaces only")
            << QByteArray("\xc2\xa0\xe2\x80\xa8\n") << OptionalText();
        // One invalid byte rejects the whole chunk instead of being replaced, and the same happens
        // when a multi-byte character is cut off at the end.
        QTest::newRow("invalid byte") << QByteArray("bad \xff here") << OptionalText();
        QTest::newRow("a character split at the end") << QByteArray("caf\xc3") << OptionalText();
        // Trimming removes non-ASCII white space as well as ASCII blanks.
        QTest::newRow("Unicode spaces trimmed")
            << QByteArray("\xc2\xa0 text\xe2\x80\xa8") << OptionalText(QStringLiteral("text"));

        // 2500 characters of two code points each, after a marker: only the
        // last 2000 characters remain, none of them cut in half.
        QByteArray decomposed = "MARKER ";
        // Each pass adds a letter and a combining mark, so 2500 passes give 5000 code points.
        // Keeping 2000 characters keeps 4000 code points and drops the marker.
        for (int i = 0; i < 2500; ++i) {
            decomposed += "e\xcc\x81";
        }
        QString tail;
        for (int i = 0; i < 2000; ++i) {
            tail += QStringLiteral("e\u0301");
        }
        // The expected tail holds 2000 letter-and-mark pairs, so the limit counts whole
        // characters, not UTF-16 code units. Counting code units would keep only 1000 pairs.
        QTest::newRow("last 2000 characters") << decomposed << OptionalText(tail);
        // The cut comes first: trailing white space counts among the 2000.
        QTest::newRow("cut, then trimmed")
            << (QByteArray(2000, 'a') + QByteArray(100, ' ')) << OptionalText(QString(1900, u'a'));
    }

    void errorChunks() {
        QFETCH(QByteArray, chunk);
        QFETCH(OptionalText, text);
        // Two empty optionals compare equal, so the rows with no text check that nothing is
        // returned.
        QCOMPARE(errorTextFromChunk(chunk), text);
    }

    // launchErrorText turns a raw launch error into a message that names the program, or the
    // folder for a chdir failure. The prefix before ": " is replaced by that lead-in.
    void launchErrorTexts() {
        const QString program = QStringLiteral("/Apps/Quendra Server/runtime/python/bin/python3");
        const QString folder = QStringLiteral("/Apps/Quendra Server/payload");
        QCOMPARE(launchErrorText(QStringLiteral("execvp: Permission denied"), program, folder),
                 QStringLiteral("Could not start %1: Permission denied").arg(program));
        QCOMPARE(
            launchErrorText(QStringLiteral("chdir: No such file or directory"), program, folder),
            QStringLiteral("Could not open the folder %1: No such file or directory").arg(folder));
        // Text without a known prefix is kept whole after the program lead-in.
        QCOMPARE(launchErrorText(QStringLiteral("Process failed to start"), program, folder),
                 QStringLiteral("Could not start %1: Process failed to start").arg(program));
    }

    void backupErrorTexts() {
        // Valid text comes back as it is, trailing newline included. Empty input gives an empty
        // string, and text that is not valid UTF-8 gives a fixed fallback message.
        QCOMPARE(backupErrorText("Disk full\n"), QStringLiteral("Disk full\n"));
        QCOMPARE(backupErrorText(""), QString());
        QCOMPARE(backupErrorText("half \xe2\x82"), QStringLiteral("Backup failed"));
    }
};

QTEST_GUILESS_MAIN(ServerRulesTest)
#include "ServerRulesTest.moc"
