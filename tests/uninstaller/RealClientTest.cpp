// The uninstaller against real parts: the installed QuendraBridge held in a
// session by a real sshd, the server side's client access (records and key
// lines made by its `create` and enrollment), a real Secret Service and a
// Trash of the test's own. Every test runs under tests/support/with-keyring
// and tests/support/with-sshd.
#include "core/AgentConfiguration.h"
#include "core/Enrollment.h"
#include "core/Paths.h"
#include "tests/bridge/RunningBridge.h"
#include "tests/support/TestClient.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

// The step every whole client run reports after the client's own steps; the rerun at the end of
// this file expects it again, because this step does not depend on what is left to move.
const std::string restartStep = "Restart your agents to discard cached Quendra settings";
// Every run in this file is expected to end its steps with this text, whatever was selected.
const std::string lastStep = "External backups and unrelated SSH/agent settings were preserved";

// The apps are not looked for: the real bundle identifiers would reach apps
// of whatever else runs on this machine. The server's own stops run.
void stopWithoutApps(const std::string& kind, const std::optional<fs::path>&,
                     const UninstallLayout& layout) {
    // For the "client" kind nothing happens, so no running app is asked to quit. The progress
    // message for stopping the menu-bar client is still reported by the core around this call. For
    // "server", the leftover server and its services are still looked up and stopped through the
    // layout.
    if (kind == "server") {
        UninstallCore::stopOrphanServer(layout);
        UninstallCore::stopOrphanServices(layout);
    }
}

// Each test gets a fresh TestClient and scratch folder, and TearDown requires that the client
// leaves nothing behind.
class RealClientTest : public ::testing::Test {
protected:
    // Runs after every test body, so a test that passes but leaves client files or keys behind
    // still fails here.
    void TearDown() override { client_.expectNothingLeft(); }

    // An agent's session through the installed bridge, answering.
    test::RunningBridge session(const ConnectionProfile& profile) {
        // Each session writes its stderr to a file with a fresh UUID name, so two sessions of one
        // profile never share an error file.
        test::RunningBridge bridge(client_.store().bridge(), {"--profile", profile.id},
                                   scratch_.path() / (newUuid() + ".err"));
        // The reply must carry id 1 before the bridge is handed back, so callers know the session
        // is answering and not still starting.
        bridge.send(test::initializeRequest());
        EXPECT_EQ(bridge.reply().at("id"), 1);
        return bridge;
    }

    // Taken from the environment that tests/support/with-sshd sets up.
    [[nodiscard]] static fs::path serverHome() {
        return test::environment("QUENDRA_TEST_SSH_HOME");
    }
    [[nodiscard]] static fs::path trash() {
        // The freedesktop Trash layout under XDG_DATA_HOME: moved items land in Trash/files under
        // their own base name, as the bin and "Quendra Client" checks below rely on.
        return fs::path(test::environment("XDG_DATA_HOME")) / "Trash/files";
    }

    // The server side's own view of its clients: id to state.
    [[nodiscard]] std::map<std::string, std::string> serverStates(const fs::path& data) const {
        // Runs the server side's own client_access module from its payload folder with -B, so no
        // bytecode is written into the source tree. The call is given up to 300 seconds.
        const CommandResult listed = command(
            "/usr/bin/env",
            {"-C", (test::sourceDirectory / "serverside/payload").string(), "/usr/bin/python3",
             "-B", "-m", "app.services.client_access", "list", "--data", data.string()},
            {.timeout = 300});
        // A failing list is reported with its error text, but parsing still runs and will then
        // fail on the output.
        EXPECT_EQ(listed.code, 0) << listed.error;
        std::map<std::string, std::string> states;
        // The output is a JSON array of objects with "id" and "state". If an id appears twice, the
        // later entry wins.
        for (const auto& client : json::parse(listed.output)) {
            states[client.at("id").get<std::string>()] = client.at("state").get<std::string>();
        }
        return states;
    }

