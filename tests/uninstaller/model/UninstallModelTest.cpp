// The uninstall model against a scripted platform and scripted runs: what it
// reads from its launch arguments, where it finds the apps, choosing an app,
// the confirmation, and how a run's steps and outcome reach its properties.
#include "uninstaller/model/UninstallModel.h"

#include "tests/support/Waits.h"
#include "tests/uninstaller/model/ScriptedUninstall.h"
#include "uninstaller/model/Confirmation.h"
#include "uninstaller/model/LaunchOptions.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::test;

// Registers the optional string with Qt's meta-type system so it can be a QTest data column and be
// read back with QFETCH, as launchOptions_data and launchOptions do.
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// What the model shows before any run; a test that compares message() with it is checking that
// nothing was started.
const QString initialMessage = QStringLiteral(
    "Choose the pieces to uninstall. Your data is kept unless you change the options below.");
// The message after a failed run; a later run keeps it until its first step report arrives.
const QString attention = QStringLiteral(
    "Uninstall needs attention. Some earlier steps may already be complete; you can safely run it "
    "again.");
// Opens every confirmation's informative text; each extra paragraph is joined to it after a blank
// line ("\n\n").
const QString base = QStringLiteral(
    "Apps, helpers and any data you choose to remove will move to Trash. Unrelated agent settings "
    "and external backups will be kept.");
// Expected whenever the server is ticked, whether or not its data is kept.
const QString serverParagraph =
    QStringLiteral("The selected server will stop, and its client SSH access will be revoked.");
// Expected only when the client is ticked and its connections are not kept.
const QString keychainParagraph = QStringLiteral(
    "Saved Quendra keys will be removed from Keychain. Keychain removal cannot be undone by "
    "restoring files from Trash. Remote revocation will be attempted where supported.");

// Puts a program path inside an app bundle first, where argv[0] would be, then the given
// arguments; for example argv({"--component", "server"}) holds three elements and argv({}) only
// the path.
std::vector<std::string> argv(std::initializer_list<std::string> arguments) {
    std::vector<std::string> all{"/tmp/Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller"};
    all.insert(all.end(), arguments);
    return all;
}

} // namespace

// Each test makes its own models over a fresh ScriptedPlatform, while one ScriptedRun serves every
// model and every test and is reset in init.
class UninstallModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    // The temporary HOME under root_, so the default places the model looks in (~/Applications,
    // Library/Application Support) resolve inside the temporary folder.
    fs::path home_;
    // Points into the platform owned by the last model made; reassigning the model (as
    // theAppSearchTakesTheFirstThatPasses does) frees the old platform, and makeModel repoints
    // this at the new one.
    ScriptedPlatform* platform_ = nullptr;
    // Shared by every model: its function() captures this ScriptedRun, so it has to outlive each
    // model and any run still held on the worker thread.
    ScriptedRun run_;

    // Gives the model a scripted platform that reports the given running apps, plus the shared
    // run; the raw pointer lets a test script the panel's choice and the confirmation after
    // construction.
    std::unique_ptr<UninstallModel>
    makeModel(const std::vector<std::string>& arguments,
              std::map<std::string, std::vector<fs::path>> running = {}) {
        auto platform = std::make_unique<ScriptedPlatform>();
        platform->running = std::move(running);
        platform_ = platform.get();
        return std::make_unique<UninstallModel>(arguments, std::move(platform), run_.function());
    }

    // Where a found app lives in the temporary ~/Applications; any kind other than "server" gives
    // the client's bundle.
    fs::path homeApp(const std::string& kind) {
        return home_ / "Applications" /
               (kind == "server" ? "Quendra Server.app" : "Quendra Client.app");
    }

    // A path under the temporary root but outside HOME, so nothing the model searches by default
    // can find it.
    std::string path(const std::string& name) const {
        return (fs::path(root_->path().toStdString()) / name).string();
    }

