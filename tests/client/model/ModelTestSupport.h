#pragma once

// The client model for tests that run under tests/support/with-keyring (and,
// for the server tests, tests/support/with-sshd): a stand-in desktop, an app
// bundle whose resources hold the real bridge, and a client account of its
// own. Needs QUENDRA_SOURCE_DIR and QUENDRA_BRIDGE.
#include "client/model/ClientModel.h"
#include "client/model/ClientPlatform.h"
#include "tests/support/TestClient.h"
#include "tests/support/TestFiles.h"

#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quendra::client::test {

using namespace std::chrono_literals;

// What the model asked of the desktop, and what the desktop answers.
struct PlatformRecord {
    std::optional<QString> chosenFile;
    bool browserOpens = true;
    QStringList copied;
    QStringList opened;
    int hidden = 0;
    std::filesystem::path resources;
    std::filesystem::path bundleFolder;
};

class FakePlatform final : public ClientPlatform {
public:
    explicit FakePlatform(std::shared_ptr<PlatformRecord> record) : record_(std::move(record)) {}
    std::optional<QString> chooseConnectionFile() override { return record_->chosenFile; }
    void copyText(const QString& text) override { record_->copied.append(text); }
    bool openInBrowser(const QString& url) override {
        record_->opened.append(url);
        return record_->browserOpens;
    }
    void hideApplication() override { ++record_->hidden; }
    [[nodiscard]] std::filesystem::path resourcesFolder() const override {
        return record_->resources;
    }
    [[nodiscard]] std::filesystem::path bundleFolder() const override {
        return record_->bundleFolder;
    }

private:
    std::shared_ptr<PlatformRecord> record_;
};

// Waits, handling events, until `done` holds; false when `limit` passed.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s);

// The real work with the agents' tools looked for only in the home folder.
ClientWork testWork();

// One client: its account (home, temporary folder, store, key store), an
// app bundle in a folder of its own, and the models made for it, each with
// the stand-in desktop. The folder beside the bundle is where a configured
// download leaves its connection file.
class ClientHarness {
public:
    ClientHarness();

    // A new model on this account, as a new launch of the app makes one.
    std::unique_ptr<ClientModel> launch(ClientWork work = testWork());
    // launch, then start.
    std::unique_ptr<ClientModel> started(ClientWork work = testWork());

    [[nodiscard]] PlatformRecord& desktop() { return *record_; }
    [[nodiscard]] const quendra::test::TestClient& account() const { return account_; }
    [[nodiscard]] const ClientStore& store() const { return account_.store(); }
    [[nodiscard]] std::filesystem::path besideTheApp() const { return record_->bundleFolder; }

    // A scratch file path (not in the client's temporary folder).
    [[nodiscard]] std::filesystem::path scratch(const std::string& name) const;

    // A connection file written from `profile`.
    std::filesystem::path connectionFile(const ConnectionProfile& profile) const;

    // A configured download for the test server, made by the server side's
    // `create`; the path of its connection file. Needs with-sshd.
    std::filesystem::path download(const std::string& label);

    // Stored profiles' files, for checking that nothing changed.
    [[nodiscard]] std::vector<std::string> storedFiles() const;

private:
    // Made before the account, which points TMPDIR at a folder of its own
    // that must hold only what the code under test leaves.
    quendra::test::TemporaryFolder bundleParent_;
    quendra::test::TemporaryFolder files_;
    quendra::test::TestClient account_;
    std::shared_ptr<PlatformRecord> record_ = std::make_shared<PlatformRecord>();
};

// A stored profile of the given label, not pointing at any server.
ConnectionProfile storedProfile(const ClientStore& store, const std::string& label,
                                bool enrolled = false);

} // namespace quendra::client::test
