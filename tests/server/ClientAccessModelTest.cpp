// The client-access model against a scripted stand-in for the module: the
// command lines and environment, how each reply is judged, and the order of
// a command, its follow-up list and the busy flag.
#include "server/access/ClientAccessModel.h"

#include "AccessTestSupport.h"
#include "ServerTestSupport.h"
#include "core/Paths.h"
#include "tests/support/Waits.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// The exact success text the model shows after a create. The tests compare it word for word, so a
// change to the model's wording must be made here too.
const QString downloaded = QStringLiteral(
    "Client downloaded. Transfer the ZIP privately to the client Mac, unzip, and open the app. "
    "Its one-time enrollment expires in 24 hours.");
// The exact success text after a revoke. The failed-create test also uses it to show that a later
// failure leaves this message in place.
const QString revoked =
    QStringLiteral("Access revoked. Active MCP connections close within a few seconds.");

// Builds one entry of a `list` reply with id, label, state and a fixed numeric expiry. These are
// the four fields the model's rows are read from.
QJsonObject client(const QString& id, const QString& label, const QString& state) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("state"), state},
            {QStringLiteral("expires"), 4102444800.0}};
}

// Reduces rows to their ids in the order the model holds them. Comparisons with it therefore check
// both which clients are present and their order.
QStringList ids(const ClientRows& rows) {
    QStringList found;
    for (const auto& row : rows) {
        found.append(row::id(row));
    }
    return found;
}

} // namespace

// init gives every test function a fresh session, scripted module, platform record and model.
// cleanup takes them down again, model first.
class ClientAccessModelTest : public QObject {
    Q_OBJECT

    Sessions sessions_;
    // Shared with the FakeAccessPlatform that the model owns. The test can still set the save
    // answer and read the recorded requests after handing the platform over.
    std::shared_ptr<AccessPlatformRecord> platform_;
    // Bound to the session's bundle. A reply set before a command decides what that run prints and
    // how it exits.
    std::unique_ptr<AccessStandIn> standIn_;
    // Held in a unique_ptr so outlivesItsWindowUntilTheCommandEnds can release it and let the
    // model delete itself.
    std::unique_ptr<ClientAccessModel> model_;

    // The server model of the session opened in init. Every command runs against it, and its data,
    // resources and payload folders appear in the expected command lines.
    ServerModel& server() { return *sessions_.current().model; }

    // Waits until the model is no longer busy.
    bool settle() {
        // Returns false on timeout, so callers wrap it in QVERIFY. Only busy is watched, and busy
        // covers a command's follow-up list, so settling waits for that list too.
        return QTest::qWaitFor([this] { return !model_->busy(); }, quendra::test::conditionWait);
    }

    // Runs one refresh to its end.
    void refreshed() {
        // The callback is the only sign a refresh has ended, since a refresh never changes busy
        // (judgesTheListReply counts zero busyChanged signals). The QTRY fails the test if the
        // callback never runs.
        bool done = false;
        model_->refresh(server(), [&done] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, quendra::test::conditionWait);
    }

private Q_SLOTS:
    // The shared session setup runs once for all test functions; each function then opens its own
    // session in init.
    void initTestCase() { sessions_.begin(); }

    // The session is opened first because the scripted module attaches to its bundle. The record
    // is made before the model so the test keeps a handle on what the model's platform sees.
    void init() {
        ModelSession& session = sessions_.open();
        standIn_ = std::make_unique<AccessStandIn>(session.bundle);
        platform_ = std::make_shared<AccessPlatformRecord>();
        model_ =
            std::make_unique<ClientAccessModel>(std::make_unique<FakeAccessPlatform>(platform_));
    }

    // The two environment variables set by runsTheModuleAsItExpects are removed so later tests
    // start from the plain system environment. close() verifies the session shut down as expected.
    void cleanup() {
        model_.reset();
        standIn_.reset();
        qunsetenv("PYTHONDONTWRITEBYTECODE");
        qunsetenv("QUENDRA_ACCESS_TEST");
        QVERIFY(sessions_.close());
    }

