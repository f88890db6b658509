#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quendra {

// Counts work that has begun and not yet ended, and lets a thread wait,
// with a limit, until none is left.
class WaitGroup {
public:
    void enter() {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    void leave() {
        const std::lock_guard lock(mutex_);
        if (--count_ == 0) {
            idle_.notify_all();
        }
    }
    // True when the count reached zero within `limit`.
    bool waitFor(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

} // namespace quendra
