// The uninstaller's window on a real X server (tests/support/with-display),
// over a model with a scripted platform and scripted runs: what it shows in
// each state, the tick boxes, the results area, and which quits it refuses.
// With QUENDRA_SCREENSHOTS=<folder> it saves each state's picture there.
#include "uninstaller/window/UninstallWindow.h"

#include "shell/ButtonStyles.h"
#include "shell/Palette.h"
#include "shell/QuitPath.h"
#include "shell/ShellStart.h"
#include "shell/Spinner.h"
#include "tests/support/DesktopPalettes.h"
#include "tests/support/DrawnContrast.h"
#include "tests/support/Waits.h"
#include "tests/support/WindowLook.h"
#include "tests/uninstaller/model/ScriptedUninstall.h"
#include "uninstaller/app/UninstallDelegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::test;

namespace {

// Shown in place of an app path when no app was found for a component.
const QString notFound = QStringLiteral("App not found — saved components can still be removed");

void screenshot(const QWidget& window, const QString& name) {
    const QString folder = qEnvironmentVariable("QUENDRA_SCREENSHOTS");
    if (!folder.isEmpty()) {
        // Pictures only: the screen shows the window once it has drawn it.
        QTest::qWait(100);
        // Grabs from the primary screen by the window's native id.
        QGuiApplication::primaryScreen()
            ->grabWindow(window.winId())
            .save(folder + "/uninstaller-" + name + ".png");
    }
}

// Searches all descendants for the first widget of this type with exactly this text, or returns
// null; with two matches, as the two "Choose App…" buttons have, the first in findChildren's order
// is taken.
template <typename Widget> Widget* withText(const QWidget& window, const QString& text) {
    for (Widget* widget : window.findChildren<Widget*>()) {
        if (widget->text() == text) {
            return widget;
        }
    }
    return nullptr;
}

// The texts of the visible labels, tick boxes and buttons from top to
// bottom (then left to right), as the user reads them.
QStringList shownTexts(const QWidget& window) {
    // Each text with its widget's top-left corner mapped into the window's coordinates.
    std::vector<std::pair<QPoint, QString>> found;
    const auto add = [&](QWidget* widget, const QString& text) {
        // Skips widgets hidden relative to the window and empty texts, such as a label with
        // nothing to show.
        if (widget->isVisibleTo(&window) && !text.isEmpty()) {
            found.emplace_back(widget->mapTo(&window, QPoint(0, 0)), text);
        }
    };
    for (auto* label : window.findChildren<QLabel*>()) {
        add(label, label->text());
    }
    // QAbstractButton covers the tick boxes as well as the push buttons.
    for (auto* button : window.findChildren<QAbstractButton*>()) {
        add(button, button->text());
    }
    // Sorted by y first and then x; std::sort is not stable, so two texts at the same corner may
    // come in either order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.y(), a.first.x()) < std::pair(b.first.y(), b.first.x());
    });
    QStringList texts;
    for (const auto& [place, text] : found) {
        texts.append(text);
    }
    return texts;
}

} // namespace

// Every test builds a real window over a model with a scripted platform; one ScriptedRun serves
// all models and is reset in init.
class UninstallWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    // Points into the platform owned by the last model made.
    ScriptedPlatform* platform_ = nullptr;
    // Must outlive every window and model that use its function.
    ScriptedRun run_;

    // No running apps are scripted, so apps are found only through the options or in
    // ~/Applications.
    std::unique_ptr<UninstallModel> makeModel(const std::vector<std::string>& arguments) {
        auto platform = std::make_unique<ScriptedPlatform>();
        platform_ = platform.get();
        return std::make_unique<UninstallModel>(arguments, std::move(platform), run_.function());
    }

    // A path under the temporary HOME, as the window prints it.
    QString homePath(const QString& relative) const { return home_->path() + "/" + relative; }

