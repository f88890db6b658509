// What the gateway adds to a `quendra-web` exchange, and how it behaves
// with 16 browser connections at once. Run through tests/support/with-sshd.
#include "../GatewayTestSupport.h"
#include "client/gateway/LoopbackPeer.h"
#include "client/gateway/WebExchange.h"
#include "core/Command.h"
#include "core/ReadFile.h"
#include "core/SSHConnection.h"
#include "tests/support/BenchStats.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace quendra;
using Clock = std::chrono::steady_clock;

namespace {

using bench::percentile;

// Every variable it reads must be set, because the bench cannot run without the test sshd. A
// missing one ends the program with status 2.
std::string need(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        std::fprintf(stderr, "%s is not set: run through tests/support/with-sshd\n", name);
        std::exit(2);
    }
    return value;
}

// Durations are kept as fractional milliseconds so that percentiles can show sub-millisecond
// costs.
double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// ssh processes that are children of this program right now.
int runningSsh() {
    // The process name sits in parentheses and may itself contain spaces or ')'. The code
    // therefore splits at the last ')', where the state and the parent pid follow. An entry whose
    // process ends during the scan throws, and that entry is skipped. An error opening /proc ends
    // the loop and yields 0.
    int count = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        try {
            const std::string stat = readFile(entry.path() / "stat");
            const std::size_t open = stat.find('(');
            const std::size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            char state = 0;
            long parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
                std::to_string(parent) == self &&
                stat.substr(open + 1, close - open - 1) == "ssh" && state != 'Z') {
                ++count;
            }
        } catch (const std::exception&) {
        }
    }
    return count;
}

// Both ends of one loopback connection, the way the gateway sees its own.
struct Connection {
    UniqueFd listener;
    UniqueFd client;
    UniqueFd accepted;
};
Connection connectionPair() {
    Connection c;
    // The address port is left at zero, so the kernel picks a free one. getsockname then writes
    // the chosen port back into the address before the client connects.
    c.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(c.listener.get(), generic, length) != 0 || ::listen(c.listener.get(), 1) != 0 ||
        ::getsockname(c.listener.get(), generic, &length) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    c.client = test::connectTo(ntohs(address.sin_port));
    // A backlog of 1 is enough because exactly one client connects before this accept4.
    c.accepted.reset(::accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return c;
}

} // namespace

