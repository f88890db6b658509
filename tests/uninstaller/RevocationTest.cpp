// Taking back access: the server's client-access records and key lines,
// rewritten under their lock, and the installed bridge's revoke mode.
#include "core/Command.h"
#include "core/Json.h"
#include "core/ReadFile.h"
#include "core/Uuid.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

// Start of the failure text for a record that cannot be handled automatically; the file name
// follows it.
const std::string reviewText = "A client access record needs manual review: ";

class ServerKeysTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path home() const { return folder_.path() / "home"; }
    [[nodiscard]] fs::path data() const { return folder_.path() / "data"; }
    [[nodiscard]] fs::path access() const { return data() / "client-access"; }
    [[nodiscard]] fs::path records() const { return access() / "records"; }
    [[nodiscard]] fs::path keys() const { return home() / ".ssh/authorized_keys"; }

    // This trash function returns each path unchanged, so only revokeServerKeys acts and nothing
    // is moved.
    [[nodiscard]] UninstallCore core() const {
        return UninstallCore(UninstallLayout(home(), data()),
                             [](const fs::path& item) { return item; });
    }

    // A record as the server side writes it.
    std::string addRecord(const std::string& state, std::string id = asciiLower(newUuid())) {
        test::writeFile(records() / (id + ".json"),
                        json::compactEscaped({{"id", id},
                                              {"label", "Ann's Mac"},
                                              {"state", state},
                                              {"expires", 1900000000},
                                              {"created", 1800000000},
                                              {"authorized_keys", keys().string()}}));
        return id;
    }

    // The folders and lock as the server side leaves them.
    void serverSideFolders() {
        // Sets the modes the revocation is later expected to keep or create: 0700 folders and an
        // empty 0600 lock.
        fs::create_directories(records());
        fs::permissions(access(), fs::perms(0700));
        fs::permissions(records(), fs::perms(0700));
        test::writeFile(access() / "access.lock", "");
        fs::permissions(access() / "access.lock", fs::perms(0600));
    }

    test::TemporaryFolder folder_;
};

TEST_F(ServerKeysTest, WithoutRecordsNothingIsCreatedOrLocked) {
    // Runs once with no access folder at all, and once with an access folder that has no records
    // folder.
    core().revokeServerKeys();
    fs::create_directories(access());
    core().revokeServerKeys();
    // In neither case is the lock file created.
    EXPECT_FALSE(fs::exists(access() / "access.lock"));
}

TEST_F(ServerKeysTest, AnEmptyRecordsFolderLeavesTheKeysAlone) {
    fs::create_directories(records());
    test::writeFile(keys(), "ssh-ed25519 AAAA user@host\n");
    // An existing but empty records folder is enough for the lock to be created and the folder
    // modes to be set; the keys file and its backups are untouched.
    core().revokeServerKeys();
    EXPECT_EQ(test::modeOf(access() / "access.lock"), 0600U);
    EXPECT_EQ(test::modeOf(access()), 0700U);
    EXPECT_EQ(readFile(keys()), "ssh-ed25519 AAAA user@host\n");
    EXPECT_EQ(test::backupsOf(keys()), std::vector<std::string>{});
}

TEST_F(ServerKeysTest, EveryRecordIsRevokedAndItsKeyLinesDropped) {
    serverSideFolders();
    const std::string pending = addRecord("pending");
    const std::string revoked = addRecord("revoked");
    const std::string stranger = asciiLower(newUuid());
    test::writeFile(records() / "notes.txt", "not a record");
    // A record keeps what the uninstaller does not know.
    json::Value withExtra = json::parse(readFile(records() / (pending + ".json")));
    withExtra["origin"] = "https://example.com/a";
    test::writeFile(records() / (pending + ".json"), json::compactEscaped(withExtra));

    // Dropped: the pending id's line with an options prefix, the revoked id's line with tabs and
    // trailing whitespace, and the commented pending line. Kept: a line with text after the id, a
    // line for an id with no record, and the blank line.
    const std::string before = "ssh-ed25519 AAAAuser ann@laptop\n"
                               "restrict,command=\"x\" ssh-ed25519 AAAA1 quendra-client:" +
                               pending +
                               "\n"
                               "ssh-ed25519\tAAAA2\tquendra-client:" +
                               revoked +
                               "  \t\n"
                               "ssh-ed25519 AAAA3 quendra-client:" +
                               pending +
                               " extra\n"
                               "ssh-ed25519 AAAA4 quendra-client:" +
                               stranger +
                               "\n"
                               "\n"
                               "# quendra-client:" +
                               pending + "\n";
    test::writeFile(keys(), before);
    // Loose modes on purpose: the rewrite must leave the keys file at 0600 and .ssh at 0700.
    fs::permissions(home() / ".ssh", fs::perms(0755));

    core().revokeServerKeys();
    EXPECT_EQ(readFile(keys()), "ssh-ed25519 AAAAuser ann@laptop\n"
                                "ssh-ed25519 AAAA3 quendra-client:" +
                                    pending +
                                    " extra\n"
                                    "ssh-ed25519 AAAA4 quendra-client:" +
                                    stranger +
                                    "\n"
                                    "\n");
    // Exactly one backup is made, and it holds the keys file exactly as it was before the rewrite.
    const auto backups = test::backupsOf(keys());
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(backups[0], before);
    EXPECT_EQ(test::modeOf(keys()), 0600U);
    EXPECT_EQ(test::modeOf(home() / ".ssh"), 0700U);

    for (const std::string& id : {pending, revoked}) {
        const fs::path file = records() / (id + ".json");
        const std::string text = readFile(file);
        const json::Value record = json::parse(text);
        EXPECT_EQ(record.at("state"), "revoked");
        EXPECT_EQ(record.at("id"), id);
        EXPECT_EQ(record.at("expires"), 1900000000);
        EXPECT_EQ(record.at("authorized_keys"), keys().string());
        // Pretty-printed, every "/" escaped.
        EXPECT_NE(text.find("\n  \"state\": \"revoked\""), std::string::npos) << text;
        // The first '/' in the text must sit directly after a backslash.
        EXPECT_EQ(text.find('/'), text.find("\\/") + 1) << text;
        EXPECT_EQ(test::modeOf(file), 0600U);
    }
    EXPECT_EQ(json::parse(readFile(records() / (pending + ".json"))).at("origin"),
              "https://example.com/a");
    // A file that is not a .json record is left as it is.
    EXPECT_EQ(readFile(records() / "notes.txt"), "not a record");

    // Once more: nothing left to drop, the records stay as they are.
    const auto state = test::treeState(folder_.path());
    core().revokeServerKeys();
    EXPECT_EQ(test::treeState(folder_.path()), state);
}

