// What the bridge adds to an agent's MCP session. Run under both wrappers:
//   tests/support/with-keyring tests/support/with-sshd
//       build/default/tests/bridge/bridge_session_bench [RUNS]
// It enrolls a download of the server side, then times, alternating, an MCP
// initialize round trip (start to the reply) through the installed
// `QuendraBridge --profile ID` and through /usr/bin/ssh started directly with
// the same 32 arguments, and reads the bridge's own resident memory (ssh not
// included) while the session is open.
#include "core/KeyStore.h"
#include "core/SSHConnection.h"
#include "tests/bridge/RunningBridge.h"
#include "tests/support/BenchStats.h"
#include "tests/support/TestClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

using quendra::bench::median;

struct Run {
    double milliseconds = 0;
    long residentKiB = 0;
    long peakKiB = 0;
};

// A field of /proc/<pid>/status in KiB.
long statusKiB(pid_t pid, const char* field) {
    const std::string status = quendra::test::processFile(std::to_string(pid), "status");
    const auto at = status.find(std::string("\n") + field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field) + 2);
}

Run roundTrip(const fs::path& program, const std::vector<std::string>& arguments,
              const fs::path& errors, bool measureMemory) {
    const auto start = Clock::now();
    quendra::test::RunningBridge session(program, arguments, errors);
    session.send(quendra::test::initializeRequest());
    if (session.reply().at("id") != 1) {
        throw std::runtime_error("unexpected reply");
    }
    Run run{Milliseconds(Clock::now() - start).count()};
    if (measureMemory) {
        run.residentKiB = statusKiB(session.pid(), "VmRSS");
        run.peakKiB = statusKiB(session.pid(), "VmHWM");
    }
    session.closeInput();
    if (session.process().waitFor(std::chrono::seconds(20)) != 0) {
        throw std::runtime_error("session failed: " + session.errorOutput());
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    quendra::test::TestClient client(QUENDRA_BRIDGE);
    quendra::test::TemporaryFolder scratch;
    const fs::path errors = scratch.path() / "errors";
    const quendra::ConnectionProfile profile = client.enrolledDownload();

    const quendra::SSHConnection direct(profile,
                                        quendra::KeyStore::get("identity." + profile.id, true));
    const std::vector<std::string> bridgeArguments{"--profile", profile.id};
    roundTrip(client.store().bridge(), bridgeArguments, errors, false); // warm up both
    roundTrip(quendra::sshProgram, direct.arguments(), errors, false);

    std::vector<double> bridgeTimes;
    std::vector<double> directTimes;
    long resident = 0;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const Run viaBridge = roundTrip(client.store().bridge(), bridgeArguments, errors, true);
        bridgeTimes.push_back(viaBridge.milliseconds);
        resident = std::max(resident, viaBridge.residentKiB);
        peak = std::max(peak, viaBridge.peakKiB);
        directTimes.push_back(
            roundTrip(quendra::sshProgram, direct.arguments(), errors, false).milliseconds);
    }
    const double b = median(bridgeTimes);
    const double d = median(directTimes);
    std::printf("runs %d (alternating), MCP initialize round trip from start to reply\n", runs);
    std::printf("ssh directly              median %7.1f ms\n", d);
    std::printf("QuendraBridge --profile   median %7.1f ms\n", b);
    std::printf("added by the bridge       %+7.1f ms (%+.1f%%)\n", b - d, 100.0 * (b - d) / d);
    std::printf(
        "bridge resident memory    %ld KiB now, %ld KiB at its peak (largest of all runs)\n",
        resident, peak);
    return 0;
}
