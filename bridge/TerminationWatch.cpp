/*
 * Runs a poll loop on its own thread over the signal reader and an eventfd. The main thread tracks
 * and untracks each outside program under the mutex, and the destructor wakes the loop through the
 * eventfd and joins it.
 */
#include "bridge/TerminationWatch.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace quendra::bridge {

TerminationWatch::TerminationWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) {
        throw std::system_error(errno, std::generic_category(), "Could not watch for signals");
    }
    // thread_ is declared last, so the reader, the eventfd and the mutex it uses all exist before
    // it starts.
    thread_ = std::thread([this] { watch(); });
}

TerminationWatch::~TerminationWatch() {
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void TerminationWatch::track(const ProcessHandle& process) {
    const std::lock_guard lock(mutex_);
    current_ = process;
    // Covers a signal that came before this program started: it is terminated as soon as it is
    // tracked.
    if (stopping_) {
        current_->terminate();
    }
}

void TerminationWatch::untrack() {
    const std::lock_guard lock(mutex_);
    current_.reset();
}

bool TerminationWatch::stopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void TerminationWatch::watch() {
    pollfd watched[2] = {{signals_.descriptor(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other poll failure ends the watch quietly, and stopping_ stays false.
            return;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            return;
        }
        if ((watched[0].revents & POLLIN) != 0 && signals_.take()) {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            if (current_) {
                current_->terminate();
            }
        }
    }
}

} // namespace quendra::bridge
