// The dashboard against the stand-in server: what it shows and enables in
// each state of the server, its actions, the two menus and the answer to a
// termination request.
#include "ServerTestSupport.h"
#include "WindowTestSupport.h"
#include "core/Paths.h"
#include "server/window/Appearance.h"
#include "server/window/ServerDashboard.h"
#include "server/window/ServerMenus.h"
#include "server/window/ServerTermination.h"
#include "server/window/StatusDot.h"
#include "tests/support/DesktopPalettes.h"
#include "tests/support/DrawnContrast.h"
#include "tests/support/Waits.h"
#include "tests/support/WindowLook.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// The longest error the dashboard shows: 2000 characters of a Workspace
// that failed to start, its cause on the last line.
QString longestError() {
    // The cause comes last so that the dashboard can be checked to show the end of the text.
    const QString cause =
        QStringLiteral("Workspace: cannot listen on 127.0.0.1:58090: Address already in use");
    QStringList lines;
    // Runs 1 to 19 give 19 lines joined by 18 newlines; the filler is appended to the last of
    // them, and one more newline before the cause brings the count to the 19 that the test checks.
    for (int line = 1; line < 20; ++line) {
        lines.append(
            QStringLiteral("Workspace: serving http://127.0.0.1:58090 (run %1)").arg(line));
    }
    QString text = lines.join(u'\n');
    // Filled up to 2000 characters with words that wrap like any text.
    QString filler(2000 - text.size() - cause.size() - 1, u'.');
    // Every odd index becomes a space, so the filler reads ". . . ." and wraps like words; its
    // length, 2000 minus the text, the cause and one newline, brings the total to exactly 2000.
    for (qsizetype space = 1; space < filler.size(); space += 2) {
        filler[space] = u' ';
    }
    text.append(filler).append(u'\n').append(cause);
    return text;
}

} // namespace

class DashboardTest : public QObject {
    Q_OBJECT

    Sessions sessions_;
    // Remade in init for each test, and again for each palette in the contrast test.
    std::unique_ptr<ServerDashboard> dashboard_;
    // Names of the dashboard callbacks in the order they were called.
    QStringList asked_;

    ServerModel& model() { return *sessions_.current().model; }
    FakeBundle& bundle() { return sessions_.current().bundle; }

    // Finds a child by object name after pending events have been handled; a missing name aborts
    // the whole run with qFatal instead of failing a single check.
    template <typename T = QWidget> T* part(const QString& name) {
        // The dashboard shows a change once the model has made all of it.
        QCoreApplication::processEvents();
        T* found = dashboard_->findChild<T*>(name);
        if (found == nullptr) {
            qFatal("no %s", qPrintable(name));
        }
        return found;
    }
    QPushButton* button(const QString& name) { return part<QPushButton>(name); }
    QString text(const QString& name) { return part<QLabel>(name)->text(); }
    // Visible relative to the dashboard, which does not depend on whether the dashboard window
    // itself is mapped.
    bool shown(const QString& name) { return part(name)->isVisibleTo(dashboard_.get()); }
    QColor dot() { return part<StatusDot>(QStringLiteral("statusDot"))->colour(); }
    // The colour a label draws its text in, taken from its palette's WindowText.
    QColor colourOf(const QString& name) {
        return part<QLabel>(name)->palette().color(QPalette::WindowText);
    }

