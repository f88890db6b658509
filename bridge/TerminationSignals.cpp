/*
 * Keeps SIGTERM, SIGINT and SIGHUP blocked and reads them from a signalfd instead of a handler;
 * endBySignal later reproduces a signal's default ending once cleanup is done.
 */
#include "bridge/TerminationSignals.h"

#include <cerrno>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace quendra::bridge {

sigset_t terminationSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGHUP);
    return set;
}

void blockTerminationSignals() noexcept {
    const sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalReader::SignalReader() {
    const sigset_t set = terminationSignals();
    // Non-blocking, so take returns at once when nothing waits; close-on-exec keeps the descriptor
    // out of ssh.
    fd_ = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "Could not watch for signals");
    }
}

std::optional<int> SignalReader::take() {
    signalfd_siginfo info{};
    ssize_t n = 0;
    while ((n = ::read(fd_.get(), &info, sizeof info)) < 0 && errno == EINTR) {
    }
    // A failed read, including the one with nothing pending, or a short read yields nothing.
    if (n != static_cast<ssize_t>(sizeof info)) {
        return std::nullopt;
    }
    return static_cast<int>(info.ssi_signo);
}

void endBySignal(int number) noexcept {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(number, &defaultAction, nullptr);
    // Raised while still blocked, the signal stays pending; unblocking only it then delivers it
    // under the default action. The fallback exit status would be 143 for SIGTERM (15).
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, number);
    ::raise(number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached for the termination signals, whose default action ends us.
    ::_exit(128 + number);
}

} // namespace quendra::bridge