    // The host default comes from the platform's current connection in AccessPlatformRecord; the
    // label and port defaults are the model's own.
    void startsWithTheTypedDefaults() {
        QCOMPARE(model_->label(), QStringLiteral("My Mac"));
        QCOMPARE(model_->host(), QStringLiteral("studio.local"));
        QCOMPARE(model_->port(), QStringLiteral("22"));
        QVERIFY(model_->clients().empty());
        QVERIFY(!model_->busy());
        QCOMPARE(model_->message(), QString());
        QCOMPARE(model_->error(), std::nullopt);
    }

    // The three command lines, the working folder, the environment and an
    // input that is not the app's own; typed values pass exactly as typed.
    void runsTheModuleAsItExpects() {
        // Set to "0" so the check below proves the model forces "1". The second variable is
        // unrelated to the module and must reach it unchanged.
        qputenv("PYTHONDONTWRITEBYTECODE", "0");
        qputenv("QUENDRA_ACCESS_TEST", "kept as it is");
        const QString output = sessions_.folders().path(QStringLiteral("download.zip"));
        // Without a save answer the dialog counts as cancelled and create never runs; see
        // cancelledSaveDialogChangesNothing.
        platform_->saveAnswer = output;
        // Padding spaces, a port that is not a number, and a label with a leading dash and quotes.
        // The command lines below expect each one unchanged: not trimmed, checked or quoted.
        model_->setHost(QStringLiteral(" studio.local "));
        model_->setPort(QStringLiteral("twenty-two"));
        model_->setLabel(QStringLiteral("-Ann's \"Mac\""));
        model_->download(server());
        QVERIFY(settle());
        model_->revoke(server(), QStringLiteral("ABC"));
        QVERIFY(settle());

        // Read once, after both commands have settled. Each command was followed by its own list,
        // four runs in all.
        const QList<QJsonObject> calls = standIn_->calls();
        QCOMPARE(standIn_->commands(),
                 QStringList({QStringLiteral("create"), QStringLiteral("list"),
                              QStringLiteral("revoke"), QStringLiteral("list")}));
        const QString data = server().data();
        const QString resources = server().resources();
        // Turns the argument array recorded for one run into strings so it can be compared with a
        // QStringList.
        const auto arguments = [&](int call) {
            QStringList list;
            for (const auto& value : calls.at(call).value(u"arguments").toArray()) {
                list.append(value.toString());
            }
            return list;
        };
        // Every run starts the interpreter with -m and the module path, so all three command lines
        // share this prefix.
        const QStringList module{QStringLiteral("-m"),
                                 QStringLiteral("app.services.client_access")};
        // The user comes from loginName(), and the client archive is looked up in the server's
        // resources folder. The output path is exactly what the save dialog answered.
        const QStringList create =
            module + QStringList{QStringLiteral("create"),
                                 QStringLiteral("--data"),
                                 data,
                                 QStringLiteral("--host"),
                                 QStringLiteral(" studio.local "),
                                 QStringLiteral("--user"),
                                 QString::fromStdString(quendra::loginName()),
                                 QStringLiteral("--port"),
                                 QStringLiteral("twenty-two"),
                                 QStringLiteral("--label"),
                                 QStringLiteral("-Ann's \"Mac\""),
                                 QStringLiteral("--app-zip"),
                                 resources + QStringLiteral("/Quendra-Client-Universal.zip"),
                                 QStringLiteral("--output"),
                                 output};
        const QStringList list =
            module + QStringList{QStringLiteral("list"), QStringLiteral("--data"), data};
        const QStringList revoke =
            module + QStringList{QStringLiteral("revoke"), QStringLiteral("--data"), data,
                                 QStringLiteral("--id"), QStringLiteral("ABC")};
        // Runs 0 to 2 are compared here; run 3 is the second list, already named in the command
        // list above.
        QCOMPARE(arguments(0), create);
        QCOMPARE(arguments(1), list);
        QCOMPARE(arguments(2), revoke);

        // Because cleanup unsets the test's variables, the system environment here includes the
        // two set above. The model must pass it on whole, forcing only these two values.
        QProcessEnvironment expected = QProcessEnvironment::systemEnvironment();
        expected.insert(QStringLiteral("PYTHONNOUSERSITE"), QStringLiteral("1"));
        expected.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        // Every run, each list included, must start in the payload folder and read its input from
        // /dev/null.
        for (const QJsonObject& call : calls) {
            QCOMPARE(call.value(u"cwd").toString(), server().payload());
            QCOMPARE(call.value(u"stdin").toString(), QStringLiteral("/dev/null"));
            QCOMPARE(asMap(call.value(u"environment").toObject()), asMap(expected));
        }
        // Asserts that the test process's environment holds this variable. The equal comparison
        // above therefore also shows it reaches the module.
        QVERIFY(asMap(expected).contains(QStringLiteral("QUENDRA_MAC_DATA")));
    }

