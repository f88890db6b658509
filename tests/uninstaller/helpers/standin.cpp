// A process that takes the place of an app, a server process, a service or
// a connection helper in the uninstaller's tests. It runs with any
// arguments; what it does comes from its environment:
//   STANDIN_LOCK=FILE     holds an exclusive flock on FILE while it runs
//   STANDIN_SIGNALS=FILE  appends "TERM", "INT" or "HUP" and a line feed to
//                         FILE for each stop signal it receives
//   STANDIN_SHRUG=1       goes on running after a stop signal
//   STANDIN_LINGER=1      on a stop signal its main thread ends first and
//                         another thread ends the process a second later:
//                         the time a process takes to exit, drawn out (its
//                         program is no longer shown while it still runs)
//   STANDIN_READY=FILE    creates FILE once all of the above is in place
// It ends on the first stop signal (unless it shrugs) and after 120 s in
// any case, so a failed test leaves nothing running for long.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void append(const char* file, const char* text) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, text, std::strlen(text));
        ::close(fd);
    }
}

const char* nameOf(int number) {
    switch (number) {
    case SIGTERM:
        return "TERM\n";
    case SIGINT:
        return "INT\n";
    default:
        return "HUP\n";
    }
}

void* endLater(void*) {
    ::sleep(1);
    ::_exit(0);
}

// Ends the main thread and leaves the end of the process to another one.
int linger() {
    pthread_t last{};
    if (::pthread_create(&last, nullptr, endLater, nullptr) != 0) {
        return 4;
    }
    ::pthread_exit(nullptr);
}

} // namespace

int main() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    if (const char* lock = std::getenv("STANDIN_LOCK")) {
        const int fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return 3;
        }
    }
    const char* signals = std::getenv("STANDIN_SIGNALS");
    const bool shrug = std::getenv("STANDIN_SHRUG") != nullptr;
    const bool lingers = std::getenv("STANDIN_LINGER") != nullptr;
    if (const char* ready = std::getenv("STANDIN_READY")) {
        append(ready, "ready\n");
    }

    const std::time_t end = std::time(nullptr) + 120;
    for (;;) {
        const std::time_t now = std::time(nullptr);
        if (now >= end) {
            return 0;
        }
        const timespec left{end - now, 0};
        const int received = ::sigtimedwait(&stops, nullptr, &left);
        if (received <= 0) {
            continue;
        }
        if (signals != nullptr) {
            append(signals, nameOf(received));
        }
        if (lingers) {
            return linger();
        }
        if (!shrug) {
            return 0;
        }
    }
}