    // Lines are split on '\n' only, so a CRLF line keeps its '\r'. An empty result means no line
    // carrying a client marker is left, whatever its line ending.
    [[nodiscard]] static std::string clientKeyLines() {
        std::string lines;
        std::istringstream keys(readFile(test::environment("QUENDRA_TEST_SSH_AUTHORIZED_KEYS")));
        for (std::string line; std::getline(keys, line);) {
            if (line.find("quendra-client:") != std::string::npos) {
                lines += line + "\n";
            }
        }
        return lines;
    }

    // Holds the bridge error files of the sessions started by session().
    test::TemporaryFolder scratch_;
    // Built from the bridge program given to the build as QUENDRA_BRIDGE.
    test::TestClient client_{QUENDRA_BRIDGE};
};

TEST_F(RealClientTest, RunningBridgesAreStoppedAlsoAfterTheirFolderMovedToTheTrash) {
    const ConnectionProfile profile = client_.enrolledDownload();
    auto first = session(profile);
    auto second = session(profile);
    const fs::path bridge = client_.store().bridge();

    // Both sessions run the same installed bridge path. Sorting both lists makes the comparison
    // independent of the order in which the processes are found.
    auto pids = UninstallCore::helperPIDs(bridge);
    std::sort(pids.begin(), pids.end());
    std::vector<pid_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(pids, expected);

    // The whole folder holding the bridge (its parent, "bin") is moved, while both sessions are
    // still running from it.
    const fs::path moved = UninstallCore::systemTrash(bridge.parent_path());
    EXPECT_EQ(moved, trash() / "bin");
    // Both the old and the moved path are passed, because the running processes' program now lives
    // at the Trash path.
    UninstallCore::stopHelpers(pids, {bridge, moved / "QuendraBridge"});
    // The bridge hands the stop to ssh, which ends its session.
    EXPECT_EQ(first.process().waitFor(120s), 255);
    EXPECT_EQ(second.process().waitFor(120s), 255);
}

TEST_F(RealClientTest, RevokedServerKeysNoLongerGetThrough) {
    const ConnectionProfile active = client_.enrolledDownload();
    // The enrolled profile ends up "active" on the server side and the imported one is still
    // pending. The pending key line is checked first, so an empty result later shows that it was
    // removed.
    const ConnectionProfile pending = client_.importDownload();
    const fs::path data = client_.serverData();
    ASSERT_NE(clientKeyLines().find("quendra-client:" + pending.id), std::string::npos);

    // This trash function returns each path unchanged, so nothing is moved and only the revocation
    // itself runs.
    UninstallCore(UninstallLayout(serverHome(), data), [](const fs::path& item) {
        return item;
    }).revokeServerKeys();
    EXPECT_EQ(clientKeyLines(), "");
    // The server side reads the records as the uninstaller wrote them.
    EXPECT_EQ(serverStates(data), (std::map<std::string, std::string>{{active.id, "revoked"},
                                                                      {pending.id, "revoked"}}));
    // The active profile must fail with the exact revoked-access text. The pending one only has to
    // fail in some way.
    EXPECT_EQ(test::failureOf([&] { connect(active, client_.store()); }), test::revokedAccessText);
    EXPECT_NE(test::failureOf([&] { connect(pending, client_.store()); }), "(no error)");
}

// sshd takes a key whose line ends in CRLF; the revocation must find it.
TEST_F(RealClientTest, AKeyLineEndingInCarriageReturnIsRevokedToo) {
    const ConnectionProfile profile = client_.enrolledDownload();
    const fs::path keys = test::environment("QUENDRA_TEST_SSH_AUTHORIZED_KEYS");
    std::string text = readFile(keys);
    // Puts '\r' before every '\n'. The next search starts two characters on, past the inserted
    // '\r' and its '\n'. For example, "a\nb\n" finds '\n' at 1 and becomes "a\r\nb\n"; the search
    // from 3 finds it at 4, giving "a\r\nb\r\n".
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, "\r");
    }
    test::writeFile(keys, text);
    // The CRLF key must still let the client in, so the refusal after revocation comes from the
    // revocation and not from the rewritten file.
    ASSERT_EQ(test::failureOf([&] { connect(profile, client_.store()); }), "(no error)");

    UninstallCore(UninstallLayout(serverHome(), client_.serverData()), [](const fs::path& item) {
        return item;
    }).revokeServerKeys();
    EXPECT_EQ(clientKeyLines(), "");
    EXPECT_EQ(test::failureOf([&] { connect(profile, client_.store()); }), test::revokedAccessText);
}

