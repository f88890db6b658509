// The desktop side of client access: the save dialog's name and title, and
// showing a file through the file manager's D-Bus call, else its folder.
// Runs inside a private session bus (dbus-run-session).
#include "OpenRecorder.h"
#include "ServerTestSupport.h"
#include "server/access/DesktopClientAccessPlatform.h"
#include "tests/support/FileDialogs.h"
#include "tests/support/Waits.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

using namespace quendra::server;

// Stands in for the file manager on the session bus.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    // Exported through ExportAllSlots, this slot answers the D-Bus method ShowItems; its second
    // argument is ignored.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

class DesktopAccessPlatformTest : public QObject {
    Q_OBJECT

    const test::PrivateFolders& folders_;
    DesktopClientAccessPlatform platform_;
    // Receives the file: URLs the platform opens through QDesktopServices while a test runs.
    test::OpenRecorder opener_;

public:
    explicit DesktopAccessPlatformTest(const test::PrivateFolders& folders) : folders_(folders) {}

private Q_SLOTS:
    // Each test starts with no recorded openings, and file: URLs go to opener_ instead of the
    // desktop.
    void init() {
        opener_.urls.clear();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
    }
    // Without unsetting, later openUrl calls would still reach opener_.
    void cleanup() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void saveDialogHasTheNameAndTitle() {
        QString title;
        QString name;
        // The callback reads the title and the proposed name, then rejects the dialog, which is
        // why chooseSaveFile gives nullopt.
        quendra::test::whenFileDialogShows([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            dialog.reject();
        });
        QCOMPARE(platform_.chooseSaveFile(QStringLiteral("Quendra-Client-Configured.zip"),
                                          QStringLiteral("Download your configured universal Mac "
                                                         "client")),
                 std::nullopt);
        QCOMPARE(title, QStringLiteral("Download your configured universal Mac client"));
        QCOMPARE(name, QStringLiteral("Quendra-Client-Configured.zip"));
    }

    // No file manager on the bus: the folder opens instead.
    void opensTheFolderWithoutAFileManager() {
        // A connected bus with no FileManager1 name shows the fallback comes from the missing
        // service, not from a missing bus.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        const QString file = folders_.path(QStringLiteral("Quendra-Client-Configured.zip"));
        platform_.showFileSelected(file);
        // The fallback may come after the D-Bus call fails asynchronously, so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(opener_.urls.size(), 1, quendra::test::conditionWait);
        // The expected URL is the file's folder. The "." segment and the trailing slash are
        // removed so it compares equal to a plain folder URL.
        QCOMPARE(opener_.urls.first(),
                 QUrl::fromLocalFile(folders_.path(QStringLiteral(".")))
                     .adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments));
    }

    void asksTheFileManagerToSelectTheFile() {
        FileManager manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is registered before the name is claimed, so a call arriving once the name
        // exists finds the object.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // The apostrophe and spaces check that the path survives the trip to a URI and back
        // unchanged.
        const QString file = folders_.path(QStringLiteral("it's a download.zip"));
        platform_.showFileSelected(file);
        QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, quendra::test::conditionWait);
        QCOMPARE(QUrl(manager.shown.first()).toLocalFile(), file);
        // A fallback opening, if any, gets 200 ms to show up before the test checks that none did.
        QTest::qWait(200);
        QVERIFY(opener_.urls.isEmpty());
        // The name and object are removed so the tests that follow see a bus with no file manager.
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    // Without a bus address no bus is started; the folder opens at once.
    void startsNoBusOfItsOwn() {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        platform_.showFileSelected(folders_.path(QStringLiteral("a.zip")));
        // The address is restored straight after the call, so the following tests and the bus see
        // it again.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // No polling: with no bus address the folder must already be opened when showFileSelected
        // returns.
        QCOMPARE(opener_.urls.size(), 1);
    }
};

int main(int argc, char** argv) {
    // folders is built first and outlives the test object, which keeps only a reference to it.
    const test::PrivateFolders folders;
    QApplication app(argc, argv);
    DesktopAccessPlatformTest test(folders);
    return QTest::qExec(&test, argc, argv);
}
#include "DesktopAccessPlatformTest.moc"
