// The MCP connection test against a real sshd (tests/support/with-sshd runs
// every test with a server of its own) and the system's /usr/bin/ssh.
#include "core/ClientError.h"
#include "core/Command.h"
#include "core/Json.h"
#include "core/ReadFile.h"
#include "core/SSHConnection.h"
#include "core/Unicode.h"
#include "core/Uuid.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

using test::environment;
using test::TemporaryFolder;

std::vector<pid_t> children() {
    return test::childrenOf(::getpid());
}

const fs::path payload = QUENDRA_SOURCE_DIR "/serverside/payload";
const fs::path peer = QUENDRA_SOURCE_DIR "/tests/core/helpers/mcp_peer.py";

class SSHConnectionCheckTest : public ::testing::Test {
protected:
    // A new client key; authorized with `forced` as its command unless that
    // is empty.
    std::string clientKey(const std::vector<std::string>& forced) {
        const fs::path file = keys_.path() / newUuid();
        const CommandResult made = command(
            "/usr/bin/ssh-keygen",
            {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", file.string()}, {.timeout = 300});
        EXPECT_EQ(made.code, 0) << made.error;
        if (!forced.empty()) {
            test::authorize(readFile(file.string() + ".pub"), forced);
        }
        return readFile(file);
    }

    std::string peerKey(const std::string& mode) {
        return clientKey({"/usr/bin/python3", "-B", peer.string(), mode, peerLog().string()});
    }

    [[nodiscard]] fs::path peerLog() const {
        return fs::path(environment("QUENDRA_TEST_SSH_DIR")) / "peer.log";
    }

    [[nodiscard]] static ConnectionProfile serverProfile() {
        return test::atTestServer(samples::profile());
    }

    // The message check() fails with, and how long it took. The long limit
    // is there for the failures that must not wait for it: one that ends
    // well before it did not.
    static std::pair<std::string, Clock::duration> failure(const SSHConnection& connection,
                                                           std::chrono::milliseconds limit = 300s) {
        const auto start = Clock::now();
        try {
            const int tools = connection.check(limit);
            ADD_FAILURE() << "succeeded with " << tools << " tools";
        } catch (const ClientError& error) {
            return {error.message(), Clock::now() - start};
        }
        return {};
    }

    void TearDown() override { EXPECT_EQ(children(), std::vector<pid_t>{}) << "left running"; }

    TemporaryFolder keys_;
    TemporaryFolder home_;
    TemporaryFolder tmp_;
    ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

TEST_F(SSHConnectionCheckTest, CountsTheToolsOfTheServerSidesMcpService) {
    const fs::path data = fs::path(environment("QUENDRA_TEST_SSH_DIR")) / "data";
    const std::string key = clientKey(
        {"/usr/bin/python3", "-B", (payload / "mcp_server.py").string(), "--data", data.string()});
    const int expected = test::substituteToolCount(payload, data);
    ASSERT_GE(expected, 1);

    const SSHConnection connection(serverProfile(), key);
    EXPECT_EQ(connection.check(), expected);
    // A second test on the same connection starts afresh.
    EXPECT_EQ(connection.check(), expected);
}

TEST_F(SSHConnectionCheckTest, FilesInAnOddlyNamedTemporaryFolderReachSsh) {
    const fs::path odd = tmp_.path() / "a b\"c\\d'e 100%d";
    fs::create_directory(odd);
    ScopedEnv tmpdir("TMPDIR", odd.c_str());
    const SSHConnection connection(serverProfile(), peerKey("plain"));
    EXPECT_EQ(connection.check(), 2);
}

TEST_F(SSHConnectionCheckTest, ReplySplitOverTwoWritesIsReadOnceComplete) {
    const SSHConnection connection(serverProfile(), peerKey("split"));
    EXPECT_EQ(connection.check(), 2);

    // The reply to initialize was read again on later passes; the follow-up
    // still went out once.
    std::vector<std::string> methods;
    std::istringstream lines(readFile(peerLog()));
    for (std::string line; std::getline(lines, line);) {
        methods.push_back(json::parse(line).at("method").get<std::string>());
    }
    EXPECT_EQ(methods,
              (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list"}));
}

TEST_F(SSHConnectionCheckTest, ErrorReplyEndsTheTestAtOnce) {
    const SSHConnection connection(serverProfile(), peerKey("error"));
    const auto [message, took] = failure(connection);
    EXPECT_EQ(message,
              R"(Quendra MCP returned an error: {"code":-32000,"message":"store unavailable"})");
    EXPECT_LT(took, 150s);
}

TEST_F(SSHConnectionCheckTest, SshEndingFirstReportsTheTailOfItsErrorOutput) {
    ConnectionProfile wrongHost = serverProfile();
    wrongHost.hostKey = samples::hostKey();
    const struct {
        const char* name;
        ConnectionProfile profile;
        std::string key;
        std::string says;
    } cases[] = {
        {"refused key", serverProfile(), clientKey({}), "Permission denied (publickey)"},
        {"wrong pinned host key", wrongHost, peerKey("plain"), "Host key verification failed."},
        {"service gone", serverProfile(), peerKey("gone"), "line 399 of the reason\nthe end"},
    };
    for (const auto& c : cases) {
        const SSHConnection connection(c.profile, c.key);
        const auto [message, took] = failure(connection);
        const std::string prefix = "SSH connection failed. ";
        ASSERT_EQ(message.rfind(prefix, 0), 0U) << c.name << ": " << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_LT(took, 150s) << c.name;
        EXPECT_LE(unicode::characterCount(message.substr(prefix.size())), 1600U) << c.name;
        EXPECT_EQ(children(), std::vector<pid_t>{}) << c.name;
    }
    // The long reason is cut to its last 1600 characters.
    const SSHConnection connection(serverProfile(), peerKey("gone"));
    const std::string message = failure(connection).first;
    EXPECT_EQ(message.size(), std::string("SSH connection failed. ").size() + 1600);
}

TEST_F(SSHConnectionCheckTest, EmptyToolListRunsIntoTheTimeLimit) {
    const SSHConnection connection(serverProfile(), peerKey("empty"));
    const auto [message, took] = failure(connection, 1500ms);
    EXPECT_EQ(message, "Quendra did not answer the MCP connection test within 45 seconds");
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 120s) << "it ended only long after the limit";
}

} // namespace
} // namespace quendra
