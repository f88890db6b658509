/*
 * Starts an already configured QProcess with forwarded input and a reset child state, blocking
 * until the exec succeeds or fails, and rewrites Qt's launch error into a message naming the
 * program or the working folder.
 */
#include "server/ChildProcess.h"

#include "core/Process.h"

#include <QProcess>
#include <algorithm>

namespace quendra::server {

std::optional<QString> launchChild(QProcess& process) {
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setChildProcessModifier(quendra::resetChildState);
    process.start();
    // With -1 there is no timeout; on failure errorString holds Qt's "call: reason" text, which
    // launchErrorText takes apart.
    if (!process.waitForStarted(-1)) {
        return launchErrorText(process.errorString(), process.program(),
                               process.workingDirectory());
    }
    return std::nullopt;
}

QString launchErrorText(const QString& qtText, const QString& program,
                        const QString& workingDirectory) {
    // "call: reason", the call in lower-case letters.
    const qsizetype colon = qtText.indexOf(QStringLiteral(": "));
    const QString call = colon > 0 ? qtText.left(colon) : QString();
    // Only a prefix of lower-case letters, digits and underscores counts as a call name, so
    // "Error: x" keeps its whole text as the reason; "chdir: No such file" gives "Could not open
    // the folder <dir>: No such file".
    const bool named = !call.isEmpty() && std::all_of(call.begin(), call.end(), [](QChar c) {
        return c.isDigit() || c == u'_' || (c >= u'a' && c <= u'z');
    });
    const QString reason = named ? qtText.mid(colon + 2) : qtText;
    if (named && call == QStringLiteral("chdir")) {
        return QStringLiteral("Could not open the folder %1: %2").arg(workingDirectory, reason);
    }
    return QStringLiteral("Could not start %1: %2").arg(program, reason);
}

} // namespace quendra::server