    // How a list reply is judged. Each row starts from a model that holds
    // one client and the error "before".
    void judgesTheListReply_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<std::optional<QString>>("error");
        // The ids left by the first refresh; a row expecting them shows a rejected reply keeps the
        // rows it had.
        const QStringList kept{QStringLiteral("kept")};
        // The error left by the second refresh. Rows expecting it show that a successful list,
        // even one read as empty, leaves the error as it was.
        const std::optional<QString> before = QStringLiteral("before");

        // Kept in reply order, b before a, not sorted. A revoked client is still listed.
        QTest::newRow("array of objects")
            << listReply(
                   {client(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("pending")),
                    client(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("revoked"))})
            << QStringList({QStringLiteral("b"), QStringLiteral("a")}) << before;
        QTest::newRow("empty array") << listReply({}) << QStringList() << before;
        // Well-formed JSON that is not an array is read as no clients, not as a format error.
        QTest::newRow("object") << QJsonObject{{QStringLiteral("stdout"), QStringLiteral("{}")}}
                                << QStringList() << before;
        QTest::newRow("number") << QJsonObject{{QStringLiteral("stdout"), QStringLiteral("7")}}
                                << QStringList() << before;
        // One non-object entry empties the whole list; the object beside it is not kept either.
        QTest::newRow("array holding a non-object")
            << QJsonObject{{QStringLiteral("stdout"), QStringLiteral("[{\"id\": \"x\"}, 1]")}}
            << QStringList() << before;
        // "parser" is a marker, not the expected text. judgesTheListReply checks such errors for
        // "correct format" instead.
        QTest::newRow("nothing") << QJsonObject{{QStringLiteral("stdout"), QString()}} << kept
                                 << std::optional<QString>(QStringLiteral("parser"));
        QTest::newRow("not JSON") << QJsonObject{{QStringLiteral("stdout"),
                                                  QStringLiteral("Traceback")}}
                                  << kept << std::optional<QString>(QStringLiteral("parser"));
        // On a nonzero exit the printed "[]" is ignored. The error is the whole error output,
        // leading spaces and trailing newline included.
        QTest::newRow("failure keeps its whole error output")
            << QJsonObject{{QStringLiteral("stdout"), QStringLiteral("[]")},
                           {QStringLiteral("stderr"),
                            QStringLiteral("  No access.\nsecond line\n")},
                           {QStringLiteral("exit"), 3}}
            << kept << std::optional<QString>(QStringLiteral("  No access.\nsecond line\n"));
        // The error output is given as raw bytes, and the expected error holds a replacement
        // character. Output that is not valid text is converted, not dropped.
        QTest::newRow("failure with ill-formed output")
            << QJsonObject{{QStringLiteral("stderrHex"), QStringLiteral("6f6bff0a")},
                           {QStringLiteral("exit"), 1}}
            << kept << std::optional<QString>(QStringLiteral("ok\uFFFD\n"));
        // A failure with no error output sets an empty string, not nullopt, so it still reads as
        // an error.
        QTest::newRow("failure without error output") << QJsonObject{{QStringLiteral("exit"), 1}}
                                                      << kept << std::optional<QString>(QString());
    }

    void judgesTheListReply() {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, ids);
        QFETCH(std::optional<QString>, error);

        // The first refresh loads the client "kept".
        standIn_->reply(QStringLiteral("list"),
                        listReply({client(QStringLiteral("kept"), QStringLiteral("K"),
                                          QStringLiteral("pending"))}));
        refreshed();
        QCOMPARE(::ids(model_->clients()), QStringList({QStringLiteral("kept")}));
        // The second refresh fails with "before", leaving the rows as they were and setting the
        // error that the rows of the data table start from.
        standIn_->reply(
            QStringLiteral("list"),
            {{QStringLiteral("stderr"), QStringLiteral("before")}, {QStringLiteral("exit"), 1}});
        refreshed();
        QCOMPARE(model_->error(), std::optional<QString>(QStringLiteral("before")));

        standIn_->reply(QStringLiteral("list"), reply);
        // Made after the setup refreshes, so only the refresh under test is counted.
        QSignalSpy busy(model_.get(), &ClientAccessModel::busyChanged);
        refreshed();
        QCOMPARE(::ids(model_->clients()), ids);
        if (error == std::optional<QString>(QStringLiteral("parser"))) {
            QVERIFY2(model_->error() && model_->error()->contains(QStringLiteral("correct format")),
                     qPrintable(model_->error().value_or(QStringLiteral("none"))));
        } else {
            QCOMPARE(model_->error(), error);
        }
        QCOMPARE(busy.count(), 0);
        // A list never sets the message.
        QCOMPARE(model_->message(), QString());
    }

    // Both pipes are drained while the module runs: one that fills its
    // error output before writing anything else still ends, and its whole
    // error output is the error.
    void drainsBothPipesTogether() {
        // 1024 characters written 3 × 1024 times gives 3 × 1024 × 1024 characters of error output,
        // far more than a pipe usually holds. A model that read one pipe to its end before the
        // other would leave the module blocked and never finish.
        const QString chunk(1024, u'e');
        standIn_->reply(QStringLiteral("list"), {{QStringLiteral("stderr"), chunk},
                                                 {QStringLiteral("stdout"), QString(1024, u'o')},
                                                 {QStringLiteral("repeat"), 3 * 1024},
                                                 {QStringLiteral("exit"), 1}});
        refreshed();
        // value_or turns a missing error into a size mismatch instead of a crash.
        QCOMPARE(model_->error().value_or(QString()).size(), 3 * 1024 * 1024);
    }

    // saveAnswer stays unset, so the save dialog counts as cancelled.
    void cancelledSaveDialogChangesNothing() {
        QSignalSpy changes(model_.get(), &ClientAccessModel::busyChanged);
        model_->download(server());
        // The model asks once, with this proposed file name and dialog title.
        QCOMPARE(platform_->saveRequests,
                 QList<QStringList>({{QStringLiteral("Quendra-Client-Configured.zip"),
                                      QStringLiteral("Download your configured universal Mac "
                                                     "client")}}));
        // Gives any wrongly queued work time to run before the checks that nothing happened.
        QTest::qWait(200);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(model_->error(), std::nullopt);
        QVERIFY(standIn_->calls().isEmpty());
    }

    // A failed create: its error output exactly, busy off, the message as
    // it was, and neither a list nor the file manager follows.
    void failedCreateShowsTheModulesText() {
        // A revoke that succeeds sets the message first, so the failed create can be seen to leave
        // it untouched.
        standIn_->reply(QStringLiteral("revoke"), {});
        model_->revoke(server(), QStringLiteral("x"));
        QVERIFY(settle());
        QCOMPARE(model_->message(), revoked);

        standIn_->reply(QStringLiteral("create"),
                        {{QStringLiteral("stderr"), QStringLiteral("The SSH port must be a whole "
                                                                   "number from 1 to 65535.\n")},
                         {QStringLiteral("exit"), 1}});
        // A save answer is given so the create really runs and fails.
        platform_->saveAnswer = sessions_.folders().path(QStringLiteral("never.zip"));
        // Runs made before this download are left out of the check below.
        const int before = standIn_->calls().size();
        model_->download(server());
        // busy is already true when download returns.
        QVERIFY(model_->busy());
        QVERIFY(settle());
        QCOMPARE(model_->error(), std::optional<QString>(QStringLiteral(
                                      "The SSH port must be a whole number from 1 to 65535.\n")));
        QCOMPARE(model_->message(), revoked);
        // Gives a wrongly started list or file-manager call time to appear.
        QTest::qWait(200);
        QCOMPARE(standIn_->commands().mid(before), QStringList({QStringLiteral("create")}));
        QVERIFY(platform_->shown.isEmpty());
    }

    // A command that changed the clients is followed by exactly one list;
    // busy turns false only once that list has ended, and the list's rows
    // are there by then.
    void successIsFollowedByOneList_data() {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("revoke") << false;
    }

    void successIsFollowedByOneList() {
        QFETCH(bool, download);
        const QString output = sessions_.folders().path(QStringLiteral("configured.zip"));
        platform_->saveAnswer = output;
        // The list prints one client but first waits for the file "release-list". This holds the
        // follow-up list open so the state between command and list can be checked.
        standIn_->reply(QStringLiteral("list"),
                        {{QStringLiteral("stdout"), QStringLiteral("[{\"id\": \"after\"}]")},
                         {QStringLiteral("await"), QStringLiteral("release-list")}});
        QSignalSpy error(model_.get(), &ClientAccessModel::errorChanged);
        if (download) {
            model_->download(server());
        } else {
            model_->revoke(server(), QStringLiteral("c1"));
        }
        QVERIFY(model_->busy());
        // Two runs: the command and its list, which is now waiting.
        QTRY_COMPARE_WITH_TIMEOUT(standIn_->calls().size(), 2, quendra::test::conditionWait);
        QTest::qWait(200);
        // Still busy while only the list is unfinished.
        QVERIFY(model_->busy());
        // The message and the file-manager call come when the command ends, before its list. The
        // rows stay empty until the list answers.
        QCOMPARE(model_->message(), download ? downloaded : revoked);
        QCOMPARE(platform_->shown, download ? QStringList{output} : QStringList{});
        QVERIFY(model_->clients().empty());

        // Creating the file releases the held list.
        standIn_->touch(QStringLiteral("release-list"));
        QVERIFY(settle());
        QCOMPARE(::ids(model_->clients()), QStringList({QStringLiteral("after")}));
        QTest::qWait(200);
        // Exactly two runs: no second list follows.
        QCOMPARE(standIn_->commands().size(), 2);
        QCOMPARE(model_->error(), std::nullopt);
        // errorChanged was never emitted along the way, not merely left at nullopt at the end.
        QCOMPARE(error.count(), 0);
    }

    // A list that fails after a successful command leaves the success
    // message and shows its own error.
    void failedFollowUpListKeepsTheMessage() {
        // Only the follow-up list fails; the revoke itself succeeds.
        standIn_->reply(
            QStringLiteral("list"),
            {{QStringLiteral("stderr"), QStringLiteral("locked")}, {QStringLiteral("exit"), 1}});
        model_->revoke(server(), QStringLiteral("c1"));
        QVERIFY(settle());
        QCOMPARE(model_->message(), revoked);
        QCOMPARE(model_->error(), std::optional<QString>(QStringLiteral("locked")));
    }

    void launchFailureIsTheError() {
        // Without an interpreter the run cannot start at all, and that launch failure must become
        // the error.
        sessions_.current().bundle.removeInterpreter();
        model_->revoke(server(), QStringLiteral("c1"));
        QVERIFY(settle());
        // Said as a person reads it: what could not be started, and why.
        QVERIFY(model_->error());
        QVERIFY2(model_->error()->startsWith(QStringLiteral("Could not start /")) &&
                     model_->error()->endsWith(QStringLiteral(": No such file or directory")),
                 qPrintable(*model_->error()));
        // The message stays empty because the revoke never ran.
        QCOMPARE(model_->message(), QString());
    }

    // A model let go while a command runs stays until the command (and
    // its follow-up list) has ended, then goes.
    void outlivesItsWindowUntilTheCommandEnds() {
        // The revoke waits for the file "go", so the model is let go while it runs.
        standIn_->reply(QStringLiteral("revoke"),
                        {{QStringLiteral("await"), QStringLiteral("go")}});
        // Ownership is given up; from here the model's own deleteWhenDone decides when it goes.
        // The QPointer turns null once it is deleted.
        auto* model = model_.release();
        QPointer<ClientAccessModel> watched(model);
        model->revoke(server(), QStringLiteral("c1"));
        model->deleteWhenDone();
        // The revoke is still held, so the model must still exist.
        QTest::qWait(300);
        QVERIFY(watched);
        standIn_->touch(QStringLiteral("go"));
        // Releasing the revoke lets it and its follow-up list end, after which the model deletes
        // itself.
        QTRY_VERIFY_WITH_TIMEOUT(!watched, quendra::test::conditionWait);
        QCOMPARE(standIn_->commands(),
                 QStringList({QStringLiteral("revoke"), QStringLiteral("list")}));
    }
};

// No QApplication with widgets is needed; the model is tested without any window.
QTEST_GUILESS_MAIN(ClientAccessModelTest)
#include "ClientAccessModelTest.moc"
