#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quendra::client {

// Hands calls from worker threads to the thread of one QObject, for as long
// as that object wants them. Workers share the relay; the owner detaches it
// before it goes, and a call posted after that is dropped.
class MainThreadRelay {
public:
    explicit MainThreadRelay(QObject* target) : target_(target) {}
    MainThreadRelay(const MainThreadRelay&) = delete;
    MainThreadRelay& operator=(const MainThreadRelay&) = delete;

    // Queues `call` to run on the target's thread. Posting under the lock
    // means the target cannot be between `detach` and its destructor, which
    // removes whatever was posted to it and not yet run.
    void post(std::function<void()> call) {
        const std::lock_guard guard(lock_);
        if (target_ != nullptr) {
            QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
        }
    }

    void detach() {
        const std::lock_guard guard(lock_);
        target_ = nullptr;
    }

private:
    std::mutex lock_;
    QObject* target_;
};

// The outcome of a piece of background work: its value, or the text of the
// error it threw.
template <typename Value> struct Outcome {
    std::optional<Value> value;
    QString error;
};

// Runs `work` on a thread of its own and hands its outcome to `done` on the
// relay's thread. The work gets only what it captured: copies, never the
// model. The thread is detached: blocking work (ssh, agent tools) may run
// for minutes and must not hold up the app when it quits.
template <typename Value>
void runInBackground(const std::shared_ptr<MainThreadRelay>& relay, std::function<Value()> work,
                     std::function<void(Outcome<Value>)> done) {
    std::thread([relay, work = std::move(work), done = std::move(done)]() mutable {
        Outcome<Value> outcome;
        try {
            outcome.value = work();
        } catch (const std::exception& error) {
            outcome.error = QString::fromStdString(error.what());
        }
        relay->post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    }).detach();
}

} // namespace quendra::client
