// The desktop side of the server model's platform layer.
#include "ServerTestSupport.h"
#include "server/DesktopServerPlatform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

using namespace quendra::server;

// Stands in for the desktop's opener: records what it was asked to open.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class DesktopPlatformTest : public QObject {
    Q_OBJECT

    const test::PrivateFolders& folders_;
    DesktopServerPlatform platform_;

    // Runs `act` on the save dialog once it shows.
    static void whenDialogShows(std::function<void(QFileDialog&)> act) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                act(*dialog);
            }
        });
        timer->start(20);
    }

    // Selects `file` and accepts the dialog once the selection holds: the
    // dialog lists its folder in the background and may refill the name
    // field when that listing arrives, so the selection is made again until
    // it reads back as asked.
    static void acceptOnceSelected(QFileDialog& dialog, const QString& file) {
        dialog.selectFile(file);
        if (dialog.selectedFiles().value(0) == file) {
            static_cast<QDialog&>(dialog).accept(); // QFileDialog hides it
            return;
        }
        QTimer::singleShot(20, &dialog, [&dialog, file] { acceptOnceSelected(dialog, file); });
    }

public:
    explicit DesktopPlatformTest(const test::PrivateFolders& folders) : folders_(folders) {}

private Q_SLOTS:
    void copiesPlainText() {
        platform_.copyText(QStringLiteral("cd '/x' && python3 'it'\\''s'"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("cd '/x' && python3 'it'\\''s'"));
    }

    void opensOnlyExistingFolders() {
        OpenRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        const QString folder = folders_.path(QStringLiteral("Quendra"));
        QVERIFY(QDir().mkpath(folder));
        platform_.openFolder(folder);
        platform_.openFolder(folder + QStringLiteral("/logs"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls, QList<QUrl>({QUrl::fromLocalFile(folder)}));
    }

    void savePanelProposesTheName() {
        const QString chosen = folders_.path(QStringLiteral("chosen.tar.gz"));
        QString proposed;
        whenDialogShows([&](QFileDialog& dialog) {
            proposed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            acceptOnceSelected(dialog, chosen);
        });
        QCOMPARE(platform_.chooseSaveFile(QStringLiteral("Quendra-2025-03-07.tar.gz")),
                 std::optional<QString>(chosen));
        QCOMPARE(proposed, QStringLiteral("Quendra-2025-03-07.tar.gz"));
    }

    void cancelledSavePanelGivesNothing() {
        whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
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
