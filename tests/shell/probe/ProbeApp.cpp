// An app that runs through the shell with scripted answers, for the tests
// of the shell's instance, quit and launch handling. It writes what happens
// to it, one line each, to the file named by SHELL_PROBE_LOG:
//   started | reopen | file <path> | asked | will-terminate
// SHELL_PROBE_QUIT (now, later or cancel) is its answer to a quit request;
// after `later` it replies once the file SHELL_PROBE_REPLY exists.
// SHELL_PROBE_OPEN_URL is opened in the desktop's browser at start.
// SHELL_PROBE_CLAIM_AT (milliseconds since the epoch) holds the instance
// claim back until then, so that several launches claim at once.
// SHELL_PROBE_ICON names a file that gets the number of pictures in the
// window's icon once it has one.
#include "shell/AppShell.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <thread>

using namespace quendra::shell;

namespace {

void note(const QString& line) {
    QFile log(qEnvironmentVariable("SHELL_PROBE_LOG"));
    if (log.fileName().isEmpty() || !log.open(QIODevice::Append)) {
        return;
    }
    log.write((line + QLatin1Char('\n')).toUtf8());
}

QuitAnswer scriptedAnswer() {
    const QString answer = qEnvironmentVariable("SHELL_PROBE_QUIT");
    if (answer == QLatin1String("later")) {
        return QuitAnswer::later;
    }
    if (answer == QLatin1String("cancel")) {
        return QuitAnswer::cancel;
    }
    return QuitAnswer::now;
}

} // namespace

int main(int argc, char** argv) {
    ShellStart start = ShellStart::capture(argc, argv);
    QApplication application(argc, argv);
    AppShell shell(std::move(start), {QStringLiteral("Shell Probe"),
                                      QStringLiteral("com.fernwick.quendra.test.probe"), true});
    if (const qint64 at = qEnvironmentVariable("SHELL_PROBE_CLAIM_AT").toLongLong(); at > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::max<qint64>(0, at - QDateTime::currentMSecsSinceEpoch())));
    }
    if (const auto status = shell.claimInstance()) {
        return *status;
    }
    QObject::connect(&shell, &AppShell::reopenRequested, [] { note(QStringLiteral("reopen")); });
    QObject::connect(&shell, &AppShell::fileOpenRequested,
                     [](const QString& path) { note(QStringLiteral("file ") + path); });
    QObject::connect(&shell.quitPath(), &QuitPath::willTerminate,
                     [] { note(QStringLiteral("will-terminate")); });
    QTimer replyWatch;
    shell.quitPath().setShouldTerminate([&replyWatch] {
        note(QStringLiteral("asked"));
        const QuitAnswer answer = scriptedAnswer();
        if (answer == QuitAnswer::later) {
            replyWatch.start(20);
        }
        return answer;
    });
    QObject::connect(&replyWatch, &QTimer::timeout, [&shell, &replyWatch] {
        if (QFile::exists(qEnvironmentVariable("SHELL_PROBE_REPLY"))) {
            replyWatch.stop();
            shell.quitPath().replyToQuit(true);
        }
    });

    QWidget window;
    window.setWindowTitle(QStringLiteral("Shell Probe"));
    shell.setMainWindow(&window);
    window.show();
    if (const QString url = qEnvironmentVariable("SHELL_PROBE_OPEN_URL"); !url.isEmpty()) {
        QDesktopServices::openUrl(QUrl(url));
    }
    note(QStringLiteral("started"));
    QTimer iconWatch;
    if (const QString file = qEnvironmentVariable("SHELL_PROBE_ICON"); !file.isEmpty()) {
        QObject::connect(&iconWatch, &QTimer::timeout, [&iconWatch, &window, file] {
            const QIcon icon = window.windowIcon();
            QFile out(file);
            if (!icon.isNull() && out.open(QIODevice::WriteOnly)) {
                out.write(QByteArray::number(icon.availableSizes().size()));
                iconWatch.stop();
            }
        });
        iconWatch.start(20);
    }
    return shell.run();
}
