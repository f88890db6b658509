// A child program for the process tests, with behaviour no system tool
// offers in one piece.
//   child state             prints its signal mask, three dispositions and
//                           its open descriptors
//   child shrug-term FILE   records each SIGTERM in FILE and goes on
//                           running for 300 s; FILE appears and it says
//                           "ready" once it will
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

int marker = -1;

void recordTerm(int) {
    const char text[] = "term\n";
    (void)!::write(marker, text, sizeof text - 1);
}

const char* disposition(int number) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
        return "default";
    }
    return current.sa_handler == SIG_IGN ? "ignored" : "handled";
}

int state() {
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    int blocked = 0;
    for (int number = 1; number < NSIG; ++number) {
        blocked += ::sigismember(&mask, number) == 1 ? 1 : 0;
    }
    std::printf("blocked=%d pipe=%s term=%s int=%s fds=", blocked, disposition(SIGPIPE),
                disposition(SIGTERM), disposition(SIGINT));
    DIR* fds = ::opendir("/proc/self/fd");
    const int own = ::dirfd(fds);
    std::string list;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
            list += std::string(list.empty() ? "" : ",") + entry->d_name;
        }
    }
    ::closedir(fds);
    std::printf("%s\n", list.c_str());
    return 0;
}

int shrugTerm(const char* file) {
    const std::string part = std::string(file) + ".part";
    marker = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct sigaction handler {};
    handler.sa_handler = recordTerm;
    ::sigaction(SIGTERM, &handler, nullptr);
    if (::rename(part.c_str(), file) != 0) {
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    timespec left{300, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "state") == 0) {
        return state();
    }
    if (argc == 3 && std::strcmp(argv[1], "shrug-term") == 0) {
        return shrugTerm(argv[2]);
    }
    std::fprintf(stderr, "usage: child state | child shrug-term FILE\n");
    return 2;
}
