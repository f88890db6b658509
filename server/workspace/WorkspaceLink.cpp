#include "server/workspace/WorkspaceLink.h"

#include <cerrno>
#include <unistd.h>

namespace quendra::server::workspace {

WorkspaceLink::WorkspaceLink(int input, int output, QObject* parent)
    : QObject(parent), input_(input), output_(output), readable_(input, QSocketNotifier::Read) {
    connect(&readable_, &QSocketNotifier::activated, this, &WorkspaceLink::read);
}

void WorkspaceLink::send(Request request) {
    const QByteArray line = requestLine(request);
    // A few bytes into a pipe the app reads at once; an app that is gone
    // (EPIPE) needs no answer, and the input's end follows.
    for (qsizetype written = 0; written < line.size();) {
        const ssize_t n = ::write(output_, line.constData() + written,
                                  static_cast<std::size_t>(line.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += n;
    }
}

void WorkspaceLink::read() {
    char chunk[4096];
    const ssize_t n = ::read(input_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        readable_.setEnabled(false);
        Q_EMIT ended();
        return;
    }
    for (const QByteArray& line : lines_.append(QByteArrayView(chunk, n))) {
        if (const auto command = parseCommand(line)) {
            Q_EMIT commandReceived(*command);
        }
    }
}

} // namespace quendra::server::workspace