private Q_SLOTS:
    // Runs once, before any test.
    void initTestCase() {
        // The quit signals reach the quit path as they do in the app.
        (void)shell::ShellStart::capture(0, nullptr);
    }

    // Runs before each test; here the temporary folder itself is HOME.
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        // Set before any model is made, since the shown data paths are built from it.
        qputenv("HOME", home_->path().toUtf8());
        run_.steps.clear();
        run_.result = {};
        run_.failure.reset();
    }

    void idleShowsEverythingInOrder() {
        // Placed in ~/Applications so the server's app is found and its path is shown.
        const fs::path server = (home_->path() + "/Applications/Quendra Server.app").toStdString();
        makeApp(server, "com.fernwick.quendra.server");
        // The program name comes first, as argv[0].
        const auto model = makeModel({"QuendraUninstaller", "--component", "server"});
        UninstallWindow window(*model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        QCOMPARE(window.windowTitle(), QStringLiteral("Uninstall Quendra"));
        QCOMPARE(window.size(), QSize(760, 760));
        QCOMPARE(window.centralWidget()->minimumSize(), QSize(680, 575));

        // Every visible text in reading order; the client shows the not-found line because no
        // client app exists.
        QCOMPARE(
            shownTexts(window),
            QStringList({
                "Uninstall Quendra",
                "Remove the server, the client, or both from this Mac.",
                "Quendra Server",
                QString::fromStdString(server.string()),
                "Choose App…",
                "Keep server data: memories, databases and settings",
                "Client SSH access will be revoked. External backup files are always kept.",
                "Quendra Client",
                notFound,
                "Choose App…",
                "Keep saved connection profiles and Keychain keys",
                "Quendra's agent entries and connection helpers will be removed. Other agent "
                "settings will be kept and backed up.",
                "Server data: " + homePath("Library/Application Support/Quendra"),
                "Client connections: " + homePath("Library/Application Support/Quendra Client"),
                "Choose the pieces to uninstall. Your data is kept unless you change the "
                "options below.",
                "Cancel",
                "Uninstall…",
                "Nothing is removed until you confirm. macOS Remote Login, user accounts, "
                "unrelated apps and external backups are not changed.",
            }));
        screenshot(window, QStringLiteral("idle"));

        auto* serverBox = withText<QCheckBox>(window, "Quendra Server");
        auto* keepData =
            withText<QCheckBox>(window, "Keep server data: memories, databases and settings");
        auto* clientBox = withText<QCheckBox>(window, "Quendra Client");
        auto* keepConnections =
            withText<QCheckBox>(window, "Keep saved connection profiles and Keychain keys");
        auto* uninstall = withText<QPushButton>(window, "Uninstall…");
        // The server is ticked with its keep option on; the client is unticked, and its keep
        // option is greyed but still ticked.
        QVERIFY(serverBox->isChecked() && keepData->isEnabled() && keepData->isChecked());
        QVERIFY(!clientBox->isChecked() && !keepConnections->isEnabled());
        QVERIFY(keepConnections->isChecked());
        QVERIFY(uninstall->isEnabled());

        // The tick boxes write into the model; a keep option greys out with
        // its component, its tick kept.
        keepData->click();
        // The keep-data tick reaches the model at once.
        QVERIFY(!model->selection().keepServerData);
        serverBox->click();
        QVERIFY(!model->selection().server);
        // keepData reads unticked because it was clicked just above, not because greying clears
        // it.
        QVERIFY(!keepData->isEnabled() && !keepData->isChecked());
        // With nothing ticked, Uninstall is off.
        QVERIFY(!uninstall->isEnabled());
        clientBox->click();
        QVERIFY(model->selection().client && keepConnections->isEnabled());
        QVERIFY(uninstall->isEnabled());
        serverBox->click();
        // Ticking the server again re-enables keepData with its earlier untick kept.
        QVERIFY(keepData->isEnabled() && !keepData->isChecked());

        // An app chosen by hand shows at once; a refusal shows in red.
        const fs::path client = (home_->path() + "/Quendra Client.app").toStdString();
        makeApp(client, "com.fernwick.quendra.client");
        platform_->chosen = client;
        // The first "Choose App…" found is the server's, so offering the client's bundle is
        // refused.
        withText<QPushButton>(window, "Choose App…")->click();
        QCOMPARE(model->error(), std::optional(QStringLiteral("Choose the matching Quendra app: ") +
                                               QString::fromStdString(client.string())));
        // The refusal label is found by its exact text.
        QLabel* error = withText<QLabel>(window, *model->error());
        QVERIFY(error && error->isVisible());
        // Drawn in the palette's failure colour.
        QCOMPARE(error->palette().color(QPalette::WindowText),
                 shell::palette::failure(window.palette()));
        const auto chooseButtons = window.findChildren<QPushButton*>();
        // The client's "Choose App…" is the one lying below the client's tick box; offering the
        // client's bundle there is accepted.
        for (QPushButton* button : chooseButtons) {
            if (button->text() == "Choose App…" &&
                button->mapTo(&window, QPoint()).y() > clientBox->mapTo(&window, QPoint()).y()) {
                button->click();
            }
        }
        // The chosen path replaces the not-found line, and the accepted choice hides the earlier
        // refusal.
        QVERIFY(withText<QLabel>(window, QString::fromStdString(client.string())));
        QVERIFY(!withText<QLabel>(window, notFound));
        QVERIFY(!error->isVisible());
    }

    // Idle and with results: every button has the shared look, the
    // uninstall button its red fill (grey when off), and Tab visits named
    // controls only, each with a name of its own.
    void buttonsShareOneLookAndTabVisitsControlsOnly() {
        // Only the client is ticked, so Uninstall starts on.
        const auto model = makeModel({"QuendraUninstaller", "--component", "client"});
        UninstallWindow window(*model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        // Each helper returns a list of problems; joining them makes an empty string mean none,
        // while a failure prints every problem.
        QCOMPARE(buttonsWithOtherInsets(window).join(u'\n'), QString());
        QCOMPARE(focusStopProblems(window).join(u'\n'), QString());
        QCOMPARE(sharedControlNames(window).join(u'\n'), QString());
        QStringList chooseNames;
        // Walks the tab order: each "Choose App…" must carry an accessible name for its own
        // component, server first.
        for (QWidget* stop : tabStops(window)) {
            if (auto* button = qobject_cast<QPushButton*>(stop);
                button && button->text() == "Choose App…") {
                chooseNames.append(
                    QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name));
            }
        }
        QCOMPARE(chooseNames, QStringList({"Choose Server App…", "Choose Client App…"}));
        auto* uninstall = withText<QPushButton>(window, "Uninstall…");
        const QPalette palette = window.palette();
        // The colour actually painted on the button, compared with the shared destructive fill.
        QCOMPARE(drawnFill(*uninstall), shell::palette::destructiveFill(palette));
        withText<QCheckBox>(window, "Quendra Client")->click();
        QVERIFY(!uninstall->isEnabled());
        // Off, it takes the palette's disabled button colour like any other button.
        QCOMPARE(drawnFill(*uninstall), palette.color(QPalette::Disabled, QPalette::Button));
        // Ticks the client again so Uninstall has something to run.
        withText<QCheckBox>(window, "Quendra Client")->click();

        // Only steps, no warnings or failure.
        run_.result.steps = {"Client app moved to Trash"};
        // The scripted platform confirms by default, so the click starts the run.
        uninstall->click();
        // If the run has not reached its wait yet, the release is kept and the wait returns at
        // once.
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(model->finished(), quendra::test::conditionWait);
        // The results area shows once the run has finished.
        QVERIFY(window.findChild<QScrollArea*>()->isVisible());
        // Tab order is checked again with the results area shown.
        QCOMPARE(focusStopProblems(window).join(u'\n'), QString());
    }

    // In a dark desktop palette the red button keeps white text on red and,
    // turned off, greys out like any other button.
    void inADarkPaletteTheUninstallButtonStillGreysOut() {
        // The application palette is saved, and the scope guard puts it back even when a failing
        // check returns early.
        const QPalette light = QApplication::palette();
        QApplication::setPalette(darkPalette());
        const auto restore = qScopeGuard([&] { QApplication::setPalette(light); });
        const auto model = makeModel({"QuendraUninstaller", "--component", "client"});
        UninstallWindow window(*model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        auto* uninstall = withText<QPushButton>(window, "Uninstall…");
        // In the dark palette the fill comes from that palette's destructive colour.
        QCOMPARE(drawnFill(*uninstall), shell::palette::destructiveFill(darkPalette()));
        screenshot(window, QStringLiteral("idle-dark"));
        withText<QCheckBox>(window, "Quendra Client")->click();
        // Off, it greys out like any other button in the dark palette.
        QCOMPARE(drawnFill(*uninstall), darkPalette().color(QPalette::Disabled, QPalette::Button));
        screenshot(window, QStringLiteral("nothing-chosen-dark"));
    }

    // Every text, the results and the error included, reads at 4.5:1 or
    // more as drawn, in light and dark desktop palettes.
    void everyTextReadsInLightAndDarkPalettes() {
        // The run below ends with steps, a warning and an error, so every kind of text is on
        // screen.
        const auto model = makeModel({"QuendraUninstaller", "--component", "client"});
        UninstallWindow window(*model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        run_.result = {{"Client app moved to Trash"}, {"Could not revoke access on one server."}};
        // Thrown after the outcome is set, so the results and the error show together.
        run_.failure = "Quendra Client did not quit in time.";
        withText<QPushButton>(window, "Uninstall…")->click();
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), quendra::test::conditionWait);
        QVERIFY(window.findChild<QScrollArea*>()->isVisible());
        // Each named palette is applied in turn to the same window.
        for (const auto& [name, palette] : desktopPalettes()) {
            window.setPalette(palette);
            // Lets the palette change take effect before the drawn texts are measured.
            QCoreApplication::processEvents();
            // faintTexts is called again only to build the failure message.
            QVERIFY2(faintTexts(window).isEmpty(), qPrintable(QString::fromLatin1(name) + ":\n" +
                                                              faintTexts(window).join(u'\n')));
            // Spaces in the palette's name become hyphens in the file name.
            screenshot(window,
                       QStringLiteral("texts-") + QString::fromLatin1(name).replace(' ', '-'));
        }
    }

    // The quit path is wired as the app wires it: termination asks the delegate, and the delegate
    // asks the model.
    void aRunRefusesEveryQuitThenShowsItsResults() {
        const auto model = makeModel({"QuendraUninstaller", "--component", "client"});
        UninstallWindow window(*model);
        shell::QuitPath quit;
        UninstallDelegate delegate;
        delegate.setModel(model.get());
        quit.setShouldTerminate([&delegate] { return delegate.shouldTerminate(); });
        // Closing the last window counts as a quit request.
        quit.setQuitsAfterLastWindowClosed(true);
        // Counts quits that actually went through.
        QSignalSpy ending(&quit, &shell::QuitPath::willTerminate);
        // The window's own quit requests go to the same quit path.
        connect(&window, &UninstallWindow::quitRequested, &quit, &shell::QuitPath::requestQuit);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));

        run_.steps = {"Quitting Quendra Client"};
        // 24 steps plus one warning make the 25 result lines checked later.
        for (int step = 1; step <= 24; ++step) {
            run_.result.steps.push_back("Step " + std::to_string(step));
        }
        run_.result.warnings = {"Could not revoke access on one server."};
        withText<QPushButton>(window, "Uninstall…")->click();
        // Once the step is shown, the run is held and the window is in its running state.
        QTRY_COMPARE_WITH_TIMEOUT(model->message(), QStringLiteral("Quitting Quendra Client"),
                                  quendra::test::conditionWait);

        // Running: the boxes and buttons are off and the progress shows.
        auto* progress = window.findChild<shell::Spinner*>();
        QVERIFY(progress->isVisible());
        for (auto* box : window.findChildren<QGroupBox*>()) {
            QVERIFY(!box->isEnabled());
        }
        QVERIFY(!withText<QPushButton>(window, "Cancel")->isEnabled());
        QVERIFY(!withText<QPushButton>(window, "Uninstall…")->isEnabled());
        // Results stay hidden while the run is held.
        QVERIFY(!window.findChild<QScrollArea*>()->isVisible());
        screenshot(window, QStringLiteral("running"));

        // Every quit is refused: the close button, SIGTERM, the quit path.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        // capture in initTestCase routes SIGTERM into the quit path; the wait gives it time to be
        // handled before a direct request is tried too.
        std::raise(SIGTERM);
        QTest::qWait(200);
        quit.requestQuit();
        // None of the three attempts reached willTerminate.
        QCOMPARE(ending.size(), 0);
        QVERIFY(window.isVisible() && model->busy());

        // Lets the run finish with its result.
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(model->finished(), quendra::test::conditionWait);
        QVERIFY(!progress->isVisible());
        // After success the "Close" button is enabled and "Uninstall…" is hidden.
        QCOMPARE(withText<QPushButton>(window, "Close")->isEnabled(), true);
        QVERIFY(!withText<QPushButton>(window, "Uninstall…")->isVisible());
        // After a successful run the groups stay off, unlike after a failure.
        for (auto* box : window.findChildren<QGroupBox*>()) {
            QVERIFY(!box->isEnabled());
        }
        // The steps with their check marks, then the warnings in orange,
        // scrolling within 180 points.
        auto* results = window.findChild<QScrollArea*>();
        QVERIFY(results->isVisible());
        // Polled because the results may still be laid out after finished() turns true.
        QTRY_COMPARE_WITH_TIMEOUT(shownTexts(*results->widget()).size(), 25,
                                  quendra::test::conditionWait);
        // The area stops at 180 high and scrolls the rest.
        QTRY_COMPARE_WITH_TIMEOUT(results->height(), 180, quendra::test::conditionWait);
        QTRY_VERIFY_WITH_TIMEOUT(results->verticalScrollBar()->maximum() > 0,
                                 quendra::test::conditionWait);
        const QStringList lines = shownTexts(*results->widget());
        // Steps carry a check mark; the 24th step is at index 23, with the warning after it.
        QCOMPARE(lines.front(), QStringLiteral("✓ Step 1"));
        QCOMPARE(lines.at(23), QStringLiteral("✓ Step 24"));
        // The warning is drawn in the palette's warning colour.
        QLabel* warning = withText<QLabel>(window, "Could not revoke access on one server.");
        QCOMPARE(warning->palette().color(QPalette::WindowText),
                 shell::palette::warning(window.palette()));
        screenshot(window, QStringLiteral("done"));

        // Allowed again: closing the last window quits. Qt tells that the
        // last window closed only inside the application's own loop.
        QTimer::singleShot(0, &window, &QWidget::close);
        // Ends the loop with 1 if no quit comes in time, so exec cannot hang and a missing quit
        // fails the check for 0.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(quendra::test::conditionWait);
        QCOMPARE(QApplication::exec(), 0);
        // Exactly one willTerminate, from the last window closing.
        QCOMPARE(ending.size(), 1);
    }

    void aFailedRunShowsItsErrorAndCanRunAgain() {
        const auto model = makeModel({"QuendraUninstaller", "--component", "server"});
        UninstallWindow window(*model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        // No steps or warnings, only a failure.
        run_.failure = "Quendra Server did not quit in time.";
        withText<QPushButton>(window, "Uninstall…")->click();
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), quendra::test::conditionWait);
        QLabel* error = withText<QLabel>(window, "Quendra Server did not quit in time.");
        QVERIFY(error && error->isVisible());
        QVERIFY(withText<QLabel>(window, "Uninstall needs attention. Some earlier steps may "
                                         "already be complete; you can safely run it again."));
        // Nothing to list, so the results area stays hidden.
        QVERIFY(!window.findChild<QScrollArea*>()->isVisible());
        // After a failure the groups are on again, so the selection can change before a retry.
        for (auto* box : window.findChildren<QGroupBox*>()) {
            QVERIFY(box->isEnabled());
        }
        QVERIFY(withText<QPushButton>(window, "Uninstall…")->isEnabled());
        // Cancel is on too, unlike while running.
        QVERIFY(withText<QPushButton>(window, "Cancel")->isEnabled());
        screenshot(window, QStringLiteral("needs-attention"));

        // A run that stopped part-way: what it did and the warnings it
        // gathered show above the error, and it can still run again.
        const QString attention = QStringLiteral(
            "Uninstall needs attention. Some earlier steps may already be complete; you can "
            "safely run it again.");
        const QString warning = QStringLiteral(
            "Revoke Office from its server's Clients panel; that server was unavailable or "
            "needs updating.");
        const QString link = QStringLiteral(
            "A symbolic link needs manual review: "
            "/home/ann/.local/share/applications/com.fernwick.quendra.client.desktop");
        // Three steps and one warning come back before the run throws the link error.
        run_.result = {{"Removed Quendra connection from .claude.json",
                        "Client connection helpers moved to Trash", "Client app moved to Trash"},
                       {warning.toStdString()}};
        run_.failure = link.toStdString();
        withText<QPushButton>(window, "Uninstall…")->click();
        run_.release();
        QTRY_VERIFY(!model->busy());
        QVERIFY(window.findChild<QScrollArea*>()->isVisible());
        // Polls until the error label exists and is visible.
        QTRY_VERIFY(withText<QLabel>(window, link) && withText<QLabel>(window, link)->isVisible());
        const QStringList shown = shownTexts(window);
        // Read from the attention sentence on: the three steps with check marks, then the warning,
        // then the error last.
        QCOMPARE(shown.mid(shown.indexOf(attention), 6),
                 QStringList({attention, "✓ Removed Quendra connection from .claude.json",
                              "✓ Client connection helpers moved to Trash",
                              "✓ Client app moved to Trash", warning, link}));
        // The warning in the warning colour, the error in the failure colour.
        QCOMPARE(withText<QLabel>(window, warning)->palette().color(QPalette::WindowText),
                 shell::palette::warning(window.palette()));
        QCOMPARE(withText<QLabel>(window, link)->palette().color(QPalette::WindowText),
                 shell::palette::failure(window.palette()));
        // The groups stay on after a part-way failure as well.
        for (auto* box : window.findChildren<QGroupBox*>()) {
            QVERIFY(box->isEnabled());
        }
        QVERIFY(withText<QPushButton>(window, "Uninstall…")->isEnabled());
        screenshot(window, QStringLiteral("needs-attention-part-way"));

        // A single line still gets an area 100 points high.
        run_.failure.reset();
        run_.result = {{"Moved Quendra Server to Trash"}, {}};
        withText<QPushButton>(window, "Uninstall…")->click();
        run_.release();
        QTRY_VERIFY_WITH_TIMEOUT(model->finished(), quendra::test::conditionWait);
        // Polled because the area's height settles after layout.
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QScrollArea*>()->height(), 100,
                                  quendra::test::conditionWait);
        // A successful run leaves no earlier error label behind.
        QVERIFY(!withText<QLabel>(window, "Quendra Server did not quit in time."));
    }
};

// Runs the tests under a full QApplication, which the widgets and the quit test's
// QApplication::exec need.
QTEST_MAIN(UninstallWindowTest)
#include "UninstallWindowTest.moc"
