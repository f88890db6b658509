// The installed bridge as agents and the uninstaller run it, against real
// parts: every test runs under tests/support/with-keyring and
// tests/support/with-sshd, the profile comes from a download of the server
// side's client access and is enrolled by `connect`.
#include "bridge/Revocation.h"
#include "core/ClientError.h"
#include "core/Command.h"
#include "core/Enrollment.h"
#include "core/KeyStore.h"
#include "tests/bridge/RunningBridge.h"
#include "tests/support/TestClient.h"
#include "tests/support/Waits.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

// How long a test waits for something that is bound to come: far beyond
// what a loaded machine takes.
constexpr auto waitLimit = 120s;

const std::string notRevokedText = "The server could not revoke this connection";
const std::string needsServerText = "The server is unavailable or needs Quendra Server 0.2.2 or "
                                    "later. Revoke this client in the server's Clients panel.";

class BridgeSessionTest : public ::testing::Test {
protected:
    void TearDown() override { client_.expectNothingLeft(); }

    [[nodiscard]] fs::path installed() const { return client_.store().bridge(); }

    // A saved profile whose keys reach the scripted services in these modes
    // ("" for a key the server refuses, nullopt for no key at all).
    ConnectionProfile scripted(bool isEnrolled, const std::optional<std::string>& identity,
                               const std::optional<std::string>& oneTime) {
        const ConnectionProfile profile = client_.savedProfile(isEnrolled);
        if (identity) {
            client_.putKey(client_.scriptedKey(*identity), "identity", profile);
        }
        if (oneTime) {
            client_.putKey(client_.scriptedKey(*oneTime), "bootstrap", profile);
        }
        return profile;
    }

    test::RunningBridge start(const std::vector<std::string>& arguments) {
        return test::RunningBridge(installed(), arguments, errors_.path() / "bridge.err");
    }

    CommandResult run(const std::vector<std::string>& arguments) {
        return command(installed(), arguments, {.timeout = 300});
    }

