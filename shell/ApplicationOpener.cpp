/*
 * Starts an app bundle's program detached and learns what became of the launch through a pipe.
 * openApplication checks the program name from Info.plist, makes the pipe, starts the program with
 * the pipe's write end and hands the read end to a LaunchWatch. The LaunchWatch reads until end of
 * file, decodes the report and answers `done`. A failure before the start is answered through a
 * zero-delay timer, so `done` never runs inside the call itself.
 */
#include "shell/ApplicationOpener.h"

#include "core/Bundle.h"
#include "core/Process.h"
#include "core/UniqueFd.h"
#include "shell/DetachedLaunch.h"
#include "shell/LaunchReport.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra::shell {
namespace {

// A report is one short line; a peer that writes more is not one of ours.
constexpr std::size_t maximumReport = 64 * 1024;

// Reads the report pipe of one launch until end of file, then answers.
class LaunchWatch : public QObject {
public:
    // pipe_ is declared before notifier_, so it is already moved in when the notifier takes its
    // number. Non-blocking reads let the read loop stop at EAGAIN instead of holding up the main
    // thread.
    LaunchWatch(UniqueFd pipe, QObject* context, std::function<void(const LaunchResult&)> done)
        : QObject(context), pipe_(std::move(pipe)), done_(std::move(done)),
          notifier_(pipe_.get(), QSocketNotifier::Read, this) {
        ::fcntl(pipe_.get(), F_SETFL, ::fcntl(pipe_.get(), F_GETFL) | O_NONBLOCK);
        connect(&notifier_, &QSocketNotifier::activated, this, &LaunchWatch::readAvailable);
    }

private:
    // Read 0 means every write end is closed and the report is whole; any error other than EINTR
    // or EAGAIN also finishes with what was read.
    void readAvailable() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipe_.get(), buffer, sizeof buffer);
            if (n > 0) {
                text_.append(buffer, static_cast<std::size_t>(n));
                // Too much text ends the watch with no report, so the result's bundle is none.
                if (text_.size() > maximumReport) {
                    finish(std::nullopt);
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            finish(decodeLaunchReport(text_));
            return;
        }
    }

    // The notifier is switched off before the descriptor closes. This runs inside the notifier's
    // slot, so the object is deleted later rather than at once.
    void finish(const std::optional<LaunchReport>& report) {
        notifier_.setEnabled(false);
        pipe_.reset();
        LaunchResult result;
        if (report) {
            std::error_code ignored;
            result.bundle = fs::weakly_canonical(report->bundle, ignored);
        }
        done_(result);
        deleteLater();
    }

    UniqueFd pipe_;
    std::function<void(const LaunchResult&)> done_;
    QSocketNotifier notifier_;
    std::string text_;
};

// The timer is tied to context: once context is destroyed, done never runs.
void answerLater(QObject* context, std::function<void(const LaunchResult&)> done,
                 const QString& error) {
    QTimer::singleShot(0, context, [done = std::move(done), error] {
        done(LaunchResult{error, std::nullopt});
    });
}

} // namespace

void openApplication(const fs::path& bundle, const std::vector<std::string>& arguments,
                     QObject* context, std::function<void(const LaunchResult&)> done) {
    const auto executable = bundle::infoValue(bundle, "CFBundleExecutable");
    // The name must be one plain file name inside the bundle's programs folder.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos) {
        answerLater(context, std::move(done),
                    QStringLiteral("%1 names no program to start.")
                        .arg(QFile::decodeName(bundle.filename().c_str())));
        return;
    }
    try {
        Pipe report = makePipe();
        startDetached(bundle::programs(bundle) / *executable, arguments, report.write.get(),
                      launchReportVariable);
        // Closing this process's copy of the write end is what lets end of file arrive once the
        // started program closes its own; otherwise the watch would wait forever.
        report.write.reset();
        // Owned by context as its parent, and it deletes itself after answering.
        new LaunchWatch(std::move(report.read), context, std::move(done));
    } catch (const std::system_error& error) {
        answerLater(context, std::move(done), QString::fromLocal8Bit(error.what()));
    }
}

} // namespace quendra::shell