private Q_SLOTS:
    // Runs before each test, so apps and folders made by one test never reach the next, and the
    // scripted run starts with no steps, an empty result and no failure.
    void init() {
        root_ = std::make_unique<QTemporaryDir>();
        home_ = fs::path(root_->path().toStdString()) / "home";
        fs::create_directories(home_);
        // Set before any model exists, since the expected default paths are built from home_.
        qputenv("HOME", QByteArray::fromStdString(home_.string()));
        run_.steps.clear();
        run_.result = {};
        run_.failure.reset();
    }

    // Rows for launch::option: the value is the element after the first exact match of the option;
    // anything else gives none.
    void launchOptions_data() {
        QTest::addColumn<std::vector<std::string>>("arguments");
        QTest::addColumn<std::optional<std::string>>("expected");
        // The expected result when there is no value.
        const std::optional<std::string> none;
        QTest::newRow("absent") << argv({"--other", "x"}) << none;
        QTest::newRow("value") << argv({"--component", "server"})
                               << std::optional<std::string>("server");
        QTest::newRow("last") << argv({"--component"}) << none;
        QTest::newRow("first occurrence counts")
            << argv({"--component", "client", "--component", "server"})
            << std::optional<std::string>("client");
        QTest::newRow("the next element, even an option")
            << argv({"--component", "--server-app", "/A.app"})
            << std::optional<std::string>("--server-app");
        QTest::newRow("joined with = is not the option") << argv({"--component=server"}) << none;
        QTest::newRow("case counts") << argv({"--Component", "server"}) << none;
    }

    void launchOptions() {
        QFETCH(std::vector<std::string>, arguments);
        QFETCH(std::optional<std::string>, expected);
        // Only the option's lookup is tested here, independent of the model.
        QCOMPARE(launch::option(arguments, "--component"), expected);
    }

    // Which components start ticked for each form of --component, with both apps and the client
    // store present.
    void theComponentArgumentDecidesTheTicks_data() {
        QTest::addColumn<std::vector<std::string>>("arguments");
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("client");
        // Both apps are installed and the client store exists throughout.
        QTest::newRow("server") << argv({"--component", "server"}) << true << false;
        QTest::newRow("client") << argv({"--component", "client"}) << false << true;
        // An unknown word ticks neither component, while a missing value or no option falls back
        // to ticking what is found.
        QTest::newRow("another word") << argv({"--component", "both"}) << false << false;
        QTest::newRow("last: what is found") << argv({"--component"}) << true << true;
        QTest::newRow("none: what is found") << argv({}) << true << true;
    }

    void theComponentArgumentDecidesTheTicks() {
        QFETCH(std::vector<std::string>, arguments);
        QFETCH(bool, server);
        QFETCH(bool, client);
        // The identifiers written into Info.plist are what the model checks an app bundle against.
        makeApp(homeApp("server"), "com.fernwick.quendra.server");
        makeApp(homeApp("client"), "com.fernwick.quendra.client");
        // The client's data folder is created as well, so the client counts as found through its
        // data too.
        fs::create_directories(home_ / "Library/Application Support/Quendra Client");
        const auto model = makeModel(arguments);
        const UninstallSelection& selection = model->selection();
        QCOMPARE(selection.server, server);
        QCOMPARE(selection.client, client);
        // The apps found stay whatever is ticked, and the keep options are on.
        QCOMPARE(selection.serverApp, std::optional(homeApp("server")));
        QCOMPARE(selection.clientApp, std::optional(homeApp("client")));
        QVERIFY(selection.keepServerData && selection.keepClientConnections);
        // Straight after construction no run is busy or finished, and no error, details or
        // warnings are shown.
        QVERIFY(!model->busy() && !model->finished());
        QCOMPARE(model->message(), initialMessage);
        QVERIFY(!model->error() && model->details().isEmpty() && model->warnings().isEmpty());
    }

    void withoutAComponentTheFoldersCountToo() {
        {
            // With an empty HOME nothing is found or ticked, yet the default server data folder is
            // still reported under HOME.
            const auto model = makeModel(argv({}));
            QVERIFY(!model->selection().server && !model->selection().client);
            QVERIFY(!model->selection().serverApp && !model->selection().clientApp);
            QCOMPARE(model->layout().serverData, home_ / "Library/Application Support/Quendra");
        }
        // A custom data folder that exists ticks the server without its app;
        // a relative one counts from the current folder.
        fs::create_directories(path("custom data"));
        // The current folder belongs to the whole process, so it is put back right after
        // construction, before any check can return early and leave later tests in root_.
        const fs::path current = fs::current_path();
        fs::current_path(root_->path().toStdString());
        const auto model = makeModel(argv({"--server-data", "custom data"}));
        fs::current_path(current);
        // "custom data" resolved against root_, the current folder at construction.
        QCOMPARE(model->layout().serverData, fs::path(path("custom data")));
        QVERIFY(model->selection().server);
        QVERIFY(!model->selection().client);
        // The client's data folder keeps its default under HOME.
        QCOMPARE(model->layout().clientData(),
                 home_ / "Library/Application Support/Quendra Client");

        // As the last argument it changes nothing.
        const auto last = makeModel(argv({"--server-data"}));
        QCOMPARE(last->layout().serverData, home_ / "Library/Application Support/Quendra");
    }

    // Search order: a given app whose identifier matches, then the running apps in the order
    // reported, then the one in ~/Applications.
    void theAppSearchTakesTheFirstThatPasses() {
        const fs::path given = path("given/Quendra Client.app");
        const fs::path runningWrong = path("running/wrong/Quendra Client.app");
        const fs::path runningFirst = path("running/first/Quendra Client.app");
        const fs::path runningSecond = path("running/second/Quendra Client.app");
        // Named like the client but carrying the server's identifier, so it fails the client's
        // check.
        makeApp(given, "com.fernwick.quendra.server");
        // Listed first among the running clients but with another identifier, so it is skipped.
        makeApp(runningWrong, "com.example.other");
        makeApp(runningFirst, "com.fernwick.quendra.client");
        makeApp(runningSecond, "com.fernwick.quendra.client");
        makeApp(homeApp("client"), "com.fernwick.quendra.client");
        makeApp(path("server/Quendra Server.app"), "com.fernwick.quendra.server");
        // Keyed by the client's identifier, with its paths in the order the platform reports them.
        const std::map<std::string, std::vector<fs::path>> running{
            {"com.fernwick.quendra.client", {runningWrong, runningFirst, runningSecond}}};

        // A given app that fails the check is passed over in silence.
        auto model = makeModel(argv({"--client-app", given.string()}), running);
        // runningWrong fails, so the first running app that passes wins over the second.
        QCOMPARE(model->selection().clientApp, std::optional(runningFirst));
        QVERIFY(!model->error());

        // Nothing running: the one in ~/Applications.
        model = makeModel(argv({"--client-app", given.string()}));
        // A new model with nothing running: the given app still fails, so the search reaches
        // ~/Applications.
        QCOMPARE(model->selection().clientApp, std::optional(homeApp("client")));

        // A valid given app comes before everything else, and each
        // component reads its own option.
        model = makeModel(
            argv({"--component", "server", "--server-app", path("server/Quendra Server.app"),
                  "--client-app", runningSecond.string()}),
            running);
        // The server takes its own option's app, and the client takes runningSecond from its
        // option although runningFirst is running and the client is not ticked.
        QCOMPARE(model->selection().serverApp,
                 std::optional(fs::path(path("server/Quendra Server.app"))));
        QCOMPARE(model->selection().clientApp, std::optional(runningSecond));
        QVERIFY(model->selection().server && !model->selection().client);
    }

    // Only the client is ticked, and no server app exists under HOME, so the server has neither
    // tick nor app.
    void choosingAnApp() {
        const auto model = makeModel(argv({"--component", "client"}));
        // Counts only accepted choices.
        QSignalSpy selections(model.get(), &UninstallModel::selectionChanged);
        const fs::path server = path("Quendra Server.app");
        const fs::path client = path("Quendra Client.app");
        makeApp(server, "com.fernwick.quendra.server");
        makeApp(client, "com.fernwick.quendra.client");

        // The client's app offered for the server: its refusal, nothing else.
        platform_->chosen = client;
        // The model asks the platform's panel for a bundle and checks its identifier against the
        // requested component.
        model->chooseApp(QStringLiteral("server"));
        QCOMPARE(model->error(), std::optional(QStringLiteral("Choose the matching Quendra app: ") +
                                               QString::fromStdString(client.string())));
        // A refused bundle leaves the selection untouched and emits no selectionChanged.
        QVERIFY(!model->selection().server && !model->selection().serverApp);
        QCOMPARE(selections.size(), 0);

        // A cancelled panel changes nothing, the error included.
        platform_->chosen.reset();
        // A panel that returns nothing leaves the earlier refusal in place.
        model->chooseApp(QStringLiteral("server"));
        QVERIFY(model->error());

        platform_->chosen = server;
        // A matching bundle sets the app, ticks the server, clears the error and emits
        // selectionChanged once.
        model->chooseApp(QStringLiteral("server"));
        QCOMPARE(model->selection().serverApp, std::optional(server));
        QVERIFY(model->selection().server);
        // The client's tick survives choosing the server's app.
        QVERIFY(model->selection().client);
        QVERIFY(!model->error());
        QCOMPARE(selections.size(), 1);
    }

    // Expected informative texts for each mix of ticks and the keep-connections option.
    void theConfirmationNamesWhatGoes_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("client");
        QTest::addColumn<bool>("keepConnections");
        QTest::addColumn<QString>("text");
        QTest::newRow("server and client, connections kept")
            << true << true << true << base + "\n\n" + serverParagraph;
        QTest::newRow("client, connections go")
            << false << true << false << base + "\n\n" + keychainParagraph;
        // Client only with connections kept adds no paragraph, so the text is base alone.
        QTest::newRow("client, connections kept") << false << true << true << base;
        QTest::newRow("both, connections go")
            << true << true << false
            << base + "\n\n" + serverParagraph + "\n\n" + keychainParagraph;
    }

    // confirmationAlert is built from a selection alone, so no model is needed.
    void theConfirmationNamesWhatGoes() {
        QFETCH(bool, server);
        QFETCH(bool, client);
        QFETCH(bool, keepConnections);
        QFETCH(QString, text);
        UninstallSelection selection;
        selection.server = server;
        selection.client = client;
        selection.keepClientConnections = keepConnections;
        // Keeping the server data does not change the server paragraph.
        selection.keepServerData = false;
        // The message, confirm and cancel texts are expected to be the same for every row.
        const UninstallAlert alert = confirmationAlert(selection);
        QCOMPARE(alert.message, QStringLiteral("Uninstall the selected Quendra components?"));
        QCOMPARE(alert.informative, text);
        QCOMPARE(alert.confirm, QStringLiteral("Uninstall"));
        QCOMPARE(alert.cancel, QStringLiteral("Cancel"));
    }

    // Only the server is ticked, so the alert should carry base plus the server paragraph.
    void aCancelledConfirmationChangesNothing() {
        const auto model = makeModel(argv({"--component", "server"}));
        // Makes the scripted confirm answer no.
        platform_->confirms = false;
        QSignalSpy busy(model.get(), &UninstallModel::busyChanged);
        model->begin();
        // Exactly one alert was shown, and it is the one recorded by the scripted platform.
        QCOMPARE(platform_->alerts.size(), 1U);
        QCOMPARE(platform_->alerts.front().informative, base + "\n\n" + serverParagraph);
        // Gives a run started on another thread time to mark itself started before checking that
        // none did.
        QTest::qWait(50);
        QVERIFY(!run_.started());
        // busyChanged never fired, and the message is still the initial one.
        QCOMPARE(busy.size(), 0);
        QCOMPARE(model->message(), initialMessage);
    }

    // Two steps are reported and then the run is held until released, so the test can inspect the
    // model mid-run.
    void aRunReportsItsStepsAndEndsDone() {
        const auto model = makeModel(argv({"--component", "client"}));
        // Reported through progress before the run blocks on its release.
        run_.steps = {"Quitting Quendra Client", "Moving Quendra Client to Trash"};
        // The first list becomes details() and the second warnings() once the run ends.
        run_.result = {{"Quit Quendra Client", "Moved Quendra Client to Trash"},
                       {"Could not revoke access on one server."}};
        // The spies count only emissions after they are made, so the model's state at construction
        // is not counted.
        QSignalSpy busy(model.get(), &UninstallModel::busyChanged);
        QSignalSpy messages(model.get(), &UninstallModel::messageChanged);

        model->begin();
        // begin returns at once; the run goes on on its own thread.
        QVERIFY(model->busy());
        // Polls until the run has copied its arguments on the worker thread.
        QTRY_VERIFY_WITH_TIMEOUT(run_.started(), quendra::test::conditionWait);
        // Recorded inside the run, comparing its thread with the application's thread.
        QVERIFY(!run_.ranOnMainThread());
        // Later edits do not reach the running copy.
        UninstallSelection edited = model->selection();
        // Ticking the server after begin must not change what the held run received.
        edited.server = true;
        model->setSelection(edited);
        // run_.selection() is the copy stored when the run started, so its server stays unticked.
        QVERIFY(!run_.selection().server);
        // Both steps were reported before the run blocked; once delivered, the message shows the
        // last one.
        QTRY_COMPARE_WITH_TIMEOUT(model->message(),
                                  QStringLiteral("Moving Quendra Client to Trash"),
                                  quendra::test::conditionWait);
        // Nothing is listed until the run's outcome arrives.
        QVERIFY(model->busy() && model->details().isEmpty());

        // Lets the run copy result into its outcome and return.
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), quendra::test::conditionWait);
        QVERIFY(model->finished());
        QCOMPARE(model->message(),
                 QStringLiteral("Local uninstall complete. Review the notes below."));
        QCOMPARE(model->details(),
                 QStringList({"Quit Quendra Client", "Moved Quendra Client to Trash"}));
        QCOMPARE(model->warnings(), QStringList({"Could not revoke access on one server."}));
        // busy went on at begin and off at the end: two changes.
        QCOMPARE(busy.size(), 2);
        // Counted since the spy was made: three message changes across the two steps and the end.
        QCOMPARE(messages.size(), 3);

        // A step report that arrives after the outcome is dropped.
        run_.progress()("late step");
        // Gives a late report queued to the main thread time to be handled before checking it was
        // dropped.
        QTest::qWait(50);
        QCOMPARE(model->message(),
                 QStringLiteral("Local uninstall complete. Review the notes below."));
    }

    // A result without warnings ends with the short sentence rather than the one pointing to
    // notes.
    void aRunWithoutWarningsIsComplete() {
        const auto model = makeModel(argv({"--component", "server"}));
        // One step and no warnings.
        run_.result = {{"Moved Quendra Server to Trash"}, {}};
        model->begin();
        // Release may come before the run reaches its wait; released_ stays true, so the wait
        // returns at once.
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(model->finished(), quendra::test::conditionWait);
        QCOMPARE(model->message(), QStringLiteral("Uninstall complete."));
        QVERIFY(model->warnings().isEmpty());
    }

    void aFailedRunNeedsAttentionAndCanRunAgain() {
        const auto model = makeModel(argv({"--component", "server"}));
        run_.steps = {"Stopping Quendra Server"};
        // The run assigns its outcome and then throws ClientError with this text.
        run_.failure = "Quendra Server did not quit in time.";
        model->begin();
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), quendra::test::conditionWait);
        // The error property carries the thrown message unchanged.
        QCOMPARE(model->error(),
                 std::optional(QStringLiteral("Quendra Server did not quit in time.")));
        QCOMPARE(model->message(), attention);
        // The first failed run's result is empty, so nothing is listed and the run does not count
        // as finished.
        QVERIFY(model->details().isEmpty() && model->warnings().isEmpty());
        QVERIFY(!model->finished());

        // What a failed run did and warned about before it stopped stays in
        // view with the error.
        run_.steps = {};
        // This time the run hands back a step and a warning before throwing.
        run_.result = {{"Client app moved to Trash"},
                       {"Revoke Office from its server's Clients panel; that server was "
                        "unavailable or needs updating."}};
        run_.failure = "A symbolic link needs manual review: /home/ann/.local/share/applications";
        model->begin();
        run_.release();
        // Uses QTRY_VERIFY's default timeout.
        QTRY_VERIFY(!model->busy());
        // The error is the second failure's text, replacing the first.
        QCOMPARE(model->error(), std::optional(QString::fromStdString(*run_.failure)));
        QCOMPARE(model->message(), attention);
        QCOMPARE(model->details(), QStringList({"Client app moved to Trash"}));
        QCOMPARE(model->warnings(),
                 QStringList({"Revoke Office from its server's Clients panel; that server was "
                              "unavailable or needs updating."}));
        QVERIFY(!model->finished());

        // A second run clears the error and the results at once; the
        // attention sentence stays until its first step.
        run_.failure.reset();
        run_.result = {{"Moved Quendra Server to Trash"}, {}};
        model->begin();
        // Checked before release: begin itself sets busy and clears the error and both lists.
        QVERIFY(model->busy());
        QVERIFY(!model->error());
        QVERIFY(model->details().isEmpty() && model->warnings().isEmpty());
        // No steps are reported this time, so the attention sentence is not replaced while the run
        // is held.
        QCOMPARE(model->message(), attention);
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(model->finished(), quendra::test::conditionWait);
        // The successful run leaves no error behind.
        QVERIFY(!model->error());
    }
};

// Runs the tests under a QCoreApplication: the model needs no widgets, but the event loop still
// delivers the worker's reports.
QTEST_GUILESS_MAIN(UninstallModelTest)
#include "UninstallModelTest.moc"