    // Waits until the scripted services have seen `count` connections. (A
    // wait that succeeds returns at once; the limit is only for one that
    // never will.)
    bool peerConnections(std::size_t count) {
        for (const auto deadline = Clock::now() + waitLimit; Clock::now() < deadline;) {
            if (client_.peerLog().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    test::TemporaryFolder errors_;
    test::TestClient client_{QUENDRA_BRIDGE};
};

json::Value toolCall(int id, const std::string& tool, const json::Value& arguments) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", tool}, {"arguments", arguments}}}};
}

TEST_F(BridgeSessionTest, CarriesAnAgentsMcpSession) {
    const ConnectionProfile profile = client_.enrolledDownload();
    auto bridge = start({"--profile", profile.id});

    bridge.send(test::initializeRequest());
    // The first line is the server's: the bridge itself writes nothing.
    const json::Value hello = bridge.reply();
    EXPECT_EQ(hello.at("id"), 1);
    EXPECT_TRUE(hello.at("result").contains("serverInfo")) << hello;

    bridge.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    bridge.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
    const json::Value tools = bridge.reply();
    EXPECT_EQ(tools.at("id"), 2);
    EXPECT_EQ(tools.at("result").at("tools").size(),
              static_cast<std::size_t>(test::substituteToolCount(
                  test::sourceDirectory / "serverside/payload", client_.serverData())));

    bridge.send(toolCall(3, "store_memory", {{"content", "The bridge carried this / unchanged"}}));
    const json::Value stored = bridge.reply();
    EXPECT_EQ(stored.at("id"), 3);
    EXPECT_EQ(stored.at("result").at("isError"), false) << stored;
    bridge.send(toolCall(4, "search_memories", {{"query", "bridge carried"}}));
    const json::Value found = bridge.reply();
    EXPECT_NE(found.at("result").at("content").at(0).at("text").get<std::string>().find(
                  "The bridge carried this / unchanged"),
              std::string::npos)
        << found;

    // The agent closes its end: ssh ends, and so does the bridge.
    bridge.closeInput();
    EXPECT_EQ(bridge.restOfOutput(), "");
    EXPECT_EQ(bridge.process().waitFor(waitLimit), 0);
    EXPECT_EQ(bridge.errorOutput(), "");
}

TEST_F(BridgeSessionTest, StopSignalsEndSshAndTheBridgeExitsWithItsStatus) {
    const ConnectionProfile profile = client_.enrolledDownload();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto bridge = start({"--profile", profile.id});
        bridge.send(test::initializeRequest());
        ASSERT_EQ(bridge.reply().at("id"), 1) << "ssh is connected";
        ASSERT_EQ(::kill(bridge.pid(), signal), 0);
        // ssh ends on its own terms: it reports a signal in its session loop
        // with status 255.
        EXPECT_EQ(bridge.process().waitFor(waitLimit), 255) << strsignal(signal);
        EXPECT_EQ(bridge.restOfOutput(), "") << strsignal(signal);
        EXPECT_EQ(client_.leftovers(), std::vector<std::string>{}) << strsignal(signal);
        EXPECT_EQ(test::sshClientsOfTestServer(), std::vector<pid_t>{}) << strsignal(signal);
    }
}

// True once the process blocks SIGTERM, which the bridge does first thing.
bool blocksTermination(pid_t pid) {
    const std::string status = test::processFile(std::to_string(pid), "status");
    const auto at = status.find("\nSigBlk:");
    return at != std::string::npos &&
           (std::stoull(status.substr(at + 8, 17), nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
}

TEST_F(BridgeSessionTest, AStopRequestBeforeSshRunsEndsTheBridgeByThatSignal) {
    const ConnectionProfile profile = client_.enrolledDownload();
    auto bridge = start({"--profile", profile.id});
    const auto deadline = Clock::now() + waitLimit;
    while (!blocksTermination(bridge.pid()) && Clock::now() < deadline) {
    }
    // Reading the key store takes a while: most likely ssh has not started
    // yet, and the bridge ends by the signal itself. Should ssh have been
    // quicker, it ends by the signal before it could handle it, and the
    // bridge exits with that number: the same status either way.
    ASSERT_EQ(::kill(bridge.pid(), SIGTERM), 0);
    EXPECT_EQ(bridge.process().waitFor(waitLimit), SIGTERM);
    EXPECT_EQ(bridge.restOfOutput(), "");
}

TEST_F(BridgeSessionTest, ExitsWithSshsOwnStatus) {
    // The remote command's exit status comes back through ssh.
    const ConnectionProfile exits = scripted(true, "exit-7", std::nullopt);
    auto ended = start({"--profile", exits.id});
    ended.closeInput();
    EXPECT_EQ(ended.process().waitFor(waitLimit), 7) << ended.errorOutput();

    // ssh ended by a signal: the bridge exits with that signal's number.
    const ConnectionProfile hangs = scripted(true, "hang", std::nullopt);
    auto killed = start({"--profile", hangs.id});
    ASSERT_TRUE(peerConnections(2));
    const auto ssh = test::childrenOf(killed.pid());
    ASSERT_EQ(ssh.size(), 1U);
    ASSERT_EQ(::kill(ssh[0], SIGKILL), 0);
    EXPECT_EQ(killed.process().waitFor(waitLimit), SIGKILL);
    EXPECT_EQ(killed.errorOutput(), "");
}

// Whatever ends the bridge, neither its ssh nor a copy of the key outlives
// it, and the next run has nothing to clear up.
TEST_F(BridgeSessionTest, ABridgeKilledOutrightLeavesNothingBehind) {
    const ConnectionProfile profile = client_.enrolledDownload();
    auto bridge = start({"--profile", profile.id});
    // Killed as soon as its ssh runs, most likely while it connects.
    ASSERT_TRUE(test::eventually([&] { return !test::childrenOf(bridge.pid()).empty(); }));
    ::kill(bridge.pid(), SIGKILL);
    EXPECT_EQ(bridge.process().waitFor(waitLimit), SIGKILL);
    EXPECT_TRUE(test::eventually([] { return test::sshClientsOfTestServer().empty(); }))
        << "its ssh still runs";
    EXPECT_EQ(test::filesHolding(client_.temporary(), test::privateKeyMarker),
              std::vector<fs::path>{});
    EXPECT_EQ(client_.leftovers(), std::vector<std::string>{});

    auto next = start({"--profile", profile.id});
    next.send(test::initializeRequest());
    EXPECT_EQ(next.reply().at("id"), 1);
    next.closeInput();
    EXPECT_EQ(next.process().waitFor(waitLimit), 0);
    EXPECT_EQ(test::filesHolding(client_.temporary(), test::privateKeyMarker),
              std::vector<fs::path>{});
}

TEST_F(BridgeSessionTest, ConnectFailuresAreOneLineAndStatusOne) {
    const ConnectionProfile noIdentity = scripted(true, std::nullopt, "confirm");
    const ConnectionProfile withIdentity = scripted(true, "confirm", std::nullopt);
    struct Case {
        fs::path program;
        std::string id;
        std::string says;
    };
    const std::vector<Case> cases{
        {installed(), noIdentity.id,
         "This connection has no saved SSH identity. Import a fresh configured download from "
         "your server."},
        // Only the installed copy is trusted to read the key without asking.
        {QUENDRA_BRIDGE, withIdentity.id,
         "Unlock your login Keychain and open Quendra Client to authorize the connection "
         "helper."},
    };
    for (const auto& c : cases) {
        const CommandResult result = command(c.program, {"--profile", c.id}, {.timeout = 300});
        EXPECT_EQ(result.code, 1) << c.says;
        EXPECT_EQ(result.output, "") << c.says;
        EXPECT_EQ(result.error, "Quendra: " + c.says + "\n");
    }
    EXPECT_EQ(client_.peerLog().size(), 0U) << "no connection was made";
}

TEST_F(BridgeSessionTest, RevokesWithTheIdentityKey) {
    const ConnectionProfile profile = client_.enrolledDownload();
    const CommandResult revoked = run({"--revoke", "--profile", profile.id});
    EXPECT_EQ(revoked.code, 0) << revoked.error;
    EXPECT_EQ(revoked.output, "");
    EXPECT_EQ(revoked.error, "");
    const fs::path record = client_.serverData() / "client-access/records" / (profile.id + ".json");
    EXPECT_EQ(json::parse(readFile(record)).at("state"), "revoked");

    EXPECT_EQ(test::failureOf([&] { connect(profile, client_.store()); }), test::revokedAccessText);
    // An agent's session now fails in ssh, which says why on the shared
    // error output; the bridge passes ssh's status on.
    const CommandResult refused = run({"--profile", profile.id});
    EXPECT_EQ(refused.code, 255);
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(refused.error.find("Permission denied"), std::string::npos) << refused.error;
}

TEST_F(BridgeSessionTest, RevokeTriesTheIdentityKeyThenTheOneTimeKey) {
    struct Case {
        const char* name;
        ConnectionProfile profile;
        int code;
        std::string error;
        std::size_t connections; // reaching the scripted services
    };
    ConnectionProfile unreachable = scripted(true, "confirm", "confirm");
    unreachable.port = test::closedPort();
    client_.store().save(unreachable);
    const std::vector<Case> cases{
        {"identity confirmed", scripted(true, "confirm", "confirm"), 0, "", 1},
        {"identity refused, one-time key confirmed", scripted(true, "", "confirm"), 0, "", 1},
        {"never enrolled, one-time key confirmed", scripted(false, std::nullopt, "confirm"), 0, "",
         1},
        {"both declined", scripted(true, "decline", "decline"), 1,
         "Quendra: " + needsServerText + "\n", 2},
        {"identity declined, no one-time key", scripted(true, "decline", std::nullopt), 1,
         "Quendra: " + needsServerText + "\n", 1},
        {"no keys", scripted(true, std::nullopt, std::nullopt), 1,
         "Quendra: " + notRevokedText + "\n", 0},
        {"nothing listening", unreachable, 1, "Quendra: " + needsServerText + "\n", 0},
    };
    for (const auto& c : cases) {
        const std::size_t before = client_.peerLog().size();
        const auto start = Clock::now();
        const CommandResult result = run({"--revoke", "--profile", c.profile.id});
        // Each key has 15 s; the results show that no attempt needed them,
        // this that nothing else held the revocation up.
        EXPECT_LT(Clock::now() - start, waitLimit) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.output, "") << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        const auto log = client_.peerLog();
        EXPECT_EQ(log.size() - before, c.connections) << c.name;
        for (std::size_t i = before; i < log.size(); ++i) {
            EXPECT_EQ(log[i].at("command"), "quendra-revoke") << c.name;
            EXPECT_EQ(log[i].at("input"), "") << c.name;
        }
        EXPECT_EQ(client_.leftovers(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(BridgeSessionTest, RevokeStopsAtOnceOnATerminationSignal) {
    // The identity attempt hangs; the one-time key would be confirmed.
    const ConnectionProfile profile = scripted(true, "hang", "confirm");
    auto bridge = start({"--revoke", "--profile", profile.id});
    ASSERT_TRUE(peerConnections(1));
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(bridge.pid(), SIGTERM), 0);
    // It takes a few milliseconds (its caller sends SIGKILL 0.2 seconds
    // later). Ending within half of the hanging attempt's 15 s shows that
    // the attempt did not run on, with room for a loaded sanitizer build.
    EXPECT_EQ(bridge.process().waitFor(waitLimit), 1);
    EXPECT_LT(Clock::now() - signalled, 7500ms);
    EXPECT_EQ(bridge.errorOutput(), "Quendra: " + notRevokedText + "\n");
    EXPECT_EQ(bridge.restOfOutput(), "");
    EXPECT_EQ(client_.peerLog().size(), 1U) << "no further key was tried";
}

TEST_F(BridgeSessionTest, RevokeGivesEachKeyItsTimeLimit) {
    const ConnectionProfile profile = scripted(true, "hang", "hang");
    const auto start = Clock::now();
    EXPECT_EQ(test::failureOf([&] { bridge::revokeAccess(profile.id, 1); }), connectionTimedOut);
    // Both keys ran into the limit. (Under load a one-second attempt may end
    // before the scripted service has even started, so its log proves
    // nothing here.)
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, waitLimit) << "the services never answer: only the limits end the attempts";
}

} // namespace
} // namespace quendra
