#pragma once

#include "server/workspace/WorkspaceProtocol.h"

#include <QObject>
#include <QSocketNotifier>

namespace quendra::server::workspace {

// The Workspace program's end of its line to the server app: commands
// arrive on one descriptor (standard input), requests leave on another
// (standard output). Main thread only.
class WorkspaceLink final : public QObject {
    Q_OBJECT
public:
    WorkspaceLink(int input, int output, QObject* parent = nullptr);

    void send(Request request);

Q_SIGNALS:
    void commandReceived(const quendra::server::workspace::Command& command);
    // The input ended: the app closed its end, or the app is gone.
    void ended();

private:
    void read();

    int input_;
    int output_;
    QSocketNotifier readable_;
    LineBuffer lines_;
};

} // namespace quendra::server::workspace
