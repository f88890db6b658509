// The status item, hiding and the quit signals on a real X server: run
// through tests/support/with-display, with a tray (--tray) for the status
// item tests and without one for the others.
#include "shell/AppShell.h"
#include "shell/StatusItem.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/Waits.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <csignal>
#include <fstream>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::shell;
using namespace quendra::shell::test;

namespace {

std::unique_ptr<QMenu> menuOf(const QStringList& items) {
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : items) {
        menu->addAction(item);
    }
    return menu;
}

// Saves the screen for a person to look at, when QUENDRA_SCREENSHOTS names
// a folder.
void screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("QUENDRA_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png");
    }
}

// A click of the first button at a place on the screen, through the X
// server as a user's would come (to whichever window is there).
bool clickOnScreen(const QPoint& place) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                              QString::number(place.x()), QString::number(place.y()),
                              QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

// A stand-in browser opener first on PATH: it notes its pid and sleeps
// until it is stopped.
fs::path recordingOpener(const fs::path& folder, const fs::path& pidFile) {
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec sleep 300\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    return bin;
}

} // namespace

class DisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTrayShowsTheItemAndPopsItsMenuUpThere() {
        auto item =
            StatusItem::create(QStringLiteral("brain.head.profile"),
                               QStringLiteral("Quendra Client"), menuOf({"Open Quendra", "Quit"}));
        QVERIFY(item);
        QCOMPARE(item->trayIcon().toolTip(), QStringLiteral("Quendra Client"));
        // The tray tells where the item is once it has embedded it.
        QTRY_VERIFY_WITH_TIMEOUT(item->trayIcon().geometry().topLeft() != QPoint(0, 0),
                                 quendra::test::conditionWait);
        const QRect place = item->trayIcon().geometry();
        item->showMenu();
        QTRY_VERIFY_WITH_TIMEOUT(item->menu()->isVisible(), quendra::test::conditionWait);
        const QRect menu = item->menu()->geometry();
        // The tray is at the top of the screen: the menu opens right below.
        QVERIFY2(menu.top() > place.bottom() && menu.top() <= place.bottom() + 4,
                 qPrintable(QStringLiteral("item %1,%2 menu %3,%4")
                                .arg(place.left())
                                .arg(place.bottom())
                                .arg(menu.left())
                                .arg(menu.top())));
        QVERIFY(menu.intersects(QGuiApplication::primaryScreen()->geometry()));
        screenshot(QStringLiteral("status-item-menu"));
        item->menu()->hide();

        // The tray gets the symbol drawn to read on any panel, not one in
        // the palette's colours.
        const auto drawn = [](const QImage& image) {
            return image.convertToFormat(QImage::Format_ARGB32);
        };
        QCOMPARE(drawn(item->trayIcon().icon().pixmap(22, 22).toImage()),
                 drawn(statusSymbolImage(QStringLiteral("brain.head.profile"), 22)));
    }

    void withATrayHidingLeavesTheStatusItemInTheTray() {
        AppShell shell(ShellStart::capture(0, nullptr), {"Probe", "com.example.hide", false});
        StatusItem* item = shell.createStatusItem("globe", "Probe", menuOf({"Open", "Quit"}));
        QVERIFY(item);
        QTRY_VERIFY_WITH_TIMEOUT(item->trayIcon().geometry().topLeft() != QPoint(0, 0), 20000);
        const QRect place = item->trayIcon().geometry();
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        shell.hideApplication();
        QVERIFY(!window.isVisible());

        // A click on the item's place in the tray still opens its menu.
        QVERIFY(clickOnScreen(place.center()));
        QTRY_VERIFY_WITH_TIMEOUT(item->menu()->isVisible(), 20000);
        QCOMPARE(item->trayIcon().geometry().size(), place.size());
        screenshot(QStringLiteral("hidden-app-status-menu"));
        item->menu()->hide();

        shell.activate(&window);
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), quendra::test::conditionWait);
    }

    void withoutATrayThereIsNoItemAndHidingMinimises() {
        QVERIFY(!StatusItem::create("globe", "Probe", menuOf({"Quit"})));
        AppShell shell(ShellStart::capture(0, nullptr), {"Probe", "com.example.hide", false});
        QVERIFY(!shell.createStatusItem("globe", "Probe", menuOf({"Quit"})));
        shell.showStatusMenu();
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, quendra::test::conditionWait));
        shell.hideApplication();
        // A hidden window would have no way back without a tray.
        QTRY_VERIFY_WITH_TIMEOUT(window.isMinimized(), quendra::test::conditionWait);
        QVERIFY(window.isVisible());
        shell.activate(&window);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized(), quendra::test::conditionWait);
    }

    void aBrowserTheAppStartsStillEndsOnSigterm() {
        PrivateFolders folders;
        const fs::path pidFile = folders.path("browser.pid");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(
                            recordingOpener(folders.path("opener"), pidFile).string()) +
                            ":" + path);
        qputenv("SHELL_PROBE_OPEN_URL", "http://127.0.0.1:9/graph");
        const LaunchResult started = launch(SHELL_PROBE_BUNDLE);
        qputenv("PATH", path);
        qunsetenv("SHELL_PROBE_OPEN_URL");
        QVERIFY(started.bundle);

        QVERIFY(eventually([&] { return lines(pidFile).size() == 1; }));
        const pid_t browser = lines(pidFile).front().toInt();
        const auto descriptor = process::Descriptor::open(browser);
        QVERIFY(descriptor);
        // Neither blocked nor ignored in the child.
        for (const char* field : {"SigBlk:", "SigIgn:"}) {
            for (const auto& line : lines(fs::path("/proc") / std::to_string(browser) / "status")) {
                if (line.startsWith(QLatin1String(field))) {
                    const auto mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
                    QCOMPARE(mask & (1ULL << (SIGTERM - 1)), 0ULL);
                }
            }
        }
        QVERIFY(descriptor->signal(SIGTERM));
        QTRY_VERIFY_WITH_TIMEOUT(descriptor->ended(), quendra::test::conditionWait);
        QVERIFY(quitApps(probeIdentifier));
    }
};

QTEST_MAIN(DisplayTest)
#include "DisplayTest.moc"