    // The labels, buttons and service cards drawn smaller than they ask to
    // be (a wrapped label: shorter than its text at its width) or cut by
    // the window's sides.
    QStringList squeezedParts() {
        // Pending events are handled first, so the layout reflects the last resize.
        QCoreApplication::processEvents();
        QStringList squeezed;
        for (QWidget* widget : dashboard_->findChildren<QWidget*>()) {
            // Hidden parts are skipped, since their geometry is not drawn.
            if (!widget->isVisibleTo(dashboard_.get())) {
                continue;
            }
            auto* label = qobject_cast<QLabel*>(widget);
            QSize needed;
            // A wrapped label needs at least its minimum width and the height its text takes at
            // its current width, so a label that is wide enough but too short still counts as
            // squeezed.
            if (label != nullptr && label->wordWrap()) {
                needed = {label->minimumSizeHint().width(), label->heightForWidth(label->width())};
            } else if (label != nullptr || qobject_cast<QPushButton*>(widget) != nullptr) {
                needed = widget->sizeHint();
            } else if (widget->objectName().startsWith(QLatin1String("service-"))) {
                needed = widget->minimumSizeHint();
            } else {
                continue;
            }
            // The widget's rectangle in dashboard coordinates; QRect::right() is left plus width
            // minus one, so a value at or past the dashboard's width means the widget runs past
            // its right edge.
            const QRect place(widget->mapTo(dashboard_.get(), QPoint()), widget->size());
            if (widget->width() < needed.width() || widget->height() < needed.height() ||
                place.left() < 0 || place.right() >= dashboard_->width()) {
                // Each entry reads like 120x14, needs 150x14: state-postgres "Running", with the
                // accessible name cut to 40 characters.
                squeezed.append(QStringLiteral("%1x%2, needs %3x%4: %5 \"%6\"")
                                    .arg(widget->width())
                                    .arg(widget->height())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(widget->objectName(), accessibleName(widget).left(40)));
            }
        }
        return squeezed;
    }

    // Clicks Start Server and waits until the stand-in takes commands.
    void startServer() {
        button(QStringLiteral("startStop"))->click();
        QVERIFY(model().active());
        QVERIFY(bundle().waitForFile(QStringLiteral("launch.json")));
    }

    void runAll(const QString& message = QStringLiteral("All services running")) {
        // Sends one status line with every service Running, then waits until the model reports
        // running.
        bundle().send({writeOut(statusLine(message, allServices(QStringLiteral("Running"))))});
        QTRY_VERIFY_WITH_TIMEOUT(model().running(), quendra::test::conditionWait);
    }

private Q_SLOTS:
    // The session machinery is set up once here; each test then opens its own session in init.
    void initTestCase() { sessions_.begin(); }

    void init() {
        sessions_.open();
        asked_.clear();
        // Each callback appends its own name, so asked_ records which action the dashboard called
        // and in what order.
        dashboard_ = std::make_unique<ServerDashboard>(
            model(), noSymbol,
            DashboardActions{[this] { asked_.append(QStringLiteral("workspace")); },
                             [this] { asked_.append(QStringLiteral("clients")); },
                             [this] {
                                 asked_.append(QStringLiteral("uninstall"));
                             }});
        dashboard_->show();
    }

    void cleanup() {
        dashboard_.reset();
        qunsetenv("FAKE_BACKUP");
        QVERIFY2(sessions_.close(), "a stand-in process outlived its test");
    }

