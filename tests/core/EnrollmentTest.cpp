// Enrollment and the connection check against real parts: every test runs
// under tests/support/with-keyring and tests/support/with-sshd, with the
// server side's client access behind the test server (or, for the faults, a
// scripted service), the system's ssh and ssh-keygen, and a real keyring.
#include "core/Enrollment.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/KeyStore.h"
#include "core/Process.h"
#include "core/ProcessTable.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"
#include "tests/support/Processes.h"
#include "tests/support/TestClient.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waits.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

const std::string expiredText =
    "The enrollment download expired. Create a new download on the server.";
const std::string missingText = "This connection has no saved SSH identity. Import a fresh "
                                "configured download from your server.";

using test::failureOf;

class EnrollmentTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(client_.leftovers(), std::vector<std::string>{})
            << "left in the temporary folder";
        EXPECT_EQ(test::childrenOf(::getpid()), std::vector<pid_t>{}) << "left running";
    }

    [[nodiscard]] std::string profileFile(const ConnectionProfile& profile) const {
        return readFile(client_.store().profileURL(profile.id));
    }

    [[nodiscard]] std::string recordState(const ConnectionProfile& profile) const {
        const fs::path record =
            client_.serverData() / "client-access/records" / (profile.id + ".json");
        return json::parse(readFile(record)).at("state").get<std::string>();
    }

    // A saved, not enrolled profile whose one-time key reaches the scripted
    // service in `mode` (refused by the server when empty).
    ConnectionProfile scriptedOneTime(const std::string& mode) {
        const ConnectionProfile profile = client_.savedProfile(false);
        client_.putKey(client_.scriptedKey(mode), "bootstrap", profile);
        return profile;
    }

    test::TestClient client_{"/proc/self/exe"};
};

TEST_F(EnrollmentTest, EnrollsWithADownloadThenOnlyVerifies) {
    const ConnectionProfile imported = client_.importDownload();
    const int tools = test::substituteToolCount(test::sourceDirectory / "serverside/payload",
                                                client_.serverData());
    ASSERT_GE(tools, 1);

    EXPECT_EQ(connect(imported, client_.store()), tools);
    const ConnectionProfile stored = client_.store().load(imported.id);
    EXPECT_EQ(stored.enrolled, true);
    EXPECT_EQ(profileFile(stored).find("bootstrap"), std::string::npos);
    EXPECT_EQ(test::TestClient::keyAccounts(), std::vector<std::string>{"identity." + imported.id});
    EXPECT_EQ(recordState(imported), "active");

    // Enrolled: the stored identity is verified; a one-time key lying about
    // is neither read nor left behind.
    client_.putKey("not a key", "bootstrap", stored);
    EXPECT_EQ(connect(stored, client_.store()), tools);
    EXPECT_EQ(test::TestClient::keyAccounts(), std::vector<std::string>{"identity." + imported.id});

    // Once the server no longer takes the key, an enrolled client never
    // falls back to enrolling.
    std::ofstream(test::environment("QUENDRA_TEST_SSH_AUTHORIZED_KEYS"), std::ios::trunc);
    EXPECT_EQ(failureOf([&] { connect(stored, client_.store()); }), test::revokedAccessText);
}

TEST_F(EnrollmentTest, DeclinedEnrollmentCanBeRepeatedWithTheSameIdentity) {
    const ConnectionProfile profile = scriptedOneTime("decline");
    EXPECT_EQ(failureOf([&] { connect(profile, client_.store()); }),
              "Enrollment failed. not today\n");
    // The identity is kept for the next attempt; nothing else changed.
    EXPECT_EQ(client_.store().load(profile.id).enrolled, std::nullopt);
    EXPECT_EQ(test::TestClient::keyAccounts(),
              (std::vector<std::string>{"bootstrap." + profile.id, "identity." + profile.id}));

    EXPECT_EQ(failureOf([&] { connect(profile, client_.store()); }),
              "Enrollment failed. not today\n");
    const auto log = client_.peerLog();
    ASSERT_EQ(log.size(), 2U);
    const std::string request = log[0].at("input").get<std::string>();
    EXPECT_EQ(log[1].at("input"), request) << "the second attempt sends the same public key";
    const json::Value sent = json::parse(request);
    EXPECT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent.at("publicKey").get<std::string>().rfind("ssh-ed25519 AAAA", 0), 0U);
    EXPECT_EQ(request, enrollmentRequest(sent.at("publicKey").get<std::string>()));
}