TEST_F(RealClientTest, AWholeClientUninstallRevokesAndRemovesTheKeys) {
    const ConnectionProfile profile = client_.enrolledDownload();
    // A second server that no longer takes this client's key.
    const ConnectionProfile gone = client_.savedProfile(true);
    client_.putKey(client_.scriptedKey(""), "identity", gone);
    // Agents set up by the client itself.
    configure(Agent::codex, profile, client_.store());
    configure(Agent::claude, profile, client_.store());
    // A live session, which the uninstall must end along with the other helpers.
    auto agent = session(profile);

    std::vector<std::string> progress;
    // The server data path does not exist, so no server data is touched. Moves go to the real
    // Trash, and stops skip the apps.
    const UninstallCore core(UninstallLayout(homeDirectory(), fs::path("/nonexistent")),
                             UninstallCore::systemTrash, stopWithoutApps);
    // The progress callback collects the messages in the order the core reports them.
    const UninstallResult result =
        core.run({.client = true, .keepClientConnections = false},
                 [&](const std::string& text) { progress.push_back(text); });
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Stopping the menu-bar client…",
                            "Removing Quendra connections from agent settings…",
                            "Revoking client access where the server is reachable…",
                            "Removing saved Quendra keys from Keychain…",
                        }));
    // The failed revocation does not stop the run. It becomes this single warning, which names the
    // profile by its label.
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Revoke " + gone.label +
                                       " from its server's Clients panel; that server was "
                                       "unavailable or needs updating."});
    // One step per changed agent settings file comes first, then the moves to the Trash, then the
    // two closing steps, in exactly this order.
    EXPECT_EQ(result.steps, (std::vector<std::string>{
                                "Removed Quendra connection from .codex/config.toml",
                                "Removed Quendra connection from Library/Application "
                                "Support/Claude/claude_desktop_config.json",
                                "Client connection helpers moved to Trash",
                                "Saved client profiles moved to Trash and Quendra Keychain keys "
                                "removed",
                                restartStep,
                                lastStep,
                            }));
    EXPECT_EQ(serverStates(client_.serverData()).at(profile.id), "revoked");
    EXPECT_EQ(test::TestClient::keyAccounts(), std::vector<std::string>{});
    // The session only has to end; its exit status is not checked.
    EXPECT_TRUE(agent.process().waitFor(120s).has_value());
    // The client store is gone from its place and its profiles now sit in the Trash under "Quendra
    // Client".
    EXPECT_FALSE(fs::exists(client_.store().root()));
    EXPECT_TRUE(fs::exists(trash() / "Quendra Client/profiles" / (profile.id + ".json")));
    // The codex settings file is kept, but it no longer names the profile.
    EXPECT_EQ(readFile(homeDirectory() / ".codex/config.toml").find(profile.id), std::string::npos);
}

