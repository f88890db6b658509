// Connections from another account beside the owner's own requests.
#include "GatewayTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quendra {
namespace {

using namespace test;

constexpr uid_t nobody = 65534;

// In a forked child of this threaded program: closes every descriptor but
// the two given, so the child holds no socket of the gateway's.
void closeAllBut(int first, int second) {
    const auto [low, high] = std::minmax(first, second);
    ::close_range(3, static_cast<unsigned>(low) - 1, 0);
    ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    ::close_range(static_cast<unsigned>(high) + 1, UINT_MAX, 0);
}

// Processes of another account that connect to a loopback port over and
// over and close each connection at once, most often before the other side
// has looked at it. They run until the flood goes out of scope.
class StrangerFlood {
public:
    StrangerFlood(std::uint16_t port, int processes) {
        int stop[2];
        int ready[2];
        EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        stop_.reset(stop[1]);
        const UniqueFd stopRead(stop[0]);
        const UniqueFd readyRead(ready[0]);
        UniqueFd readyWrite(ready[1]);
        // Prepared before the forks: the children only make system calls.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                closeAllBut(stopRead.get(), readyWrite.get());
                if (::setresuid(nobody, nobody, nobody) != 0) {
                    ::_exit(2);
                }
                bool told = false;
                // The pipe hangs up when the flood is dropped.
                for (pollfd hangUp{stopRead.get(), POLLIN, 0}; ::poll(&hangUp, 1, 0) == 0;) {
                    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address) == 0) {
                        if (!told) {
                            told = ::write(readyWrite.get(), "x", 1) == 1;
                        }
                    }
                    ::close(socket);
                }
                ::_exit(0);
            }
            if (child > 0) {
                children_.push_back(child);
            }
        }
        // Every process has connected once (or ended: then its end closes).
        readyWrite.reset();
        char byte = 0;
        while (connected_ < static_cast<int>(children_.size()) &&
               ::read(readyRead.get(), &byte, 1) == 1) {
            ++connected_;
        }
    }
    StrangerFlood(const StrangerFlood&) = delete;
    StrangerFlood& operator=(const StrangerFlood&) = delete;
    ~StrangerFlood() {
        stop_.reset();
        for (const pid_t child : children_) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }

    // Processes that have connected at least once.
    [[nodiscard]] int connected() const { return connected_; }

private:
    UniqueFd stop_;
    std::vector<pid_t> children_;
    int connected_ = 0;
};

TEST(StrangerFlood, OwnerRequestsAreAllServedBesideAFlood) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root";
    }
    const auto gateway = WorkspaceGateway::create(profileFor(closedPort()), "key");
    gateway->start();
    const StopOnExit stop(*gateway);
    const std::string url = gateway->openURL();
    const std::string opener = "GET " + url.substr(url.find("/_quendra_open/")) +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway->port()) +
                               "\r\n\r\n";

    const int strangers = 8;
    const StrangerFlood flood(gateway->port(), strangers);
    ASSERT_EQ(flood.connected(), strangers);

    // Several browser connections at once, as a page load makes, well under
    // the owner's sixteen.
    constexpr int requests = 100;
    std::atomic<int> next = 0;
    std::atomic<int> served = 0;
    std::mutex failureLock;
    std::string failure;
    std::vector<std::jthread> browsers;
    for (int i = 0; i < 4; ++i) {
        browsers.emplace_back([&] {
            while (next.fetch_add(1) < requests) {
                const std::string answer = ask(gateway->port(), opener);
                if (answer.starts_with("HTTP/1.1 303 Quendra\r\n")) {
                    ++served;
                } else {
                    const std::lock_guard guard(failureLock);
                    failure = answer.empty() ? "closed without a reply" : answer;
                }
            }
        });
    }
    browsers.clear();
    EXPECT_EQ(served.load(), requests) << "one failed answer: " << failure;
    gateway->stopAndWait();
}

} // namespace
} // namespace quendra
