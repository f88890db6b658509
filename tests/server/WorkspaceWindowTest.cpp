// The Workspace window in a real web view (offscreen) against a stand-in
// Workspace and the stand-in server: the placeholder, when pages load and
// when they do not, a new view after a stop, the load time-out, and back
// and forward.
#include "server/window/WorkspaceWindow.h"

#include "PageServer.h"
#include "ServerTestSupport.h"
#include "WindowTestSupport.h"
#include "server/window/WebEngineSetup.h"
#include "server/window/WorkspaceBrowser.h"
#include "tests/support/Waits.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>

using namespace quendra::server;
using namespace quendra::server::test;

class WorkspaceWindowTest : public QObject {
    Q_OBJECT

    Sessions sessions_;
    std::unique_ptr<PageServer> pages_;
    std::unique_ptr<WorkspaceWindow> window_;

    ServerModel& model() { return *sessions_.current().model; }
    FakeBundle& bundle() { return sessions_.current().bundle; }

    // The window follows the model's `running`, as the app passes it on.
    void follow() {
        window_->setRunning(model().running());
        connect(&model(), &ServerModel::runningChanged, window_.get(),
                &WorkspaceWindow::setRunning);
    }

    void openWindow(std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
        window_ = std::make_unique<WorkspaceWindow>(pages_->prefix(), noSymbol, nullptr, timeout);
        follow();
        window_->resize(WorkspaceWindow::defaultSize());
        window_->show();
    }

    void report(const QString& message, const ServiceStates& services) {
        bundle().send({writeOut(statusLine(message, services))});
    }

    void runAll() {
        if (!model().active()) {
            model().start();
            QVERIFY(bundle().waitForFile(QStringLiteral("launch.json")));
        }
        report(QStringLiteral("All running"), allServices(QStringLiteral("Running")));
        QTRY_VERIFY_WITH_TIMEOUT(model().running(), quendra::test::conditionWait);
    }

    // Waits until the view shows `path` and has finished loading it.
    bool showing(const QString& path) {
        return waitUntil([&] {
            WorkspaceBrowser* browser = window_->browser();
            return browser != nullptr && browser->url().path() == path && browser->title() == path;
        });
    }

    void clickSegment(const QString& label) {
        QAbstractButton* segment = buttonNamed(window_.get(), label);
        QVERIFY(segment != nullptr);
        segment->click();
    }

private Q_SLOTS:
    void initTestCase() { sessions_.begin(); }

    void init() {
        sessions_.open();
        pages_ = std::make_unique<PageServer>();
    }

    void cleanup() {
        window_.reset();
        pages_.reset();
        QVERIFY(sessions_.close());
    }

    // Closed while stopped: the placeholder, nothing loaded; the graph page
    // as soon as every service runs, without any action.
    void showsThePlaceholderUntilTheServerRuns() {
        openWindow();
        QVERIFY(window_->browser() == nullptr);
        QVERIFY(window_->findChild<QWidget*>(QStringLiteral("placeholder"))->isVisible());
        QStringList segments;
        for (const auto& page : WorkspaceWindow::pages()) {
            QVERIFY(buttonNamed(window_.get(), page.label));
            segments.append(page.label);
        }
        QCOMPARE(segments, QStringList({QStringLiteral("Skyloom"), QStringLiteral("Memories"),
                                        QStringLiteral("Ask"), QStringLiteral("Setup")}));
        QCOMPARE(misnamedControls(window_.get()), QStringList());

        model().start();
        QVERIFY(bundle().waitForFile(QStringLiteral("launch.json")));
        ServiceStates six = allServices(QStringLiteral("Running"));
        six.insert(QStringLiteral("watcher"), QStringLiteral("Starting"));
        report(QStringLiteral("Starting"), six);
        QTRY_COMPARE_WITH_TIMEOUT(model().message(), QStringLiteral("Starting"),
                                  quendra::test::conditionWait);
        QVERIFY(window_->browser() == nullptr);

        runAll();
        QVERIFY(window_->browser() != nullptr);
        QVERIFY(!window_->findChild<QWidget*>(QStringLiteral("placeholder"))->isVisible());
        QVERIFY(showing(QStringLiteral("/graph")));
        QCOMPARE(pages_->requests(), QStringList{QStringLiteral("/graph")});
    }

    // Only a change of the chosen page loads; other changes of the server do
    // not, and a followed link stays until another page is chosen.
    void loadsOnlyWhenTheChoiceChanges() {
        runAll();
        openWindow();
        QVERIFY(showing(QStringLiteral("/graph")));
        clickSegment(QStringLiteral("Memories"));
        QVERIFY(showing(QStringLiteral("/memories")));
        QCOMPARE(window_->section(), QStringLiteral("memories"));

        window_->browser()->page()->runJavaScript(
            QStringLiteral("document.getElementById('detail').click()"));
        QVERIFY(showing(QStringLiteral("/memories/detail")));
        report(QStringLiteral("Still running"), allServices(QStringLiteral("Running")));
        QTRY_COMPARE_WITH_TIMEOUT(model().message(), QStringLiteral("Still running"),
                                  quendra::test::conditionWait);
        sessions_.current().platform->connection.ipv4 = QStringLiteral("10.1.1.1");
        model().refresh();
        QTest::qWait(500);
        QCOMPARE(window_->browser()->url().path(), QStringLiteral("/memories/detail"));

        clickSegment(QStringLiteral("Skyloom"));
        QVERIFY(showing(QStringLiteral("/graph")));
        clickSegment(QStringLiteral("Memories"));
        QVERIFY(showing(QStringLiteral("/memories")));
        clickSegment(QStringLiteral("Memories"));
        QTest::qWait(500);
        QCOMPARE(pages_->requests(),
                 QStringList({QStringLiteral("/graph"), QStringLiteral("/memories"),
                              QStringLiteral("/memories/detail"), QStringLiteral("/graph"),
                              QStringLiteral("/memories")}));

        // Assistive technologies toggle a segment instead of clicking it.
        buttonNamed(window_.get(), QStringLiteral("Setup"))->toggle();
        QVERIFY(showing(QStringLiteral("/setup")));
    }