    // Stopped, starting, running with every service, a service down, and
    // stopped again: the status line, the grid and the first row.
    void followsTheServerThroughItsStates() {
        // Grey is the secondary colour that the dashboard uses for stopped states and the idle
        // dot.
        const QColor grey = appearance::secondary(*dashboard_);
        QCOMPARE(text(QStringLiteral("message")),
                 QStringLiteral("Ready to start your local server"));
        QCOMPARE(dot(), grey);
        QVERIFY(!shown(QStringLiteral("busyIndicator")));
        // Every service in the model's fixed order has a row that starts as Stopped in grey.
        for (const QString& key : ServerModel::serviceOrder()) {
            QCOMPARE(text(QStringLiteral("state-") + key), QStringLiteral("Stopped"));
            QCOMPARE(colourOf(QStringLiteral("state-") + key), grey);
        }
        QCOMPARE(button(QStringLiteral("startStop"))->text(), QStringLiteral("Start Server"));
        QVERIFY(button(QStringLiteral("startStop"))->isEnabled());
        QVERIFY(!button(QStringLiteral("openWorkspace"))->isEnabled());
        QVERIFY(!button(QStringLiteral("copyMCP"))->isEnabled());
        QVERIFY(button(QStringLiteral("logs"))->isEnabled());
        QVERIFY(!shown(QStringLiteral("error")));

        startServer();
        QCOMPARE(text(QStringLiteral("message")), QStringLiteral("Starting your local server…"));
        QCOMPARE(button(QStringLiteral("startStop"))->text(), QStringLiteral("Stop Server"));
        // While starting, the button already reads Stop Server but stays disabled until the start
        // settles.
        QVERIFY(!button(QStringLiteral("startStop"))->isEnabled());
        QCOMPARE(dot(), appearance::orange());
        QVERIFY(shown(QStringLiteral("busyIndicator")));
        QVERIFY(!button(QStringLiteral("openWorkspace"))->isEnabled());
        QVERIFY(!button(QStringLiteral("copyMCP"))->isEnabled());
        QVERIFY(!button(QStringLiteral("backUp"))->isEnabled());

        // Six running and the watcher without a state yet: still starting.
        ServiceStates six = allServices(QStringLiteral("Running"));
        six.remove(QStringLiteral("watcher"));
        // A service name outside the known list is added too; it does not make the start complete,
        // so the dot stays orange.
        six.insert(QStringLiteral("extra"), QStringLiteral("Running"));
        bundle().send({writeOut(statusLine(QStringLiteral("Almost there"), six))});
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("message")), QStringLiteral("Almost there"),
                                  quendra::test::conditionWait);
        QCOMPARE(text(QStringLiteral("state-postgres")), QStringLiteral("Running"));
        QCOMPARE(colourOf(QStringLiteral("state-postgres")), appearance::green());
        // A service missing from the status line shows as Stopped.
        QCOMPARE(text(QStringLiteral("state-watcher")), QStringLiteral("Stopped"));
        QCOMPARE(colourOf(QStringLiteral("state-watcher")), grey);
        QCOMPARE(dot(), appearance::orange());

        runAll();
        QCOMPARE(dot(), appearance::green());
        QVERIFY(!shown(QStringLiteral("busyIndicator")));
        QVERIFY(button(QStringLiteral("startStop"))->isEnabled());
        QVERIFY(button(QStringLiteral("openWorkspace"))->isEnabled());
        QVERIFY(button(QStringLiteral("copyMCP"))->isEnabled());
        QVERIFY(!button(QStringLiteral("backUp"))->isEnabled());

        ServiceStates down = allServices(QStringLiteral("Running"));
        // A single service that is not Running ends the running state; the dot turns grey, not
        // orange, since nothing is starting.
        down.insert(QStringLiteral("qdrant"), QStringLiteral("Restarting"));
        bundle().send({writeOut(statusLine(QStringLiteral("Qdrant restarting"), down))});
        QTRY_VERIFY_WITH_TIMEOUT(!model().running(), quendra::test::conditionWait);
        QCOMPARE(text(QStringLiteral("state-qdrant")), QStringLiteral("Restarting"));
        QCOMPARE(dot(), grey);
        QVERIFY(button(QStringLiteral("startStop"))->isEnabled());
        QVERIFY(!button(QStringLiteral("openWorkspace"))->isEnabled());

        // The stand-in ends only once the test has seen the stop under way.
        bundle().send(
            {onTerm({touch(QStringLiteral("term-seen"))}), touch(QStringLiteral("armed"))});
        QVERIFY(bundle().waitForFile(QStringLiteral("armed")));
        button(QStringLiteral("startStop"))->click();
        QVERIFY(bundle().waitForFile(QStringLiteral("term-seen")));
        QCOMPARE(text(QStringLiteral("message")),
                 QStringLiteral("Stopping services and saving databases…"));
        QVERIFY(!button(QStringLiteral("startStop"))->isEnabled());
        QCOMPARE(dot(), appearance::orange());
        bundle().send({exitWith(0)});
        QTRY_VERIFY_WITH_TIMEOUT(!model().active(), quendra::test::conditionWait);
        QCOMPARE(text(QStringLiteral("message")),
                 QStringLiteral("Server stopped. Your memories are saved."));
        QCOMPARE(button(QStringLiteral("startStop"))->text(), QStringLiteral("Start Server"));
        QVERIFY(button(QStringLiteral("startStop"))->isEnabled());
    }

    // Back Up… needs a stopped server, nothing busy and config.json; the
    // file is looked for again on a change of the model, when the window
    // shows and every refresh interval.
    // A service that fails while the server starts ends the start: the
    // spinner stops and Stop Server ends the services that did come up.
    void aFailedStartCanBeStopped() {
        startServer();
        ServiceStates six = allServices(QStringLiteral("Running"));
        // The dashboard service fails while the other services are running.
        six.insert(QStringLiteral("dashboard"), QStringLiteral("Failed"));
        bundle().send({writeOut(statusLine(QStringLiteral("Workspace stopped"), six))});
        // A longer wait than conditionWait, allowing the failed start to wind down.
        QTRY_VERIFY_WITH_TIMEOUT(button(QStringLiteral("startStop"))->isEnabled(), 20000);
        QCOMPARE(button(QStringLiteral("startStop"))->text(), QStringLiteral("Stop Server"));
        QCOMPARE(text(QStringLiteral("state-dashboard")), QStringLiteral("Failed"));
        // A failed start leaves the dot grey and stops the spinner.
        QCOMPARE(dot(), appearance::secondary(*dashboard_));
        QVERIFY(!shown(QStringLiteral("busyIndicator")));
        QVERIFY(!button(QStringLiteral("openWorkspace"))->isEnabled());

        button(QStringLiteral("startStop"))->click();
        QCOMPARE(text(QStringLiteral("message")),
                 QStringLiteral("Stopping services and saving databases…"));
        // Stopping after a failed start ends the services that did come up; the model becomes
        // inactive once they have.
        QTRY_VERIFY_WITH_TIMEOUT(!model().active(), 20000);
        QCOMPARE(button(QStringLiteral("startStop"))->text(), QStringLiteral("Start Server"));
    }

    void backUpFollowsConfigJson() {
        const QString config = bundle().data() + QStringLiteral("/config.json");
        QVERIFY(QDir().mkpath(bundle().data()));
        // Without config.json, Back Up… stays disabled.
        QVERIFY(!button(QStringLiteral("backUp"))->isEnabled());
        QFile(config).open(QIODevice::WriteOnly);
        // Changing the connection and refreshing gives the model a change, on which the dashboard
        // looks for config.json again.
        sessions_.current().platform->connection.ipv4 = QStringLiteral("10.0.0.7");
        model().refresh();
        QVERIFY(button(QStringLiteral("backUp"))->isEnabled());

        QFile::remove(config);
        QSignalSpy appeared(dashboard_.get(), &ServerDashboard::appeared);
        // Hiding and showing emits appeared once, on which the dashboard looks again and sees that
        // the file is gone.
        dashboard_->hide();
        dashboard_->show();
        QCOMPARE(appeared.count(), 1);
        QVERIFY(!button(QStringLiteral("backUp"))->isEnabled());

        QFile(config).open(QIODevice::WriteOnly);
        // Nothing in the model changes here, so only the dashboard's periodic refresh can find the
        // new file; QTRY waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(button(QStringLiteral("backUp"))->isEnabled(),
                                 quendra::test::conditionWait);

        // While a backup runs, no process exists but nothing may start.
        qputenv("FAKE_BACKUP", "wait");
        // The fake save dialog gives the backup this path.
        sessions_.current().platform->saveAnswer =
            sessions_.folders().path(QStringLiteral("backup.tar.gz"));
        button(QStringLiteral("backUp"))->click();
        // Clicking starts the backup at once; the model is busy with no server process, and both
        // buttons are disabled.
        QVERIFY(model().busy());
        QVERIFY(!button(QStringLiteral("backUp"))->isEnabled());
        QVERIFY(!button(QStringLiteral("startStop"))->isEnabled());
        QCOMPARE(button(QStringLiteral("startStop"))->text(), QStringLiteral("Start Server"));
        QCOMPARE(dot(), appearance::orange());
        QVERIFY(bundle().waitForFile(QStringLiteral("backup-launch.json")));
        // Creating the release file in the data folder lets the waiting fake backup finish.
        QFile(bundle().data() + QStringLiteral("/release")).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(!model().busy(), quendra::test::conditionWait);
        QVERIFY(button(QStringLiteral("backUp"))->isEnabled());
        // After a backup, the dashboard shows where it was saved.
        QVERIFY(shown(QStringLiteral("lastBackup")));
        QCOMPARE(text(QStringLiteral("lastBackup")),
                 QStringLiteral("Backup saved: ") +
                     sessions_.folders().path(QStringLiteral("backup.tar.gz")));
    }

    void showsTheConnectionAndErrors() {
        // The SSH line is built from the login name of the account running the test.
        const QString login = QString::fromStdString(quendra::loginName());
        QCOMPARE(text(QStringLiteral("sshAddress")),
                 QStringLiteral("Server (SSH): ") + login + QStringLiteral("@studio.local"));
        QVERIFY(shown(QStringLiteral("networkIp")));
        // The session's default connection has an IPv4 address, so the network IP row is shown.
        QCOMPARE(text(QStringLiteral("networkIp")), QStringLiteral("Network IP: 192.168.1.20"));
        // With no IPv4 address, the network IP row hides and the host name alone is given.
        sessions_.current().platform->connection = {QStringLiteral("mini.local"), std::nullopt};
        model().refresh();
        QCOMPARE(text(QStringLiteral("sshAddress")),
                 QStringLiteral("Server (SSH): ") + login + QStringLiteral("@mini.local"));
        QVERIFY(!shown(QStringLiteral("networkIp")));

        startServer();
        // Leading spaces and the trailing space and newline are trimmed from the error that is
        // shown.
        bundle().send({writeErr(QStringLiteral("  postgres: port in use \n"))});
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("error")), quendra::test::conditionWait);
        QCOMPARE(text(QStringLiteral("error")), QStringLiteral("postgres: port in use"));
        QCOMPARE(colourOf(QStringLiteral("error")), appearance::red());
        // The error text can be selected with the mouse, so it can be copied.
        QVERIFY(part<QLabel>(QStringLiteral("error"))->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    }

    // A long error scrolls in its own area, showing its end, where the
    // cause is; the services and buttons above keep their size.
    void aLongErrorShowsItsEndAndSqueezesNothing() {
        // Starts from the default size, so the check measures the layout the window opens with.
        dashboard_->resize(ServerDashboard::defaultSize());
        const QString long2000 = longestError();
        QCOMPARE(long2000.size(), 2000);
        QCOMPARE(long2000.count(u'\n'), 19);

        startServer();
        bundle().send({writeErr(long2000)});
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("error")), 20000);
        QCOMPARE(text(QStringLiteral("error")), long2000);

        // Whole: at least as large as it asks to be, and nothing of it clipped.
        QStringList squeezed;
        // A part counts as squeezed when it is smaller than its size hint in either direction, or
        // when its visible region is not its whole rectangle, that is, when something clips it.
        const auto check = [&squeezed](QWidget* widget) {
            if (widget->height() < widget->sizeHint().height() ||
                widget->width() < widget->sizeHint().width() ||
                widget->visibleRegion().boundingRect() != widget->rect()) {
                squeezed.append(widget->objectName() + u' ' + accessibleName(widget));
            }
        };
        for (const QString& key : ServerModel::serviceOrder()) {
            for (QLabel* label : part(QStringLiteral("service-") + key)->findChildren<QLabel*>()) {
                check(label);
            }
        }
        for (QPushButton* button : dashboard_->findChildren<QPushButton*>()) {
            check(button);
        }
        QCOMPARE(squeezed, QStringList());

        auto* area = part<QScrollArea>(QStringLiteral("errorArea"));
        auto* error = part<QLabel>(QStringLiteral("error"));
        // The error is taller than its scroll area's viewport, so it has to scroll.
        QVERIFY(error->height() > area->viewport()->height());
        // The top of the last line in label coordinates, one line spacing above the label's
        // bottom; mapped into the viewport, it must lie inside, which holds only when the area is
        // scrolled to the end.
        const int lastLineTop = error->height() - error->fontMetrics().lineSpacing();
        const QRect lastLine(error->mapTo(area->viewport(), QPoint(0, lastLineTop)),
                             QSize(area->viewport()->width(), error->fontMetrics().height()));
        QVERIFY2(area->viewport()->rect().contains(lastLine),
                 qPrintable(QStringLiteral("last line at %1, viewport %2 high")
                                .arg(lastLine.top())
                                .arg(area->viewport()->height())));
        QVERIFY(error->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // A window manager may make the window as small as its minimum, 660 x
    // 575, and one that tiles ignores any larger minimum the window asks
    // for; there, in every state, every text is whole.
    void everyTextIsWholeAtTheSmallestSize_data() {
        // One row at the smallest size with nothing extra, and one with the 2000-character error
        // shown.
        QTest::addColumn<bool>("withError");
        QTest::newRow("stopped") << false;
        QTest::newRow("the longest error") << true;
    }

    void everyTextIsWholeAtTheSmallestSize() {
        QFETCH(bool, withError);
        // Above the content, as in the app.
        auto* bar = new QMenuBar(dashboard_.get());
        bar->addMenu(QStringLiteral("Server"));
        dashboard_->layout()->setMenuBar(bar);
        if (withError) {
            startServer();
            bundle().send({writeErr(longestError())});
            QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("error")), quendra::test::conditionWait);
        }
        const QSize smallest(660, 575);
        // Resizing through the window handle goes through the window system the way a window
        // manager's resize would; QTRY waits for the widget to take the new size.
        dashboard_->windowHandle()->resize(smallest);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard_->size(), smallest, quendra::test::conditionWait);
        const QStringList squeezed = squeezedParts();
        QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(u'\n')));

        // What lies below the window comes into view as Tab reaches it.
        QApplication::setActiveWindow(dashboard_.get());
        // If nothing has focus yet, one Tab gives focus to the first control.
        if (dashboard_->focusWidget() == nullptr) {
            QTest::keyClick(dashboard_.get(), Qt::Key_Tab);
        }
        QList<QWidget*> stops;
        QStringList outOfSight;
        // Moves focus with Tab until it returns to a control already visited, or none has focus,
        // so each stop in the cycle is seen once.
        for (QWidget* stop = dashboard_->focusWidget(); stop != nullptr && !stops.contains(stop);
             stop = dashboard_->focusWidget()) {
            stops.append(stop);
            // A stop counts as out of sight when part of it is clipped while it has focus.
            if (stop->visibleRegion().boundingRect() != stop->rect()) {
                outOfSight.append(accessibleName(stop));
            }
            QTest::keyClick(stop, Qt::Key_Tab);
        }
        // Reaching Uninstall proves that the cycle ran to the bottom of the window.
        QVERIFY(stops.contains(button(QStringLiteral("uninstall"))));
        QCOMPARE(outOfSight, QStringList());
    }

    void buttonsDoWhatTheySay() {
        PlatformRecord& platform = *sessions_.current().platform;
        button(QStringLiteral("logs"))->click();
        button(QStringLiteral("dataFolder"))->click();
        // Logs opens the logs folder inside the data folder, and Data Folder opens the data folder
        // itself, in click order.
        QCOMPARE(platform.opened,
                 QStringList({bundle().data() + QStringLiteral("/logs"), bundle().data()}));
        button(QStringLiteral("clients"))->click();
        button(QStringLiteral("uninstall"))->click();
        startServer();
        runAll();
        button(QStringLiteral("openWorkspace"))->click();
        button(QStringLiteral("copyMCP"))->click();
        // The callbacks arrive in click order, not the order in which they were passed to the
        // dashboard.
        QCOMPARE(asked_, QStringList({QStringLiteral("clients"), QStringLiteral("uninstall"),
                                      QStringLiteral("workspace")}));
        QCOMPARE(platform.copied.size(), 1);
        // Copy MCP copies a single text, which begins with a cd into a quoted path.
        QVERIFY(platform.copied.first().startsWith(QStringLiteral("cd '")));
    }

    void everyControlCarriesItsName() {
        startServer();
        // An error is shown first, so the error label is part of the check too.
        bundle().send({writeErr(QStringLiteral("warning"))});
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("error")), quendra::test::conditionWait);
        QCOMPARE(misnamedControls(dashboard_.get()), QStringList());
        QVERIFY(buttonNamed(dashboard_.get(), QStringLiteral("Back Up…")));
        // The accessible name follows the button's current text, which reads Stop Server once a
        // start has begun.
        QCOMPARE(accessibleName(button(QStringLiteral("startStop"))),
                 QStringLiteral("Stop Server"));
    }

    // Stopped, and with an error shown: every button has the shared look
    // and Tab visits named controls only.
    void buttonsShareOneLookAndTabVisitsControlsOnly() {
        // Checked stopped and again with an error shown, since the error adds a focusable part to
        // the window.
        QCOMPARE(quendra::test::buttonsWithOtherInsets(*dashboard_).join(u'\n'), QString());
        QCOMPARE(quendra::test::focusStopProblems(*dashboard_).join(u'\n'), QString());
        startServer();
        bundle().send({writeErr(QStringLiteral("warning"))});
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("error")), quendra::test::conditionWait);
        QCOMPARE(quendra::test::focusStopProblems(*dashboard_).join(u'\n'), QString());
    }

    // Every text reads at 4.5:1 or more as drawn, on the window and on the
    // service cards, stopped and running with an error, in light and dark
    // desktop palettes (the dashboard takes the palette it is made in).
    void everyTextReadsInLightAndDarkPalettes() {
        const QPalette original = QApplication::palette();
        // The scope guard puts back the application palette however the test leaves.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
        const auto check = [this] {
            for (const auto& [name, palette] : quendra::test::desktopPalettes()) {
                QApplication::setPalette(palette);
                // A new dashboard for each palette, since the dashboard takes the palette it is
                // made in; the model and its state are kept.
                dashboard_ =
                    std::make_unique<ServerDashboard>(model(), noSymbol, DashboardActions{});
                dashboard_->show();
                QCoreApplication::processEvents();
                // Lists every text whose contrast as drawn is below 4.5:1, named so that a failure
                // says which text and which palette.
                const QStringList faint = quendra::test::faintTexts(*dashboard_);
                QVERIFY2(faint.isEmpty(), qPrintable(name + (":\n" + faint.join(u'\n'))));
            }
        };
        check();
        startServer();
        runAll();
        bundle().send({writeErr(QStringLiteral("Port 58090 is already in use\n"))});
        // Running with an error gives the second pass both the green states and the red error
        // text.
        QTRY_VERIFY_WITH_TIMEOUT(model().error().has_value(), quendra::test::conditionWait);
        check();
    }

    void menusCallTheirActions() {
        QStringList called;
        // Each note returns a callback that records its name when triggered.
        const auto note = [&called](const char* what) {
            return [&called, what] {
                called.append(QString::fromLatin1(what));
            };
        };
        QWidget window;
        QMenu* server = makeServerMenu(
            {note("dashboard"), note("controls"), note("uninstall"), note("quit")}, &window);
        QCOMPARE(server->title(), QStringLiteral("Server"));
        QStringList texts;
        // Each action is triggered in menu order; triggering the separator records nothing, so
        // called holds only the four named actions.
        for (QAction* action : server->actions()) {
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            action->trigger();
        }
        QCOMPARE(texts, QStringList({QStringLiteral("Open Server Dashboard"),
                                     QStringLiteral("Show Menu Bar Controls"), QStringLiteral("-"),
                                     QStringLiteral("Uninstall Server…"),
                                     QStringLiteral("Quit Server and All Services")}));
        // The second action, Show Menu Bar Controls, has the shortcut Shift+Ctrl+M.
        QCOMPARE(server->actions().at(1)->shortcut(),
                 QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M));
        QCOMPARE(called, QStringList({QStringLiteral("dashboard"), QStringLiteral("controls"),
                                      QStringLiteral("uninstall"), QStringLiteral("quit")}));

        called.clear();
        texts.clear();
        QMenu* status = makeStatusMenu({note("show"), note("quitServer")}, &window);
        for (QAction* action : status->actions()) {
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            // The status menu's actions carry no shortcuts.
            QVERIFY(action->shortcut().isEmpty());
            action->trigger();
        }
        QCOMPARE(texts, QStringList({QStringLiteral("Open Server Dashboard"), QStringLiteral("-"),
                                     QStringLiteral("Quit Server and All Services")}));
        QCOMPARE(called, QStringList({QStringLiteral("show"), QStringLiteral("quitServer")}));
    }

    // Without a process the app may end at once; with one it waits for the
    // process to end, however many requests arrive meanwhile.
    void terminationWaitsForTheServer() {
        ServerTermination termination(model());
        QSignalSpy later(&termination, &ServerTermination::terminateNow);
        // Without a server process, the app may end at once.
        QCOMPARE(termination.shouldTerminate(), ServerTermination::Reply::now);

        startServer();
        runAll();
        // The process ends only when the test tells it to.
        bundle().send(
            {onTerm({touch(QStringLiteral("term-seen"))}), touch(QStringLiteral("armed"))});
        QVERIFY(bundle().waitForFile(QStringLiteral("armed")));
        // The first request with a process running starts the stop and answers later.
        QCOMPARE(termination.shouldTerminate(), ServerTermination::Reply::later);
        QCOMPARE(text(QStringLiteral("message")),
                 QStringLiteral("Stopping services and saving databases…"));
        // A second request while stopping still answers later.
        QCOMPARE(termination.shouldTerminate(), ServerTermination::Reply::later);
        QVERIFY(bundle().waitForFile(QStringLiteral("term-seen")));
        QTest::qWait(500);
        QVERIFY(model().active());
        QCOMPARE(later.count(), 0);
        bundle().send({exitWith(0)});
        // terminateNow is emitted once the process has exited.
        QTRY_COMPARE_WITH_TIMEOUT(later.count(), 1, quendra::test::conditionWait);
        QVERIFY(!model().active());
        // A further wait shows that it is not emitted a second time.
        QTest::qWait(100);
        QCOMPARE(later.count(), 1);
        // With the process gone, a new request may end the app at once.
        QCOMPARE(termination.shouldTerminate(), ServerTermination::Reply::now);
    }
};

int main(int argc, char** argv) {
    // Declared first, the private folders outlive the application and the test object, which are
    // destroyed before them.
    const PrivateFolders folders;
    QApplication app(argc, argv);
    DashboardTest test;
    // qExec runs the private slots in declaration order, each framed by init and cleanup.
    return QTest::qExec(&test, argc, argv);
}
#include "DashboardTest.moc"