// The same table runs against the server side's own revocation
// (tests/serverside/test_client_access.py): both must find the same lines.
TEST_F(ServerKeysTest, EveryFormOfAClientsKeyLineIsDropped) {
    const json::Value table = json::parse(
        readFile(fs::path(QUENDRA_SOURCE_DIR) / "tests/support/authorized-keys-forms.json"));
    serverSideFolders();
    addRecord("active", table.at("client").get<std::string>());
    // Each form replaces the whole keys file, so every case starts from its own "before" text.
    for (const json::Value& form : table.at("cases")) {
        SCOPED_TRACE(form.at("form").get<std::string>());
        test::writeFile(keys(), form.at("before").get<std::string>());
        core().revokeServerKeys();
        EXPECT_EQ(readFile(keys()), form.at("after").get<std::string>());
    }
}

TEST_F(ServerKeysTest, ARecordThatNeedsReviewChangesNothing) {
    const std::string id = asciiLower(newUuid());
    // Returns a closure that writes the given value as the record file. It captures id and value
    // by copy, so it still works after these locals are gone.
    const auto record = [&](const json::Value& value) {
        return [=, this] {
            test::writeFile(records() / (id + ".json"), json::compactEscaped(value));
        };
    };
    const json::Value good{{"id", id}, {"state", "active"}, {"authorized_keys", keys().string()}};
    // Copies the valid record and changes one field, giving one faulty variant per case.
    const auto with = [&](const char* key, const json::Value& value) {
        json::Value changed = good;
        changed[key] = value;
        return record(changed);
    };
    const fs::path otherKeys = folder_.path() / "other/.ssh/authorized_keys";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"file named in upper case",
         [&] {
             test::writeFile(records() / (asciiUpper(id) + ".json"), json::compactEscaped(good));
         },
         reviewText + asciiUpper(id) + ".json"},
        {"another account's keys", with("authorized_keys", otherKeys.string()),
         reviewText + id + ".json"},
        {"a relative keys path", with("authorized_keys", ".ssh/authorized_keys"),
         reviewText + id + ".json"},
        {"id no UUID", with("id", "client-1"), reviewText + id + ".json"},
        {"id no text", with("id", 7), reviewText + id + ".json"},
        {"no keys path", record({{"id", id}}), reviewText + id + ".json"},
        {"an array", record(json::Value::array({id})), reviewText + id + ".json"},
        {"no JSON", [&] { test::writeFile(records() / (id + ".json"), "revoked"); },
         "other error: "},
        {"a link",
         [&] {
             test::writeFile(folder_.path() / "elsewhere.json", json::compactEscaped(good));
             fs::create_symlink(folder_.path() / "elsewhere.json", records() / (id + ".json"));
         },
         "A symbolic link needs manual review: " + (records() / (id + ".json")).string()},
    };
    // Each case rebuilds the data with a valid record and its key line before adding the faulty
    // one. The unchanged tree then shows that no record or key line was changed before the faulty
    // record stopped the run.
    for (const Case& entry : cases) {
        fs::remove_all(data());
        serverSideFolders();
        const std::string first = addRecord("active");
        test::writeFile(keys(), "ssh-ed25519 AAAA1 quendra-client:" + first + "\n");
        entry.make();
        const auto state = test::treeState(folder_.path());
        const std::string failure = test::failureText([&] { core().revokeServerKeys(); });
        EXPECT_TRUE(failure.starts_with(entry.expected)) << entry.name << ": " << failure;
        EXPECT_EQ(test::treeState(folder_.path()), state) << entry.name;
    }
}

