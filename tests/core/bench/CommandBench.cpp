// How long `command` takes to return after its program has ended.
// The program's end is observed independently through a process descriptor
// of our own, opened in onStart (the child is not reaped before command
// returns, so the pid is still that child's).
#include "core/Command.h"
#include "tests/support/BenchStats.h"

#include <poll.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

using quendra::bench::percentile;

struct Sample {
    double wall;    // whole call
    double latency; // program's end to return
};

Sample measure(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    Clock::time_point ended;
    std::thread watcher;
    const auto start = Clock::now();
    quendra::command(program, arguments, {.onStart = [&](const quendra::ProcessHandle& handle) {
                         const int fd = ::pidfd_open(handle.pid(), 0);
                         watcher = std::thread([fd, &ended] {
                             pollfd watched{fd, POLLIN, 0};
                             ::poll(&watched, 1, -1);
                             ended = Clock::now();
                             ::close(fd);
                         });
                     }});
    const auto returned = Clock::now();
    watcher.join();
    return {Milliseconds(returned - start).count(), Milliseconds(returned - ended).count()};
}

void report(const char* name, const std::filesystem::path& program,
            const std::vector<std::string>& arguments, int runs) {
    std::vector<double> wall;
    std::vector<double> latency;
    for (int i = 0; i < runs; ++i) {
        const Sample s = measure(program, arguments);
        wall.push_back(s.wall);
        latency.push_back(s.latency);
    }
    std::printf("%-28s runs %4d  wall median %7.2f ms  end-to-return median %6.2f ms  p90 %6.2f "
                "ms\n",
                name, runs, percentile(wall, 0.5), percentile(latency, 0.5),
                percentile(latency, 0.9));
}

} // namespace

int main() {
    report("/bin/true", "/bin/true", {}, 500);
    report("10 MiB to standard output", "/usr/bin/head", {"-c", "10485760", "/dev/zero"}, 50);
    return 0;
}
