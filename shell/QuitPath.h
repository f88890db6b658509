#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

class QSessionManager;

namespace quendra::shell {

// The app's answer to "should the app terminate?".
enum class QuitAnswer {
    now,    // it ends at once
    later,  // it ends once the app calls replyToQuit(true)
    cancel, // it keeps running
};

// The one way an app ends. The menu's Quit, SIGTERM and SIGINT (another
// program's quit request), the last window closing (where the app asks for
// that) and a log-out all ask the same question; an answer of `later` holds
// the quit until the app replies once. Lives on the main thread.
class QuitPath : public QObject {
    Q_OBJECT

public:
    // Watches the quit signals (see installQuitSignals) and the session
    // manager, and takes over the last-window rule from Qt.
    explicit QuitPath(QObject* parent = nullptr);

    // Unset, the answer is `now`.
    void setShouldTerminate(std::function<QuitAnswer()> answer);
    // Whether closing the last window asks to quit (default: no).
    void setQuitsAfterLastWindowClosed(bool quits);

public Q_SLOTS:
    // Asks the question; ignored while an earlier `later` awaits its reply
    // or the app is already ending.
    void requestQuit();
    // The reply to a `later` answer: true ends the app, false keeps it. A
    // reply nobody waits for is ignored.
    void replyToQuit(bool terminate);

Q_SIGNALS:
    // The app is about to end (emitted once, right before the event loop
    // exits): the last moment to clean up.
    void willTerminate();

private:
    void signalArrived();
    void lastWindowClosed();
    void commitData(QSessionManager& manager);
    QuitAnswer ask();
    void terminate();

    std::function<QuitAnswer()> answer_;
    std::unique_ptr<QSocketNotifier> signals_;
    bool quitsAfterLastWindowClosed_ = false;
    bool waiting_ = false;
    bool ending_ = false;
};

} // namespace quendra::shell
