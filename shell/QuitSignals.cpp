#include "shell/QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quendra::shell {
namespace {

// A signal handler can reach nothing else: the pipe is process-wide by
// nature. Written once, before any thread starts.
int readEnd = -1;
int writeEnd = -1;

extern "C" void quitSignalArrived(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already tells the loop that a signal came.
    (void)!::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

void installQuitSignals() {
    if (readEnd >= 0) {
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "Could not make a pipe");
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = quitSignalArrived;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int quitSignalDescriptor() noexcept {
    return readEnd;
}

bool takeQuitSignals() noexcept {
    bool arrived = false;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(readEnd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        arrived = arrived || n > 0;
    }
    return arrived;
}

} // namespace quendra::shell
