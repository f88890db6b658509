#pragma once

#include "server/workspace/WorkspaceProtocol.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QProcess;

namespace quendra::server {

// The server app's one owner of its Workspace program: started when the
// Workspace window opens, told whether every service runs, raised when the
// window is opened again, and ended with the owner. The program ends when
// its standard input does, so it never outlives the app, even one that was
// killed (it also gets SIGTERM when the app dies). A window that closed
// leaves its program ending on its own; the next open starts a new one, so
// the window starts afresh. Main thread only.
class WorkspaceProcess final : public QObject {
    Q_OBJECT
public:
    // `program`: the Workspace program (beside the app's own).
    explicit WorkspaceProcess(QString program, QObject* parent = nullptr);
    // Closes every program's input and waits for it to end.
    ~WorkspaceProcess() override;

    WorkspaceProcess(const WorkspaceProcess&) = delete;
    WorkspaceProcess& operator=(const WorkspaceProcess&) = delete;

    // Brings the window on screen: a new program when none is open, else the
    // open one forward. `running`: whether every service runs now.
    void open(bool running, const shell::ActivationTokens& tokens);
    // Tells the open window, if any, whether every service runs.
    void setRunning(bool running);

    // Whether a program shows (or is about to show) the window.
    [[nodiscard]] bool isOpen() const { return current_ != nullptr; }

Q_SIGNALS:
    // A menu item of the window, for the app to carry out.
    void requested(quendra::server::workspace::Request request);

private:
    void readRequests(QProcess* process);
    void send(const workspace::Command& command);
    // The window of `process` is gone; the process is left to end.
    void retire(QProcess* process);
    void ended(QProcess* process);

    QString program_;
    // The program whose window is open; none when it is closed.
    QProcess* current_ = nullptr;
    // Every program that has not ended yet, the current one included.
    std::vector<std::unique_ptr<QProcess>> processes_;
    workspace::LineBuffer lines_;
};

} // namespace quendra::server