int main(int argc, char** argv) {
    // Without an argument the bench runs 100 rounds of each measurement.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    // Under with-workspace the real SSH gate and Workspace answer; otherwise
    // the scripted peer does, which leaves the Workspace's own time out.
    std::string identity;
    ConnectionProfile profile;
    if (std::getenv("QUENDRA_TEST_PROFILE") != nullptr) {
        identity = readFile(need("QUENDRA_TEST_IDENTITY"));
        profile = ConnectionProfile::decode(readFile(need("QUENDRA_TEST_PROFILE")));
    } else {
        const std::filesystem::path key =
            std::filesystem::path(need("QUENDRA_TEST_SSH_DIR")) / "bench-key";
        const CommandResult made =
            command("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()});
        if (made.code != 0) {
            std::fprintf(stderr, "ssh-keygen failed: %s\n", made.error.c_str());
            return 1;
        }
        // The key is appended to the test sshd's authorized keys with "restrict" and a forced
        // command. Every ssh login with this key therefore runs the scripted peer, whatever
        // command the client asks for.
        std::ofstream(need("QUENDRA_TEST_SSH_AUTHORIZED_KEYS"), std::ios::app)
            << "restrict,command=\"/usr/bin/python3 '" << QUENDRA_WEB_PEER << "' /dev/null\" "
            << readFile(key.string() + ".pub");
        identity = readFile(key);
        profile =
            test::profileFor(static_cast<std::uint16_t>(std::stoi(need("QUENDRA_TEST_SSH_PORT"))),
                             need("QUENDRA_TEST_SSH_USER"), need("QUENDRA_TEST_SSH_HOST_KEY"));
    }
    std::printf("server side: %s\n", std::getenv("QUENDRA_TEST_PROFILE") != nullptr
                                         ? "SSH gate and Workspace"
                                         : "scripted quendra-web peer");

    const auto gateway = WorkspaceGateway::create(profile, identity);
    gateway->start();
    const std::string url = gateway->openURL();
    // The request already carries the Host and Cookie the gateway checks, with the token taken
    // from the opener URL. It is served without going through the opener.
    const std::string request =
        "GET /graph HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway->port()) +
        "\r\nCookie: " + gateway->cookieName() + "=" + url.substr(url.rfind('/') + 1) + "\r\n\r\n";
    const std::string success = "HTTP/1.1 200 Quendra\r\n";

    // The direct exchange: the same request line through ssh, the
    // connection made once.
    const SSHConnection direct(profile, identity);
    std::vector<std::string> arguments = direct.arguments();
    arguments.emplace_back("quendra-web");
    // The request line is wrapped the way the gateway would send it: the same method, path and
    // version, no headers and an empty body.
    const std::string line = web::envelope(BrowserRequest{"GET", "/graph", "HTTP/1.1", {}}, "");

    std::vector<double> viaGateway;
    std::vector<double> viaSsh;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        const std::string answer = test::ask(gateway->port(), request);
        viaGateway.push_back(milliseconds(Clock::now() - start));
        // The first wrong answer on either path ends the bench with status 1, so every timing
        // belongs to a successful exchange.
        if (!answer.starts_with(success)) {
            std::fprintf(stderr, "unexpected gateway answer:\n%s\n", answer.substr(0, 400).c_str());
            return 1;
        }
        start = Clock::now();
        CommandOptions options;
        options.input = line;
        const CommandResult result = command("/usr/bin/ssh", arguments, std::move(options));
        viaSsh.push_back(milliseconds(Clock::now() - start));
        if (result.code != 0 || web::reply(result.code, result.output).status != 200) {
            std::fprintf(stderr, "direct exchange failed: %s\n", result.error.c_str());
            return 1;
        }
    }
    std::vector<double> added(viaGateway.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        // Each round's gateway time minus its direct time. A single round can be negative when ssh
        // was slow that round.
        added[i] = viaGateway[i] - viaSsh[i];
    }
    std::printf(
        "latency over %d rounds (ms): gateway median %.1f p90 %.1f | direct ssh median %.1f "
        "p90 %.1f | added median %.1f\n",
        rounds, percentile(viaGateway, 0.5), percentile(viaGateway, 0.9), percentile(viaSsh, 0.5),
        percentile(viaSsh, 0.9), percentile(added, 0.5));

    // Where the added time goes: the per-request key files, and the look-up
    // of the connecting socket's owner. A peer that closes at once (as
    // another account may, over and over) must cost no more than one that
    // stays.
    std::vector<double> keyFiles;
    std::vector<double> owners;
    std::vector<double> gone;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        { const SSHConnection connection(profile, identity); }
        keyFiles.push_back(milliseconds(Clock::now() - start));
        Connection pair = connectionPair();
        start = Clock::now();
        (void)peerIsOwnUser(pair.accepted.get());
        owners.push_back(milliseconds(Clock::now() - start));
        // Closing the client end lets the second look-up measure a peer that has already gone.
        pair.client.reset();
        start = Clock::now();
        (void)peerIsOwnUser(pair.accepted.get());
        gone.push_back(milliseconds(Clock::now() - start));
    }
    std::printf(
        "per request (ms): key files median %.2f p90 %.2f | socket owner look-up median %.2f p90 "
        "%.2f, of a closed peer median %.2f p90 %.2f\n",
        percentile(keyFiles, 0.5), percentile(keyFiles, 0.9), percentile(owners, 0.5),
        percentile(owners, 0.9), percentile(gone, 0.5), percentile(gone, 0.9));

    // Load: 16 clients share 200 requests.
    std::atomic<int> next = 0;
    std::atomic<int> succeeded = 0;
    std::atomic<bool> done = false;
    std::atomic<int> most = 0;
    std::atomic<bool> reported = false;
    // Only the sampler writes to "most", so the separate load and store in the max cannot race. It
    // polls every millisecond, so very short-lived ssh processes can be missed.
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most.load(), runningSsh());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto loadStart = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&] {
            // fetch_add returns the value before the increment, so exactly the values 0 to 199
            // pass. The 16 threads share exactly 200 requests between them.
            while (next.fetch_add(1) < 200) {
                const std::string answer = test::ask(gateway->port(), request);
                if (answer.starts_with(success)) {
                    ++succeeded;
                } else if (!reported.exchange(true)) {
                    std::fprintf(stderr, "a failed answer:\n%s\n", answer.substr(0, 600).c_str());
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    const double loadTime = milliseconds(Clock::now() - loadStart);
    done = true;
    sampler.join();
    // 200000.0 / loadTime is 200 requests times 1000 ms per second. For example, a load time of
    // 2500 ms gives 80 requests/s.
    std::printf(
        "load: %d of 200 succeeded with 16 clients in %.0f ms (%.1f requests/s); at most %d ssh "
        "at once\n",
        succeeded.load(), loadTime, 200000.0 / loadTime, most.load());
    gateway->stopAndWait();
    // The bench passes only if all 200 requests succeeded and the sampler never saw more than 16
    // ssh children at once.
    return succeeded == 200 && most <= 16 ? 0 : 1;
}
