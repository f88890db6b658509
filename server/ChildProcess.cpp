#include "server/ChildProcess.h"

#include "core/Process.h"

#include <QProcess>

namespace quendra::server {

std::optional<QString> launchChild(QProcess& process) {
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setChildProcessModifier(quendra::resetChildState);
    process.start();
    if (!process.waitForStarted(-1)) {
        return process.errorString();
    }
    return std::nullopt;
}

} // namespace quendra::server