    // A service that stops takes the view with it; when all run again a
    // new view loads the chosen page at once.
    void makesANewViewWhenTheServerRunsAgain() {
        runAll();
        openWindow();
        clickSegment(QStringLiteral("Ask"));
        QVERIFY(showing(QStringLiteral("/ask")));
        QPointer<WorkspaceBrowser> first = window_->browser();

        ServiceStates down = allServices(QStringLiteral("Running"));
        down.insert(QStringLiteral("neo4j"), QStringLiteral("Restarting"));
        report(QStringLiteral("Neo4j restarting"), down);
        QTRY_VERIFY_WITH_TIMEOUT(!model().running(), quendra::test::conditionWait);
        QVERIFY(window_->browser() == nullptr);
        QVERIFY(window_->findChild<QWidget*>(QStringLiteral("placeholder"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), quendra::test::conditionWait);

        runAll();
        QVERIFY(showing(QStringLiteral("/ask")));
        QCOMPARE(pages_->count(QStringLiteral("/ask")), 2);
        QCOMPARE(window_->browser()->history()->count(), 1);
    }

    // A page that does not answer in time is stopped; the window itself
    // reports nothing.
    void stopsALoadThatTakesTooLong() {
        PageServer silent(/*silent=*/true);
        window_ = std::make_unique<WorkspaceWindow>(silent.prefix(), noSymbol, nullptr,
                                                    std::chrono::milliseconds(800));
        follow();
        QSignalSpy created(window_.get(), &WorkspaceWindow::browserCreated);
        window_->show();
        runAll();
        QCOMPARE(created.count(), 1);
        WorkspaceBrowser* browser = window_->browser();
        QSignalSpy timedOut(browser, &WorkspaceBrowser::loadTimedOut);
        QSignalSpy finished(browser, &QWebEngineView::loadFinished);
        QTRY_COMPARE_WITH_TIMEOUT(timedOut.count(), 1, quendra::test::conditionWait);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, quendra::test::conditionWait);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(timedOut.first().first().toUrl().path(), QStringLiteral("/graph"));
    }

    // Back and forward without buttons of their own: Alt+Left/Right, the
    // mouse's buttons and the view's context menu (without entries that
    // would do nothing here).
    void goesBackAndForward() {
        runAll();
        openWindow();
        QVERIFY(showing(QStringLiteral("/graph")));
        clickSegment(QStringLiteral("Setup"));
        QVERIFY(showing(QStringLiteral("/setup")));
        WorkspaceBrowser* browser = window_->browser();
        QWidget* surface = browser->focusProxy();
        QVERIFY(surface != nullptr);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get(), quendra::test::conditionWait));
        surface->setFocus();

        QTest::keyClick(surface, Qt::Key_Left, Qt::AltModifier);
        QVERIFY(showing(QStringLiteral("/graph")));
        QTest::keyClick(surface, Qt::Key_Right, Qt::AltModifier);
        QVERIFY(showing(QStringLiteral("/setup")));
        QTest::mouseClick(surface, Qt::BackButton, {}, QPoint(20, 20));
        QVERIFY(showing(QStringLiteral("/graph")));
        QTest::mouseClick(surface, Qt::ForwardButton, {}, QPoint(20, 20));
        QVERIFY(showing(QStringLiteral("/setup")));
        // The window still remembers Setup as the last page it loaded.
        QCOMPARE(browser->loadedPath(), std::optional<QString>(QStringLiteral("setup")));

        // A page that has just come back from the history may not take
        // input yet; a person would click again, and so does the test.
        QMenu* menu = nullptr;
        QVERIFY(waitUntil(
            [&menu, surface] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* found = qobject_cast<QMenu*>(widget); found && found->isVisible()) {
                        menu = found;
                        return true;
                    }
                }
                QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(200, 200));
                QTest::qWait(300);
                return false;
            },
            quendra::test::conditionWait));
        QStringList entries;
        QAction* back = nullptr;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                entries.append(action->text());
            }
            if (action->text() == QStringLiteral("Back")) {
                back = action;
            }
        }
        QVERIFY2(entries.contains(QStringLiteral("Forward")), qPrintable(entries.join(u',')));
        QVERIFY(!entries.contains(QStringLiteral("Save page")));
        QVERIFY(!entries.contains(QStringLiteral("View page source")));
        QVERIFY(back != nullptr && back->isEnabled());
        back->trigger();
        menu->close();
        QVERIFY(showing(QStringLiteral("/graph")));
    }
};

int main(int argc, char** argv) {
    const PrivateFolders folders;
    prepareWebEngine();
    QApplication app(argc, argv);
    WorkspaceWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "WorkspaceWindowTest.moc"
