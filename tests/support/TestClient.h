#pragma once

// A client account for tests that run under tests/support/with-keyring and
// tests/support/with-sshd (in either order): a home folder of its own with a
// client store whose bridge is installed before any key is stored, a
// temporary folder of its own for the code under test, and ways to get
// profiles and keys for the test server. It also gives the code under test a
// temporary folder and a runtime folder (XDG_RUNTIME_DIR) of its own. Needs
// QUENDRA_SOURCE_DIR.
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/Command.h"
#include "core/Enrollment.h"
#include "core/Json.h"
#include "core/KeyStore.h"
#include "core/ReadFile.h"
#include "core/UnixTime.h"
#include "core/Uuid.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshTestServer.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quendra::test {

inline const std::filesystem::path sourceDirectory = QUENDRA_SOURCE_DIR;

// What an enrolled client whose key the server no longer takes is told.
inline const std::string revokedAccessText =
    "The server is unavailable or this client's access was revoked. Check the server and "
    "Remote Login.";

// The message of the ClientError an action throws, or "(no error)".
inline std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClientError& error) {
        return error.message();
    }
    return "(no error)";
}

class TestClient {
public:
    // Installs `bridge` as the store's bridge: the key store trusts the
    // installed copy.
    explicit TestClient(const std::filesystem::path& bridge) {
        if (std::getenv("QUENDRA_TEST_KEYRING") == nullptr) {
            throw std::runtime_error("run under tests/support/with-keyring");
        }
        store_.installBridge(bridge);
    }

    [[nodiscard]] const ClientStore& store() const { return store_; }
    // TMPDIR of everything the test runs; nothing may be left in it.
    [[nodiscard]] const std::filesystem::path& temporary() const { return tmp_.path(); }
    // XDG_RUNTIME_DIR of everything the test runs; nothing may be left in it.
    [[nodiscard]] const std::filesystem::path& runtime() const { return runtime_.path(); }
    [[nodiscard]] std::filesystem::path serverData() const {
        return std::filesystem::path(environment("QUENDRA_TEST_SSH_DIR")) / "data";
    }

    // What the code under test left in its temporary and runtime folders.
    [[nodiscard]] std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& folder : {temporary(), runtime()}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    // A download made by the server side's `create`, imported as the client
    // does: the one-time key is in the key store, the profile in the store.
    ConnectionProfile importDownload() {
        const std::filesystem::path file = keys_.path() / (newUuid() + ".quendraclient");
        const CommandResult made =
            command("/usr/bin/python3",
                    {"-B", (sourceDirectory / "tests/support/client_download.py").string(),
                     serverData().string(), file.string()},
                    {.timeout = 300});
        if (made.code != 0) {
            throw std::runtime_error("create failed: " + made.error);
        }
        return store_.importProfile(file);
    }

    // A download imported, then enrolled by the client's first connect; the
    // profile as the store holds it afterwards.
    ConnectionProfile enrolledDownload() {
        const ConnectionProfile imported = importDownload();
        if (connect(imported, store_) < 1) {
            throw std::runtime_error("the first connect offered no tools");
        }
        return store_.load(imported.id);
    }

    // Fails the running test when an ssh of the bridge still runs or the
    // code under test left something in the temporary folder.
    void expectNothingLeft() const {
        EXPECT_EQ(sshClientsOfTestServer(), std::vector<pid_t>{})
            << "an ssh of the bridge is still running";
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "left in the temporary folder";
    }

    // A new private key; its public half is authorized, running the
    // scripted service in `mode` (service_peer.py) unless the mode is
    // empty, in which case the server refuses the key.
    std::string scriptedKey(const std::string& mode) {
        const std::filesystem::path file = keys_.path() / newUuid();
        const CommandResult made =
            command("/usr/bin/ssh-keygen",
                    {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", file.string()});
        if (made.code != 0) {
            throw std::runtime_error("ssh-keygen failed: " + made.error);
        }
        if (!mode.empty()) {
            authorize(readFile(file.string() + ".pub"),
                      {"/usr/bin/python3", "-B",
                       (sourceDirectory / "tests/support/service_peer.py").string(), mode,
                       peerLogFile().string()});
        }
        return readFile(file);
    }

    // A profile of the test server with a new id, saved in the store; its
    // one-time key may be used for an hour.
    ConnectionProfile savedProfile(bool enrolled) {
        ConnectionProfile profile = atTestServer(samples::profile(asciiLower(newUuid())));
        profile.expires = unixSeconds() + 3600;
        if (enrolled) {
            profile.enrolled = true;
        }
        store_.save(profile);
        return profile;
    }

    void putKey(const std::string& key, const std::string& kind, const ConnectionProfile& profile) {
        KeyStore::put(key, kind + "." + profile.id, store_.bridge());
    }

    // What the scripted services received, one entry a connection.
    [[nodiscard]] std::vector<json::Value> peerLog() const {
        std::vector<json::Value> entries;
        if (!std::filesystem::exists(peerLogFile())) {
            return entries;
        }
        const std::string text = readFile(peerLogFile());
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            entries.push_back(json::parse(text.substr(start, end - start)));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return entries;
    }

    // The key store accounts of the client's items, sorted.
    [[nodiscard]] static std::vector<std::string> keyAccounts() {
        auto found = KeyStore::accounts(KeyStore::service).accounts;
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    [[nodiscard]] std::filesystem::path peerLogFile() const {
        return std::filesystem::path(environment("QUENDRA_TEST_SSH_DIR")) / "service-peer.log";
    }

    TemporaryFolder home_;
    TemporaryFolder tmp_;
    TemporaryFolder runtime_;
    TemporaryFolder keys_;
    ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
    ScopedEnv tmpEnv_{"TMPDIR", tmp_.path().c_str()};
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    ClientStore store_{home_.path() / "Library/Application Support/Quendra Client"};
};

} // namespace quendra::test
