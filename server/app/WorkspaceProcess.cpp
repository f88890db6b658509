#include "server/app/WorkspaceProcess.h"

#include "core/Process.h"

#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace quendra::server {
namespace {

using namespace std::chrono_literals;

// How long the end waits for a program after closing its input: Chromium
// shuts down in well under a second; a program that hangs is killed.
constexpr auto endWait = 15s;
// How long a program whose window closed may take to end before it is
// asked to by SIGTERM, and then killed: nothing of it is left on screen,
// and Chromium must not stay behind for the rest of the app's run.
constexpr auto closedGrace = 10s;

void prepareChild() noexcept {
    resetChildState();
    // The input's end already ends the program when the app dies; this also
    // covers a program that stopped reading.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

WorkspaceProcess::WorkspaceProcess(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

WorkspaceProcess::~WorkspaceProcess() {
    for (const auto& process : processes_) {
        process->disconnect(this);
        process->closeWriteChannel();
    }
    for (const auto& process : processes_) {
        if (!process->waitForFinished(
                static_cast<int>(std::chrono::milliseconds(endWait).count()))) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
}

void WorkspaceProcess::open(bool running, const shell::ActivationTokens& tokens) {
    if (current_ == nullptr) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(program_);
        // Chromium's messages go where the app's own go.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setChildProcessModifier(&prepareChild);
        QProcess* started = process.get();
        connect(started, &QProcess::readyReadStandardOutput, this,
                [this, started] { readRequests(started); });
        connect(started, &QProcess::finished, this,
                [this, started](int status, QProcess::ExitStatus how) {
                    // Beside Chromium's own messages, which share the
                    // app's error output.
                    if (how != QProcess::NormalExit || status != 0) {
                        std::fprintf(stderr, "Quendra Server: the Workspace window ended (%s %d)\n",
                                     how == QProcess::NormalExit ? "status" : "signal", status);
                    }
                    ended(started);
                });
        started->start();
        if (!started->waitForStarted(-1)) {
            std::fprintf(stderr, "Quendra Server: cannot open the Workspace window: %s\n",
                         qPrintable(started->errorString()));
            return;
        }
        processes_.push_back(std::move(process));
        current_ = started;
        lines_ = {};
        send(workspace::Running{running});
    }
    send(workspace::Show{tokens});
}

void WorkspaceProcess::setRunning(bool running) {
    if (current_ != nullptr) {
        send(workspace::Running{running});
    }
}

void WorkspaceProcess::send(const workspace::Command& command) {
    current_->write(workspace::commandLine(command));
}

void WorkspaceProcess::readRequests(QProcess* process) {
    const QByteArray chunk = process->readAllStandardOutput();
    // What a program that is ending still says no longer counts.
    if (process != current_) {
        return;
    }
    for (const QByteArray& line : lines_.append(chunk)) {
        const auto request = workspace::parseRequest(line);
        if (!request) {
            continue;
        }
        if (*request == workspace::Request::closed) {
            retire(process);
            return;
        }
        Q_EMIT requested(*request);
    }
}

void WorkspaceProcess::retire(QProcess* process) {
    if (process != current_) {
        return;
    }
    current_ = nullptr;
    // Its input ends too, in case it missed that its window closed.
    process->closeWriteChannel();
    QTimer::singleShot(closedGrace, process, &QProcess::terminate);
    QTimer::singleShot(2 * closedGrace, process, &QProcess::kill);
}

void WorkspaceProcess::ended(QProcess* process) {
    retire(process);
    const auto found =
        std::find_if(processes_.begin(), processes_.end(),
                     [process](const auto& owned) { return owned.get() == process; });
    if (found != processes_.end()) {
        // Not from within its own signal; with the owner, should that go
        // first.
        QProcess* gone = found->release();
        gone->setParent(this);
        gone->deleteLater();
        processes_.erase(found);
    }
}

} // namespace quendra::server
