#pragma once

#include <QProcess>

namespace quendra::server {

// Sets a server command up to start the way every child of ours starts:
// standard input shared with the app, an empty signal mask, default
// dispositions, and no descriptors inherited beyond the standard streams.
// The app blocks SIGTERM for its own signal watcher; a child that inherited
// that mask would never see the app's stop request.
void prepareChildProcess(QProcess& process);

// Whether a finished child exited with status 0. One ended by a signal has
// no exit status of its own and counts as a failure.
inline bool exitedWithSuccess(int exitCode, QProcess::ExitStatus exitStatus) {
    return exitStatus == QProcess::NormalExit && exitCode == 0;
}

} // namespace quendra::server