TEST_F(ServerKeysTest, LinksInPlaceOfTheFoldersOrKeysChangeNothing) {
    const fs::path real = folder_.path() / "real";
    // Each of the two folders, the keys file and .ssh is in turn moved aside and replaced by a
    // link to it. The failure must name that link, and nothing may change.
    for (const fs::path& link : {access(), records(), keys(), home() / ".ssh"}) {
        fs::remove_all(data());
        fs::remove_all(home());
        fs::remove_all(real);
        serverSideFolders();
        const std::string id = addRecord("active");
        test::writeFile(keys(), "ssh-ed25519 AAAA1 quendra-client:" + id + "\n");
        fs::rename(link, real);
        fs::create_symlink(real, link);
        const auto state = test::treeState(folder_.path());
        EXPECT_EQ(test::failureText([&] { core().revokeServerKeys(); }),
                  "A symbolic link needs manual review: " + link.string());
        EXPECT_EQ(test::treeState(folder_.path()), state) << link;
    }
}

TEST_F(ServerKeysTest, KeysThatAreNotUTF8AreNotRewritten) {
    serverSideFolders();
    const std::string id = addRecord("active");
    // A byte that is not valid UTF-8 after a valid client line: the run fails with a file error
    // and leaves the tree as it was.
    test::writeFile(keys(), "ssh-ed25519 AAAA1 quendra-client:" + id + "\n\xff\n");
    const auto state = test::treeState(folder_.path());
    EXPECT_TRUE(test::failureText([&] { core().revokeServerKeys(); }).starts_with("file error: "));
    EXPECT_EQ(test::treeState(folder_.path()), state);
}

TEST_F(ServerKeysTest, WaitsForTheServerSideToReleaseTheLock) {
    serverSideFolders();
    const std::string id = addRecord("active");
    // Holds an exclusive flock on the server side's lock file, as the server side would while it
    // writes.
    const UniqueFd holder(::open((access() / "access.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    auto revoking = std::async(std::launch::async, [this] { core().revokeServerKeys(); });
    // While the lock is held, the revocation is still waiting after 300 ms and the record is still
    // active.
    EXPECT_EQ(revoking.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(json::parse(readFile(records() / (id + ".json"))).at("state"), "active");
    ::flock(holder.get(), LOCK_UN);
    EXPECT_EQ(revoking.wait_for(120s), std::future_status::ready);
    // Rethrows any failure raised inside the revocation thread.
    revoking.get();
    EXPECT_EQ(json::parse(readFile(records() / (id + ".json"))).at("state"), "revoked");
}

// The installed bridge's revoke mode, played by small scripts.
class ClientRevocationTest : public ::testing::Test {
protected:
    // A shell script at bin/QuendraBridge that first writes its arguments to the "arguments" file,
    // then runs the given body.
    fs::path bridge(const std::string& body) {
        const fs::path program = folder_.path() / "bin/QuendraBridge";
        test::writeFile(program, "#!/bin/sh\necho \"$@\" > '" +
                                     (folder_.path() / "arguments").string() + "'\n" + body + "\n");
        fs::permissions(program, fs::perms(0700));
        return program;
    }
    [[nodiscard]] std::string arguments() const {
        // Empty when no script ran since the file was last removed.
        return fs::exists(folder_.path() / "arguments") ? readFile(folder_.path() / "arguments")
                                                        : "";
    }

    test::TemporaryFolder folder_;
};

TEST_F(ClientRevocationTest, TheBridgesExitStatusIsTheAnswer) {
    const std::string id = asciiLower(newUuid());
    EXPECT_TRUE(UninstallCore::revokeClient(id, bridge("exit 0")));
    EXPECT_EQ(arguments(), "--revoke --profile " + id + "\n");
    // Exit status 1 gives false, even though the script prints a reply that looks like success.
    EXPECT_FALSE(UninstallCore::revokeClient(id, bridge("echo '{\"ok\":true}'; exit 1")));

    // Not there, or not a program: false, and nothing runs.
    fs::remove(folder_.path() / "arguments");
    EXPECT_FALSE(UninstallCore::revokeClient(id, folder_.path() / "missing"));
    // Rewritten as a non-executable file; the next call fails and the script does not run.
    fs::permissions(bridge("exit 0"), fs::perms(0600));
    EXPECT_FALSE(UninstallCore::revokeClient(id, folder_.path() / "bin/QuendraBridge"));
    // A folder in place of the program also gives false.
    EXPECT_FALSE(UninstallCore::revokeClient(id, folder_.path() / "bin"));
    EXPECT_EQ(arguments(), "");
}

TEST_F(ClientRevocationTest, ABridgeThatDoesNotFinishIsStopped) {
    const fs::path program = bridge("exec sleep 60");
    // With a 0.5-second limit, the script's sleep is cut off and the call throws
    // connectionTimedOut.
    EXPECT_EQ(test::failureText([&] { UninstallCore::revokeClient("id", program, 0.5); }),
              connectionTimedOut);
}

} // namespace
} // namespace quendra
