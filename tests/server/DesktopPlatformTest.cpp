// The desktop side of the server model's platform layer.
#include "OpenRecorder.h"
#include "ServerTestSupport.h"
#include "server/DesktopServerPlatform.h"
#include "tests/support/FileDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

using namespace quendra::server;

class DesktopPlatformTest : public QObject {
    Q_OBJECT

    const test::PrivateFolders& folders_;
    DesktopServerPlatform platform_;

public:
    explicit DesktopPlatformTest(const test::PrivateFolders& folders) : folders_(folders) {}

private Q_SLOTS:
    void copiesPlainText() {
        // The text holds the shell quoting of a single quote ('\''), so the comparison shows it is
        // copied verbatim.
        platform_.copyText(QStringLiteral("cd '/x' && python3 'it'\\''s'"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("cd '/x' && python3 'it'\\''s'"));
    }

    void opensOnlyExistingFolders() {
        test::OpenRecorder recorder;
        // The folder that exists is opened; "logs" was never created, so its call must record
        // nothing.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        const QString folder = folders_.path(QStringLiteral("Quendra"));
        QVERIFY(QDir().mkpath(folder));
        platform_.openFolder(folder);
        platform_.openFolder(folder + QStringLiteral("/logs"));
        // The handler is removed before comparing, so a failing QCOMPARE, which returns early,
        // does not leave it installed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls, QList<QUrl>({QUrl::fromLocalFile(folder)}));
    }

    void savePanelProposesTheName() {
        const QString chosen = folders_.path(QStringLiteral("chosen.tar.gz"));
        QString proposed;
        quendra::test::whenFileDialogShows([&](QFileDialog& dialog) {
            proposed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            // The callback records the proposed name and then accepts with another path, so the
            // result is shown to be the user's choice.
            quendra::test::acceptOnceSelected(dialog, chosen);
        });
        // The returned path is the one chosen in the dialog, not the proposed name.
        QCOMPARE(platform_.chooseSaveFile(QStringLiteral("Quendra-2025-03-07.tar.gz")),
                 std::optional<QString>(chosen));
        QCOMPARE(proposed, QStringLiteral("Quendra-2025-03-07.tar.gz"));
    }

    void cancelledSavePanelGivesNothing() {
        // Rejecting the dialog is the cancel case; chooseSaveFile gives nullopt instead of a path.
        quendra::test::whenFileDialogShows([](QFileDialog& dialog) { dialog.reject(); });
        QCOMPARE(platform_.chooseSaveFile(QStringLiteral("Quendra-2025-03-07.tar.gz")),
                 std::nullopt);
    }
};

int main(int argc, char** argv) {
    // Before the application reads its runtime and settings folders.
    const test::PrivateFolders folders;
    QApplication app(argc, argv);
    DesktopPlatformTest test(folders);
    return QTest::qExec(&test, argc, argv);
}
#include "DesktopPlatformTest.moc"
