// The gateway end to end: real HTTP clients (curl, raw sockets) against a
// gateway whose ssh reaches a private sshd, where a scripted `quendra-web`
// peer answers as the forced command of the client's key.
#include "GatewayTestSupport.h"
#include "core/Base64.h"
#include "core/Command.h"
#include "core/Json.h"
#include "core/Paths.h"
#include "core/Process.h"
#include "core/ReadFile.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace quendra {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

// The file's bytes, or nothing while it does not exist.
std::string contents(const std::filesystem::path& file) {
    // readFile throws while the file is missing; the empty result lets polling wait for the peer's
    // log to appear.
    try {
        return readFile(file);
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

// Each test makes a fresh key, authorizes it on the private sshd with the scripted peer as forced
// command, and builds a profile aimed at that sshd.
class WebTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path serverFolder = requiredEnvironment("QUENDRA_TEST_SSH_DIR");
        keyFolder_ = serverFolder / "client";
        std::filesystem::create_directories(keyFolder_);
        log_ = serverFolder / "web.log";
        // No passphrase, so ssh can use the key unattended.
        const CommandResult made =
            command("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "gateway-test",
                                            "-f", (keyFolder_ / "id").string()});
        ASSERT_EQ(made.code, 0) << made.error;
        identity_ = contents(keyFolder_ / "id");
        std::string publicKey = contents(keyFolder_ / "id.pub");
        // Appended with restrict and command=: whatever the gateway's ssh asks to run, the sshd
        // runs the peer script with the log path as its argument.
        std::ofstream(requiredEnvironment("QUENDRA_TEST_SSH_AUTHORIZED_KEYS"), std::ios::app)
            << "restrict,command=\"/usr/bin/python3 '" << QUENDRA_WEB_PEER << "' '" << log_.string()
            << "'\" " << publicKey;
        profile_ = profileFor(
            static_cast<std::uint16_t>(std::stoi(requiredEnvironment("QUENDRA_TEST_SSH_PORT"))),
            requiredEnvironment("QUENDRA_TEST_SSH_USER"),
            requiredEnvironment("QUENDRA_TEST_SSH_HOST_KEY"));
    }

    // A started gateway with the Host, Cookie and Origin lines, each ending in CRLF, that raw
    // requests need.
    struct Open {
        std::shared_ptr<WorkspaceGateway> gateway;
        std::string host;
        std::string cookie;
        std::string origin;
    };
    Open open(WorkspaceGateway::Tunnel tunnel = {}) const {
        Open opened{WorkspaceGateway::create(profile_, identity_, std::move(tunnel)), {}, {}, {}};
        opened.gateway->start();
        const std::string url = opened.gateway->openURL();
        opened.host = "Host: 127.0.0.1:" + std::to_string(opened.gateway->port()) + "\r\n";
        opened.cookie = "Cookie: " + opened.gateway->cookieName() + "=" +
                        url.substr(url.rfind('/') + 1) + "\r\n";
        opened.origin = "Origin: " + opened.gateway->origin() + "\r\n";
        return opened;
    }

    // Everything a gateway made for its requests is gone once it stopped.
    static void expectNothingLeft() {
        // No child process left means every ssh was reaped; an empty temporary directory means
        // each copy of the key was removed.
        EXPECT_EQ(childProcesses(), 0U);
        EXPECT_EQ(entryCount(temporaryDirectory()), 0U);
    }

    std::filesystem::path keyFolder_;
    std::filesystem::path log_;
    std::string identity_;
    ConnectionProfile profile_;
};