TEST_F(EnrollmentTest, ConfirmedEnrollmentStaysRecordedWhenTheCheckFails) {
    // The scripted service says yes but authorizes nothing.
    const ConnectionProfile profile = scriptedOneTime("confirm");
    const std::string message = failureOf([&] { connect(profile, client_.store()); });
    EXPECT_EQ(message.rfind("SSH connection failed. ", 0), 0U) << message;
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_EQ(client_.store().load(profile.id).enrolled, true);
    EXPECT_EQ(test::TestClient::keyAccounts(), std::vector<std::string>{"identity." + profile.id});

    EXPECT_EQ(failureOf([&] { connect(client_.store().load(profile.id), client_.store()); }),
              test::revokedAccessText);
}

TEST_F(EnrollmentTest, FailuresBeforeAndDuringEnrollment) {
    struct Case {
        const char* name;
        std::function<ConnectionProfile()> prepare;
        ConnectOptions options;
        std::string says;           // the whole message, or its start when `more` is set
        const char* more = nullptr; // a text further on in the message
        bool keyMade = true;        // an identity was made before the failure
    };
    // Limits far beyond the failures, which must not wait for them; only
    // the silent server runs into a short one.
    const ConnectOptions patient{.commandTimeout = 300, .checkLimit = 300s};
    const std::vector<Case> cases{
        {"expired download",
         [&] {
             ConnectionProfile profile = scriptedOneTime("confirm");
             profile.expires = unixSeconds() - 60;
             return profile;
         },
         patient, expiredText, nullptr, false},
        {"expiry is exclusive",
         [&] {
             ConnectionProfile profile = scriptedOneTime("confirm");
             profile.expires = 1'700'000'000;
             return profile;
         },
         {.now = [] { return std::int64_t{1'700'000'000}; },
          .commandTimeout = patient.commandTimeout,
          .checkLimit = patient.checkLimit},
         expiredText,
         nullptr,
         false},
        {"no one-time key", [&] { return client_.savedProfile(false); }, patient, missingText,
         nullptr, false},
        {"one-time key refused", [&] { return scriptedOneTime(""); }, patient,
         "Enrollment failed. ", "Permission denied (publickey)"},
        {"server unreachable",
         [&] {
             ConnectionProfile profile = scriptedOneTime("confirm");
             profile.port = test::closedPort();
             return profile;
         },
         patient, "Enrollment failed. ", "Connection refused"},
        {"server silent",
         [&] { return scriptedOneTime("hang"); },
         {.now = unixSeconds, .commandTimeout = 2, .checkLimit = patient.checkLimit},
         connectionTimedOut},
        {"stored identity is no key",
         [&] {
             const ConnectionProfile profile = scriptedOneTime("confirm");
             client_.putKey("not a key\n", "identity", profile);
             return profile;
         },
         patient, "Could not read client public key"},
    };
    for (const auto& c : cases) {
        const ConnectionProfile profile = c.prepare();
        const auto start = Clock::now();
        const std::string message =
            failureOf([&] { connect(profile, client_.store(), c.options); });
        if (c.more != nullptr) {
            EXPECT_EQ(message.rfind(c.says, 0), 0U) << c.name << ": " << message;
            EXPECT_NE(message.find(c.more), std::string::npos) << c.name << ": " << message;
            EXPECT_LE(unicode::characterCount(message), c.says.size() + 1500) << c.name;
        } else {
            EXPECT_EQ(message, c.says) << c.name;
        }
        EXPECT_LT(Clock::now() - start, 150s) << c.name;
        const auto accounts = test::TestClient::keyAccounts();
        EXPECT_EQ(std::count(accounts.begin(), accounts.end(), "identity." + profile.id),
                  c.keyMade ? 1 : 0)
            << c.name;
        EXPECT_NE(client_.store().load(profile.id).enrolled, true) << c.name;
        EXPECT_EQ(client_.leftovers(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(EnrollmentTest, LongEnrollmentErrorsKeepTheirLast1500Characters) {
    const ConnectionProfile profile = scriptedOneTime("ramble");
    const std::string message = failureOf([&] { connect(profile, client_.store()); });
    const std::string prefix = "Enrollment failed. ";
    ASSERT_EQ(message.rfind(prefix, 0), 0U) << message;
    EXPECT_EQ(unicode::characterCount(message), prefix.size() + 1500);
    EXPECT_EQ(message.substr(message.size() - 30), "line 399 of the reason\nthe end");
}

// Whatever ends the client while it enrolls, no copy of the new identity
// key outlives it, and the next enrollment leaves none either. Killed while
// the key tool runs (a stand-in that makes the key as ssh-keygen does and
// then stays until the client is gone), or while the server holds the
// enrollment request.
TEST_F(EnrollmentTest, AClientKilledWhileEnrollingLeavesNoKeyBehind) {
    const test::TemporaryFolder tools;
    const fs::path slowKeyTool = tools.path() / "ssh-keygen";
    test::writeFile(slowKeyTool, "#!/bin/sh\n"
                                 "/usr/bin/ssh-keygen \"$@\" || exit\n"
                                 ": >\"$0.made\"\n"
                                 "while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n"
                                 ": >\"$0.ended\"\n");
    fs::permissions(slowKeyTool, fs::perms::owner_all);
    const fs::path keyMade = slowKeyTool.string() + ".made";
    const fs::path toolEnded = slowKeyTool.string() + ".ended";
    const auto noKeyLeft = [&](const char* when) {
        for (const auto& folder : {client_.temporary(), client_.runtime()}) {
            EXPECT_EQ(test::filesHolding(folder, test::privateKeyMarker), std::vector<fs::path>{})
                << when;
        }
    };

    // Inside ssh-keygen.
    {
        const ConnectionProfile profile = scriptedOneTime("decline");
        Process client =
            Process::spawn(QUENDRA_ENROLLMENT_HOST,
                           {client_.store().root().string(), profile.id, slowKeyTool.string()});
        ASSERT_TRUE(test::eventually([&] { return fs::exists(keyMade); }));
        // An enrollment meanwhile leaves the live client's key where it is.
        const auto made = test::filesHolding(client_.runtime(), test::privateKeyMarker);
        EXPECT_EQ(made.size(), 1U);
        EXPECT_EQ(failureOf([&] { connect(scriptedOneTime("decline"), client_.store()); }),
                  "Enrollment failed. not today\n");
        EXPECT_EQ(test::filesHolding(client_.runtime(), test::privateKeyMarker), made);
        ::kill(client.pid(), SIGKILL);
        EXPECT_EQ(client.wait(), SIGKILL);
        ASSERT_TRUE(test::eventually([&] { return fs::exists(toolEnded); }));

        EXPECT_EQ(failureOf([&] { connect(profile, client_.store()); }),
                  "Enrollment failed. not today\n");
        noKeyLeft("killed inside ssh-keygen");
    }

    // While the server holds the request.
    {
        const ConnectionProfile profile = scriptedOneTime("hang");
        const std::size_t requests = client_.peerLog().size();
        Process client =
            Process::spawn(QUENDRA_ENROLLMENT_HOST, {client_.store().root().string(), profile.id});
        ASSERT_TRUE(test::eventually([&] { return client_.peerLog().size() > requests; }));
        ::kill(client.pid(), SIGKILL);
        EXPECT_EQ(client.wait(), SIGKILL);
        noKeyLeft("killed during the request");
        // Its ssh, orphaned, would wait for the silent server.
        for (const pid_t ssh : test::sshClientsOfTestServer()) {
            if (const auto orphan = process::Descriptor::open(ssh)) {
                (void)orphan->signal(SIGKILL);
            }
        }
        ASSERT_TRUE(test::eventually([] { return test::sshClientsOfTestServer().empty(); }));

        // The next attempt reaches a server that answers.
        client_.putKey(client_.scriptedKey("decline"), "bootstrap", profile);
        EXPECT_EQ(failureOf([&] { connect(profile, client_.store()); }),
                  "Enrollment failed. not today\n");
        noKeyLeft("after the next enrollment");
    }
}

TEST(EnrollmentRequestTest, IsOneCompactLineWithSlashesEscaped) {
    EXPECT_EQ(enrollmentRequest("ssh-ed25519 AAAA/b+c= robin@studio"),
              "{\"publicKey\":\"ssh-ed25519 AAAA\\/b+c= robin@studio\"}\n");
}

} // namespace
} // namespace quendra
