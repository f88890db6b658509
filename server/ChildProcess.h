#pragma once

#include <QProcess>
#include <QString>
#include <optional>

namespace quendra::server {

// Starts a server command the way every child of ours starts: standard
// input shared with the app, an empty signal mask, default dispositions, and
// no descriptors inherited beyond the standard streams (a child that
// inherited a blocked SIGTERM would never see the app's stop request). Waits only until the exec
// has succeeded or failed, not for the program itself. Returns the launch error's description
// (`launchErrorText`) when it failed.
std::optional<QString> launchChild(QProcess& process);

// A launch error as a person reads it. QProcess names the system call that
// failed, not the path ("execvp: No such file or directory"); this says what
// could not be done and to which path: "Could not start <program>: <reason>",
// or "Could not open the folder <folder>: <reason>" when the working folder
// was the problem.
QString launchErrorText(const QString& qtText, const QString& program,
                        const QString& workingDirectory);

// Whether a finished child exited with status 0. One ended by a signal has
// no exit status of its own and counts as a failure.
inline bool exitedWithSuccess(int exitCode, QProcess::ExitStatus exitStatus) {
    return exitStatus == QProcess::NormalExit && exitCode == 0;
}

} // namespace quendra::server