TEST_F(RealClientTest, AWholeServerUninstallShutsItsClientsOut) {
    const ConnectionProfile profile = client_.enrolledDownload();
    const fs::path data = client_.serverData();
    // What the server process writes when it first runs on a folder.
    std::ofstream(data / "config.json") << R"({"engine": {"name": "quendra-knowledge-engine"}})";

    std::vector<std::string> progress;
    // The server layout uses the sshd home and the client's server data. The server kind of
    // stopWithoutApps still stops a leftover server and services, if any.
    const UninstallCore core(UninstallLayout(serverHome(), data), UninstallCore::systemTrash,
                             stopWithoutApps);
    const UninstallResult result =
        core.run({.server = true, .keepServerData = false},
                 [&](const std::string& text) { progress.push_back(text); });
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Stopping Quendra Server and its services…",
                            "Revoking this server's client SSH access…",
                        }));
    // Revoking keys adds no step of its own. Only the move of the data and the closing step are
    // reported.
    EXPECT_EQ(result.steps, (std::vector<std::string>{"Server data moved to Trash", lastStep}));
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
    EXPECT_EQ(clientKeyLines(), "");
    EXPECT_EQ(test::failureOf([&] { connect(profile, client_.store()); }), test::revokedAccessText);
    // The data folder was moved whole to the Trash under its base name "data", with its revoked
    // client record inside.
    const json::Value record =
        json::parse(readFile(trash() / "data/client-access/records" / (profile.id + ".json")));
    EXPECT_EQ(record.at("state"), "revoked");
}

TEST_F(RealClientTest, ARunStoppedByALinkKeepsItsWarningAndRunsAgainPastTheMovedApp) {
    // A server that no longer takes this client's key: its revocation can
    // only end as a warning.
    const ConnectionProfile gone = client_.savedProfile(true);
    client_.putKey(client_.scriptedKey(""), "identity", gone);
    // A fake app bundle, whose Info.plist carries the client's bundle identifier, passed to the
    // run as the selection's clientApp.
    const fs::path app = homeDirectory() / "Applications/Quendra Client.app";
    fs::create_directories(app / "Contents/MacOS");
    std::ofstream(app / "Contents/Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>com.fernwick.quendra.client"
           "</string></dict></plist>";
    // The desktop entry is a link, which the Trash move refuses.
    const fs::path entry = fs::path(test::environment("XDG_DATA_HOME")) /
                           "applications/com.fernwick.quendra.client.desktop";
    fs::create_directories(entry.parent_path());
    std::ofstream(scratch_.path() / "entry.desktop") << "[Desktop Entry]\n";
    // The desktop entry is a symbolic link to a file in scratch, so the run stops on it after the
    // app has already been moved.
    fs::create_symlink(scratch_.path() / "entry.desktop", entry);

    const UninstallCore core(UninstallLayout(homeDirectory(), fs::path("/nonexistent")),
                             UninstallCore::systemTrash, stopWithoutApps);
    const UninstallSelection selection{
        .client = true, .keepClientConnections = false, .clientApp = app};
    // The three-argument run fills this result as it goes, so the steps and warnings from before
    // the failure can be read after the throw.
    UninstallResult sofar;
    EXPECT_EQ(test::failureText([&] {
                  core.run(
                      selection, [](const std::string&) {}, sofar);
              }),
              "A symbolic link needs manual review: " + entry.string());
    // What the stopped run had done before the link: helpers, app and profiles moved, and the keys
    // removed.
    EXPECT_EQ(sofar.steps, (std::vector<std::string>{
                               "Client connection helpers moved to Trash",
                               "Client app moved to Trash",
                               "Saved client profiles moved to Trash and Quendra Keychain keys "
                               "removed",
                           }));
    // The warning from the unreachable server is kept in the partial result; it is not lost with
    // the failure.
    EXPECT_EQ(sofar.warnings,
              std::vector<std::string>{"Revoke " + gone.label +
                                       " from its server's Clients panel; that server was "
                                       "unavailable or needs updating."});
    EXPECT_TRUE(fs::exists(trash() / "Quendra Client.app/Contents/Info.plist"));

    // Once the link is dealt with, the same selection, its app now in the
    // Trash, runs to the end.
    fs::remove(entry);
    // The app path in the selection no longer exists, and helpers and profiles are already gone.
    // The rerun therefore reports only the two closing steps and repeats no warning.
    const UninstallResult again = core.run(selection, [](const std::string&) {});
    EXPECT_EQ(again.steps, (std::vector<std::string>{restartStep, lastStep}));
    EXPECT_EQ(again.warnings, std::vector<std::string>{});
    EXPECT_EQ(test::TestClient::keyAccounts(), std::vector<std::string>{});
}

} // namespace
} // namespace quendra
