#include "GatewayTestSupport.h"
#include "core/ClientError.h"
#include "core/Paths.h"
#include "core/ReadFile.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quendra {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

struct Started {
    std::shared_ptr<WorkspaceGateway> gateway;
    std::uint16_t port = 0;
    std::string token;
    std::string host;
    std::string cookie;

    explicit Started(WorkspaceGateway::Tunnel tunnel = {})
        : gateway(WorkspaceGateway::create(profileFor(closedPort()), "key", std::move(tunnel))) {
        gateway->start();
        port = gateway->port();
        token = gateway->openURL().substr(gateway->openURL().rfind('/') + 1);
        host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        cookie = "Cookie: " + gateway->cookieName() + "=" + token + "\r\n";
    }
    ~Started() { gateway->stopAndWait(); }
};

TEST(WorkspaceGateway, InvalidProfileMakesNoGateway) {
    ConnectionProfile profile = profileFor(22);
    profile.port = 0;
    try {
        WorkspaceGateway::create(profile, "key");
        ADD_FAILURE() << "made";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.message(), "Invalid Quendra connection profile");
    }
}

TEST(WorkspaceGateway, EveryGatewayHasItsOwnPortAndToken) {
    const Started first;
    const Started second;
    EXPECT_NE(first.port, second.port);
    EXPECT_NE(first.token, second.token);
    EXPECT_EQ(first.token.size(), 64U);
    EXPECT_EQ(first.gateway->origin(), "http://127.0.0.1:" + std::to_string(first.port));
    EXPECT_EQ(first.gateway->cookieName(), "QuendraClient_" + std::to_string(first.port));
    EXPECT_EQ(first.gateway->openURL(), first.gateway->origin() + "/_quendra_open/" + first.token);

    // The opener of one gateway does not open another.
    EXPECT_EQ(ask(second.port,
                  "GET /_quendra_open/" + first.token + " HTTP/1.1\r\n" + second.host + "\r\n"),
              expectedResponse(403, "", refusalText));
}

TEST(WorkspaceGateway, OpenerSetsTheCookieWithoutSsh) {
    const Started started;
    const std::size_t children = childProcesses();
    EXPECT_EQ(
        ask(started.port,
            "GET /_quendra_open/" + started.token + " HTTP/1.1\r\n" + started.host + "\r\n"),
        expectedResponse(303,
                         "Location: /graph\r\nSet-Cookie: " + started.gateway->cookieName() + "=" +
                             started.token +
                             "; HttpOnly; SameSite=Strict; Path=/\r\nCache-Control: no-store\r\n",
                         ""));
    EXPECT_EQ(childProcesses(), children);

    // The same through a real HTTP client, which keeps the cookie.
    const std::filesystem::path jar = temporaryDirectory() / "jar";
    const std::string curl = "curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -c '" +
                             jar.string() + "' '" + started.gateway->openURL() + "'";
    FILE* pipe = ::popen(curl.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const std::size_t read = std::fread(line, 1, sizeof line - 1, pipe);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(std::string(line, read), "303 " + started.gateway->origin() + "/graph");
    const std::string saved = readFile(jar);
    EXPECT_NE(saved.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\t" +
                         started.gateway->cookieName() + "\t" + started.token),
              std::string::npos)
        << saved;
    std::filesystem::remove(jar);
}