TEST_F(WebTunnel, BrowserOpensTheGraphPage) {
    const Open opened = open();
    const std::filesystem::path jar = keyFolder_ / "jar";
    const std::filesystem::path head = keyFolder_ / "head";
    // curl follows the opener's redirect with the cookie it was given.
    const CommandResult curl =
        command("/usr/bin/curl", {"-s", "-L", "-c", jar.string(), "-b", jar.string(), "-D",
                                  head.string(), "-w", "%{http_code} %{url_effective}", "-o",
                                  (keyFolder_ / "page").string(), opened.gateway->openURL()});
    ASSERT_EQ(curl.code, 0) << curl.error;
    // -L follows the opener's 303 to /graph, so the final code is 200.
    EXPECT_EQ(curl.output, "200 " + opened.gateway->origin() + "/graph");
    EXPECT_EQ(contents(keyFolder_ / "page"), "<!doctype html><title>Graph</title>");
    const std::string headers = contents(head);
    // The header dump holds both the redirect and the page.
    EXPECT_NE(headers.find("HTTP/1.1 303 Quendra\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("HTTP/1.1 200 Quendra\r\n"), std::string::npos) << headers;

    // The same page on a raw socket, byte for byte.
    EXPECT_EQ(ask(opened.gateway->port(),
                  "GET /graph HTTP/1.1\r\n" + opened.host + opened.cookie + "\r\n"),
              expectedResponse(200,
                               "Content-Type: text/html; charset=utf-8\r\nX-Workspace: graph\r\n"
                               "Cache-Control: no-store\r\n",
                               "<!doctype html><title>Graph</title>"));
    // Leftovers are checked only after the stop, since ssh processes and key copies may exist
    // while it runs.
    opened.gateway->stopAndWait();
    expectNothingLeft();
}

TEST_F(WebTunnel, FormPostReachesTheWorkspace) {
    const Open opened = open();
    // Strips "Cookie: " (8 characters) and the trailing CRLF (2), leaving name=value for curl's
    // -b.
    const std::string cookieValue = opened.cookie.substr(8, opened.cookie.size() - 10);
    // --data-urlencode makes curl POST a form body; Origin and X-Quendra-UI are sent as the page
    // itself would.
    const CommandResult curl = command(
        "/usr/bin/curl", {"-s", "-w", "\n%{http_code}", "-b", cookieValue, "-H",
                          opened.origin.substr(0, opened.origin.size() - 2), "-H",
                          "X-Quendra-UI: 1", "-H", "Accept: text/html", "--data-urlencode",
                          "title=Ünïcode & more", opened.gateway->origin() + "/echo/notes?x=1"});
    ASSERT_EQ(curl.code, 0) << curl.error;
    // -w puts a newline and the status code after the body, so the last newline separates them.
    const std::size_t split = curl.output.rfind('\n');
    EXPECT_EQ(curl.output.substr(split + 1), "201");

    // The peer echoes the request line it received.
    const json::Value received = json::parse(curl.output.substr(0, split));
    EXPECT_EQ(received["method"], "POST");
    EXPECT_EQ(received["path"], "/echo/notes?x=1");
    // Only Content-Type and X-Quendra-UI reach the peer; Accept, Origin, Cookie and Host do not.
    EXPECT_EQ(received["headers"],
              json::Value(
                  {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Quendra-UI", "1"}}));
    // curl percent-encodes the UTF-8 bytes of Ü and ï, & as %26 and spaces as +.
    EXPECT_EQ(base64Decode(received["body"].get<std::string>()),
              "title=%C3%9Cn%C3%AFcode+%26+more");
    // The peer logs exactly the envelope it received, which is what it echoed.
    EXPECT_EQ(contents(log_), curl.output.substr(0, split));

    // The largest body a browser may send arrives whole.
    const std::string large(1048576, 'L');
    const std::string reply =
        ask(opened.gateway->port(), "POST /echo HTTP/1.1\r\n" + opened.host + opened.cookie +
                                        opened.origin + "Content-Length: 1048576\r\n\r\n" + large);
    const std::size_t body = reply.find("\r\n\r\n");
    // 21 characters are the status line up to its CR.
    ASSERT_EQ(reply.substr(0, 21), "HTTP/1.1 201 Quendra\r") << reply.substr(0, 300);
    // The echoed body starts after the blank line and decodes back to the full megabyte.
    EXPECT_EQ(base64Decode(json::parse(reply.substr(body + 4))["body"].get<std::string>()), large);
    opened.gateway->stopAndWait();
    expectNothingLeft();
}

TEST_F(WebTunnel, ServerRepliesAreCheckedBeforeTheyReachTheBrowser) {
    const Open opened = open();
    // Paths the scripted peer answers in a chosen way, each with the exact response the browser
    // must get.
    const struct {
        const char* path;
        std::string answer;
    } cases[] = {
        {"/reply/no-headers", expectedResponse(204, "Cache-Control: no-store\r\n", "")},
        {"/missing",
         expectedResponse(404, "Content-Type: text/plain\r\nCache-Control: no-store\r\n",
                          "no such page")},
        {"/reply/status-199", expectedErrorPage(cannotOpen)},
        {"/reply/status-600", expectedErrorPage(cannotOpen)},
        {"/reply/status-string", expectedErrorPage(cannotOpen)},
        {"/reply/base64-newline", expectedErrorPage(cannotOpen)},
        {"/reply/not-json", expectedErrorPage(cannotOpen)},
        {"/reply/exit-3", expectedErrorPage(cannotOpen)},
        {"/reply/huge", expectedErrorPage(cannotOpen)},
        {"/reply/header-lf", expectedErrorPage("Invalid workspace response header")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ask(opened.gateway->port(), std::string("GET ") + row.path + " HTTP/1.1\r\n" +
                                                  opened.host + opened.cookie + "\r\n"),
                  row.answer);
    }

    const std::string big = ask(opened.gateway->port(), "GET /big/5000000 HTTP/1.1\r\n" +
                                                            opened.host + opened.cookie + "\r\n");
    // A five-million-byte body comes through whole, headed by the forced no-store.
    EXPECT_EQ(big, expectedResponse(200, "Cache-Control: no-store\r\n", std::string(5000000, 'b')));
    opened.gateway->stopAndWait();
    expectNothingLeft();
}

TEST_F(WebTunnel, SlowServerRunsIntoTheTimeLimit) {
    // A one-second limit against a peer that answers only much later.
    const Open opened = open({.timeLimit = 1});
    const auto before = Clock::now();
    EXPECT_EQ(ask(opened.gateway->port(),
                  "GET /slow HTTP/1.1\r\n" + opened.host + opened.cookie + "\r\n"),
              expectedErrorPage(connectionTimedOut));
    // At least a second passed, so the limit ended the request and not an earlier failure.
    EXPECT_GE(Clock::now() - before, std::chrono::seconds(1));
    opened.gateway->stopAndWait();
    expectNothingLeft();
}

TEST_F(WebTunnel, StopEndsRequestsInFlight) {
    const Open opened = open();
    std::string answer = "unset";
    // Blocks in ask until the gateway answers or closes the connection.
    std::jthread browser([&] {
        answer = ask(opened.gateway->port(),
                     "GET /slow HTTP/1.1\r\n" + opened.host + opened.cookie + "\r\n");
    });
    // Declared after the thread, so if an assertion returns early the gateway stops before the
    // thread is joined and the join does not hang.
    const StopOnExit stopFirst(*opened.gateway);
    // Wait until the peer has the request: ssh is running. (The peer would
    // answer two minutes later.)
    ASSERT_TRUE(eventually([&] { return !contents(log_).empty(); }));
    // One child: the ssh carrying the slow request.
    EXPECT_EQ(childProcesses(), 1U);

    // stopAndWait gives up on the handlers after 5 s: ending sooner shows
    // that the request ended with the stop.
    const auto before = Clock::now();
    opened.gateway->stopAndWait();
    // Ending well under five seconds shows the handler ended with the stop rather than being
    // abandoned.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    browser.join();
    // The connection closed without any byte sent, so ask returns an empty string.
    EXPECT_EQ(answer, "");
    expectNothingLeft();
}

// Whatever ends the program that runs the gateway, no copy of the key and
// nothing else of its requests is left in the temporary folder.
TEST_F(WebTunnel, AGatewayKilledOutrightLeavesNothingBehind) {
    Pipe output = makePipe();
    // The host program prints the opener URL as its first line of standard output.
    Process host = Process::spawn(QUENDRA_GATEWAY_HOST, {(keyFolder_ / "id").string()},
                                  {StandardStreams::inherit, output.write.get()});
    // Our copy of the write end is closed, so the read sees end of file if the host dies before
    // printing.
    output.write.reset();
    std::string url;
    for (char c = 0; ::read(output.read.get(), &c, 1) == 1 && c != '\n';) {
        url += c;
    }
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const std::string port =
        url.substr(prefix.size(), url.find('/', prefix.size()) - prefix.size());
    // The cookie name is QuendraClient_ followed by the port, and its value is the URL's last
    // segment.
    const std::string request = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nCookie: QuendraClient_" + port + "=" +
                                url.substr(url.rfind('/') + 1) + "\r\n\r\n";

    // Five requests in flight: the peer has each of them, and would answer
    // only two minutes later.
    std::vector<UniqueFd> browsers;
    // The sockets stay open in the vector, so all five requests stay in flight.
    for (int i = 0; i < 5; ++i) {
        browsers.push_back(connectTo(static_cast<std::uint16_t>(std::stoi(port))));
        sendAll(browsers.back().get(), request);
    }
    // Each request the peer receives adds one line to its log: five newlines mean all five reached
    // it.
    ASSERT_TRUE(eventually([&] {
        const std::string log = contents(log_);
        return std::count(log.begin(), log.end(), '\n') == 5;
    }));
    ::kill(host.pid(), SIGKILL);
    // wait reports the signal that ended the host.
    EXPECT_EQ(host.wait(), SIGKILL);

    // No file in the temporary directory holds the private key, though the killed host never got
    // to clean up.
    EXPECT_EQ(filesHolding(temporaryDirectory(), privateKeyMarker),
              std::vector<std::filesystem::path>{});
    EXPECT_EQ(entryCount(temporaryDirectory()), 0U);
    // Its ssh processes, orphaned, wait for the peer's late answer; they end
    // with their sessions when the test server stops.

    // The next gateway serves as ever and leaves nothing either.
    const Open opened = open();
    // Only the status line is compared: the new gateway still serves the page.
    EXPECT_EQ(ask(opened.gateway->port(),
                  "GET /graph HTTP/1.1\r\n" + opened.host + opened.cookie + "\r\n")
                  .substr(0, 21),
              "HTTP/1.1 200 Quendra\r");
    // Stopped before the leftovers are checked, as in the other tests.
    opened.gateway->stopAndWait();
    expectNothingLeft();
}

} // namespace
} // namespace quendra
