#include "server/ChildProcess.h"

#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quendra::server {
namespace {

// Runs in the child between fork and exec: system calls only, nothing that
// allocates or locks.
void resetChildState() {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Handlers do not survive exec, but "ignored" does.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &defaults, nullptr); // refused for reserved signals; fine
        }
    }

    // Marking rather than closing keeps QProcess's own start report pipe
    // (already close-on-exec) working until the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit limit{};
        const rlim_t highest =
            ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                ? limit.rlim_cur
                : 65536;
        for (rlim_t fd = 3; fd < highest; ++fd) {
            const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0) {
                ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}

} // namespace

std::optional<QString> launchChild(QProcess& process) {
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setChildProcessModifier(resetChildState);
    process.start();
    if (!process.waitForStarted(-1)) {
        return process.errorString();
    }
    return std::nullopt;
}

} // namespace quendra::server