TEST(WorkspaceGateway, HostileRequestsGetTheirExactAnswers) {
    // Requests that pass every check reach the tunnel. Its stand-in takes the
    // whole request line, then fails the way ssh does when it finds no
    // server. (Real ssh may end before the line is written, which makes the
    // runner's broken-pipe error instead.)
    const Started started({.program = standInProgram("no-server", "cat >/dev/null\nexit 255\n")});
    const Started earlier;
    const std::string& host = started.host;
    const std::string& cookie = started.cookie;
    const std::string origin = "Origin: " + started.gateway->origin() + "\r\n";
    const std::string port = std::to_string(started.port);
    const std::string forbidden = expectedResponse(403, "", "");
    const std::string refused = expectedResponse(403, "", refusalText);
    const std::string badRequest = expectedResponse(400, "", "");
    const std::string tunnelled = expectedErrorPage(cannotOpen);
    const auto get = [](const std::string& headers) {
        return "GET /graph HTTP/1.1\r\n" + headers + "\r\n";
    };
    const auto post = [&](const std::string& headers, const std::string& body) {
        return "POST /api/notes HTTP/1.1\r\n" + host + cookie + origin + headers + "\r\n" + body;
    };
    const auto padded = [&](std::size_t size) {
        std::string head = "GET /graph HTTP/1.1\r\n" + host + cookie + "X-Pad: ";
        head.append(size - head.size(), 'p');
        return head + "\r\n\r\n";
    };

    const struct {
        const char* name;
        std::string request;
        std::string answer;
    } cases[] = {
        {"rebinding host", get("Host: localhost:" + port + "\r\n" + cookie), forbidden},
        {"another port", get("Host: 127.0.0.1:" + std::to_string(earlier.port) + "\r\n" + cookie),
         forbidden},
        {"no cookie", get(host), refused},
        {"wrong cookie",
         get(host + "Cookie: " + started.gateway->cookieName() + "=" + std::string(64, '0') +
             "\r\n"),
         refused},
        {"earlier gateway's cookie", get(host + earlier.cookie), refused},
        {"Origin null on GET", get(host + cookie + "Origin: null\r\n"), refused},
        {"POST without Origin",
         "POST /api/notes HTTP/1.1\r\n" + host + cookie + "Content-Length: 0\r\n\r\n", refused},
        {"HEAD", "HEAD /graph HTTP/1.1\r\n" + host + cookie + "\r\n",
         expectedResponse(405, "", "")},
        {"HTTP/2.0 with a broken line", "GET /graph HTTP/2.0\r\nbroken\r\n\r\n",
         expectedResponse(405, "", "")},
        {"chunked", post("Transfer-Encoding: chunked\r\n", "0\r\n\r\n"), badRequest},
        {"length +5", post("Content-Length: +5\r\n", "hello"), tunnelled},
        {"length -1", post("Content-Length: -1\r\n", ""), badRequest},
        {"length 1048577", post("Content-Length: 1048577\r\n", ""), badRequest},
        {"pipelined", get(host + cookie) + get(host + cookie), badRequest},
        {"head of 65536 bytes", padded(65536), tunnelled},
        {"head of 65537 bytes", padded(65537), expectedErrorPage("Invalid browser request")},
        {"line without colon", get(host + cookie + "Broken\r\n"),
         expectedErrorPage("Invalid browser header")},
        {"folded header", get(host + cookie + "X-A: 1\r\n more\r\n"),
         expectedErrorPage("Invalid browser header")},
        {"two cookie headers", get(host + cookie + cookie),
         expectedErrorPage("Duplicate browser header")},
        {"invalid UTF-8", get(host + cookie + "X-A: \xED\xA0\x80\r\n"),
         expectedErrorPage("Invalid browser request")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ask(started.port, row.request), row.answer);
    }
}

TEST(WorkspaceGateway, SeventeenthConnectionIsClosedWithoutReply) {
    const Started started;
    std::vector<UniqueFd> open;
    for (int i = 0; i < 16; ++i) {
        open.push_back(connectTo(started.port));
    }
    const UniqueFd extra = connectTo(started.port);
    EXPECT_EQ(readToEnd(extra.get()), "");

    // One of the sixteen finishes; the next connection is served.
    const std::string head = "HEAD / HTTP/1.1\r\n\r\n";
    sendAll(open.front().get(), head);
    EXPECT_EQ(readToEnd(open.front().get()), expectedResponse(405, "", ""));
    EXPECT_EQ(ask(started.port, head), expectedResponse(405, "", ""));
}

TEST(WorkspaceGateway, StopCutsConnectionsAndLeavesNothingOpen) {
    (void)closedPort(); // holds a socket for the whole test program
    const std::size_t descriptors = openDescriptors();
    std::set<int> inherited;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        inherited.insert(std::stoi(entry.path().filename()));
    }
    {
        const Started started;
        const UniqueFd waiting = connectTo(started.port);
        sendAll(waiting.get(), "GET /graph HTTP/1.1\r\n");
        // Served once the handler answers anything; make sure it reads.
        EXPECT_EQ(ask(started.port, "HEAD / HTTP/1.1\r\n\r\n"), expectedResponse(405, "", ""));

        // No descriptor the gateway opened would reach a child process (ssh).
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename());
            const int flags = ::fcntl(fd, F_GETFD);
            EXPECT_TRUE(inherited.contains(fd) || flags < 0 || (flags & FD_CLOEXEC) != 0)
                << "descriptor " << fd;
        }

        // Uncut, the waiting connection would be closed only by the
        // gateway's 30-second read limit; stopAndWait gives up on its
        // handlers after 5 s.
        const auto before = Clock::now();
        started.gateway->stop();
        started.gateway->stop();
        EXPECT_EQ(readToEnd(waiting.get()), "");
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(15));
        const auto waited = Clock::now();
        started.gateway->stopAndWait();
        EXPECT_LT(Clock::now() - waited, std::chrono::seconds(5));

        // The listener is gone: a new browser connection gets nowhere.
        UniqueFd late(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(started.port);
        const int result =
            ::connect(late.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result == 0) {
            EXPECT_EQ(readToEnd(late.get()), "");
        }
    }
    // Sockets, the listener and the accept thread's references are all gone.
    EXPECT_TRUE(eventually([&] { return openDescriptors() == descriptors; }));
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(entryCount(temporaryDirectory()), 0U);
}

