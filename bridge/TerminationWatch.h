#pragma once

#include "bridge/TerminationSignals.h"
#include "core/Process.h"
#include "core/UniqueFd.h"

#include <mutex>
#include <optional>
#include <thread>

namespace quendra::bridge {

// Watches for termination signals on a thread of its own while the main
// thread is busy inside one outside program after another. A signal marks
// the run as stopping and terminates the program tracked at that moment;
// a program tracked after the mark is terminated as soon as it is tracked.
// The signals must be blocked (blockTerminationSignals) for it to see them.
class TerminationWatch {
public:
    // Throws std::system_error.
    TerminationWatch();
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    void track(const ProcessHandle& process);
    void untrack();
    [[nodiscard]] bool stopping() const;

private:
    void watch();

    SignalReader signals_;
    UniqueFd wake_;
    mutable std::mutex mutex_;
    std::optional<ProcessHandle> current_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quendra::bridge