TEST(WorkspaceGateway, StopAndWaitWithoutHandlersReturnsAtOnce) {
    const auto gateway = WorkspaceGateway::create(profileFor(22), "key");
    const auto before = Clock::now();
    gateway->stopAndWait();
    // There is no way back from stopped.
    gateway->start();
    EXPECT_EQ(gateway->port(), 0);
    // Well within the 5 s it would give running handlers.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(2500));
}

TEST(WorkspaceGateway, GatewayDroppedAfterStopGoesAway) {
    std::weak_ptr<WorkspaceGateway> weak;
    {
        const auto gateway = WorkspaceGateway::create(profileFor(22), "key");
        weak = gateway;
        gateway->start();
        gateway->stop();
    }
    // The accept loop lets go once the listener is shut down.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// True while the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid) {
    try {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

TEST(WorkspaceGateway, SshIgnoringTerminationIsKilledASecondAfterStop) {
    // A stand-in for ssh that shrugs off SIGTERM.
    const std::filesystem::path pidFile = homeDirectory() / "pid";
    const std::string file = "'" + pidFile.string() + "'";
    Started started(
        {.program = standInProgram("stubborn", "trap '' TERM\necho $$ > " + file + ".new\nmv " +
                                                   file + ".new " + file + "\nexec sleep 300\n")});
    std::string answer = "unset";
    std::jthread browser([&] {
        answer =
            ask(started.port, "GET /graph HTTP/1.1\r\n" + started.host + started.cookie + "\r\n");
    });
    const StopOnExit stopFirst(*started.gateway);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }));
    const pid_t pid = std::stoi(readFile(pidFile));

    // Its end is seen no sooner than it comes: not before the second is up,
    // and long before the stand-in would end on its own.
    const auto before = Clock::now();
    started.gateway->stop();
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    const auto ended = Clock::now() - before;
    EXPECT_GE(ended, std::chrono::milliseconds(950));
    EXPECT_LT(ended, std::chrono::seconds(120));
    started.gateway->stopAndWait();
    browser.join();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(childProcesses(), 0U);
}

TEST(WorkspaceGateway, SshStartingAsTheGatewayStopsIsKilledToo) {
    // Stand-ins that shrug off SIGTERM. Requests are being set up while stop
    // runs, so some of their processes are recorded only after it.
    const std::filesystem::path pids = homeDirectory() / "pids";
    std::filesystem::create_directory(pids);
    Started started({.program = standInProgram("late", "trap '' TERM\necho $$ > '" + pids.string() +
                                                           "'/$$\nexec sleep 300\n")});
    // Sixteen requests at once, all sent before stop.
    std::vector<UniqueFd> browsers;
    for (int i = 0; i < 16; ++i) {
        browsers.push_back(connectTo(started.port));
        sendAll(browsers.back().get(),
                "GET /graph HTTP/1.1\r\n" + started.host + started.cookie + "\r\n");
    }
    // The first process runs while the others are still being set up.
    ASSERT_TRUE(eventually([&] { return entryCount(pids) > 0; }));
    started.gateway->stop();
    const auto stopped = Clock::now();
    started.gateway->stopAndWait();
    // Every handler got its process back, the late ones included, before
    // stopAndWait would have given up on them (5 s).
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_EQ(childProcesses(), 0U);
}

TEST(WorkspaceGateway, OtherUsersAreRefusedWithoutReply) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root";
    }
    const Started started;
    const std::string opener =
        "GET /_quendra_open/" + started.token + " HTTP/1.1\r\n" + started.host + "\r\n";
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const UniqueFd readEnd(result[0]);
    UniqueFd writeEnd(result[1]);
    // Prepared before the fork: the child only makes system calls.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(started.port);
    const pid_t child = ::fork();
    if (child == 0) {
        char answer[64];
        char verdict = 's'; // could not even connect
        // The socket must be made after the switch: it belongs to its maker.
        int socket = -1;
        if (::setresuid(65534, 65534, 65534) == 0 &&
            (socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0 &&
            ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // The gateway may close before or after the request arrives
            // (then with a reset); either way no byte comes back.
            (void)::send(socket, opener.data(), opener.size(), MSG_NOSIGNAL);
            verdict = ::recv(socket, answer, sizeof answer, 0) > 0 ? 'r' : 'e';
        }
        (void)!::write(writeEnd.get(), &verdict, 1);
        ::_exit(0);
    }
    writeEnd.reset();
    char verdict = 0;
    EXPECT_EQ(::read(readEnd.get(), &verdict, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // 'e': connection ended with no bytes; 'r' would be a reply.
    EXPECT_EQ(verdict, 'e');
    EXPECT_EQ(ask(started.port, opener).substr(0, 21), "HTTP/1.1 303 Quendra\r");
}

} // namespace
} // namespace quendra
