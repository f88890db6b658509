/*
 * Tests ClientStore, which keeps connection profiles as JSON files named by lower-case UUID under
 * a profiles folder, and a helper program under a bin folder, both below one root. The fixture's
 * store() builds a fresh ClientStore on root() at every call, so all state a test checks lives on
 * disk in that test's own temporary folder. Imports run with a clock fixed at kNow and with a
 * recorder in place of the key store: each call that would hand off the one-time key is captured
 * in calls_. Tests can then check what reached disk, what was handed off, and that a refused
 * import leaves both untouched.
 */
#include "core/ClientStore.h"

#include "ProfileSamples.h"
#include "tests/support/TestFiles.h"
#include "core/ClientError.h"
#include "core/ReadFile.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

using test::modeOf;

// Reads the inode number, so a test can tell a file replaced by a new one from a file left alone.
// A failed stat is reported as a test failure, and the zeroed inode is returned.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Writes raw bytes, creating parent folders first. The tests use it to plant damaged or stray
// files that the store must cope with.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Lists one folder level as a set, so order does not matter. This lets tests check that no
// temporary copy was left beside the real file.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Returns the message of a ClientError thrown by the action, or "(no error)" when nothing is
// thrown, so that a missing failure shows up as an unequal message. Any other exception type
// passes through and fails the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClientError& error) {
        return error.message();
    }
    return "(no error)";
}

// One captured call of the PutKey callback: the key text, the account name, and the helper path
// that was passed.
struct PutCall {
    std::string value;
    std::string account;
    fs::path bridge;
};

class ClientStoreTest : public ::testing::Test {
protected:
    fs::path root() const { return folder_.path() / "store"; }
    ClientStore store() const { return ClientStore(root()); }

    // The arguments arrive as string_view and are copied into std::string, because the viewed text
    // need not outlive the call.
    ClientStore::PutKey recorder() {
        return [this](std::string_view value, std::string_view account, const fs::path& bridge) {
            calls_.push_back({std::string(value), std::string(account), bridge});
        };
    }

    // A connection file as the server writes it: with the one-time key.
    fs::path connectionFile(const ConnectionProfile& profile, std::size_t padTo = 0) {
        std::string text = profile.encode();
        // Trailing spaces after the JSON grow the file to exactly padTo bytes without changing
        // what it decodes to, which the size-limit test needs. A padTo not above the text's size
        // leaves the text as is.
        if (padTo > text.size()) {
            text.append(padTo - text.size(), ' ');
        }
        // The path is the same at every call and lies outside root(), so each call overwrites the
        // previous download and never counts as stored data.
        const fs::path file = folder_.path() / "download" / "Connection.quendraclient";
        writeFile(file, text);
        return file;
    }

    // The download as the server sends it: the sample profile plus the one-time bootstrap key,
    // with an expiry that defaults to one day (86400 s) after kNow.
    static ConnectionProfile download(std::int64_t expires = kNow + 86400) {
        ConnectionProfile profile = samples::profile();
        profile.bootstrap = samples::bootstrapKey();
        profile.expires = expires;
        return profile;
    }

    // kNow is a fixed instant. now is a plain static function, so it can be passed to
    // importProfile as the clock.
    static constexpr std::int64_t kNow = 1'800'000'000;
    static std::int64_t now() { return kNow; }

    test::TemporaryFolder folder_;
    std::vector<PutCall> calls_;
};

TEST_F(ClientStoreTest, StandardStoreAndItsPaths) {
    // HOME is saved, then set back right after standard() has read it, so later tests see the
    // value it had before.
    const char* saved = std::getenv("HOME");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("HOME", (folder_.path().string() + "/").c_str(), 1);
    const ClientStore standard = ClientStore::standard();
    ::setenv("HOME", previous.c_str(), 1);

    const fs::path expected =
        folder_.path().string() + "/Library/Application Support/Quendra Client";
    EXPECT_EQ(standard.root(), expected);
    EXPECT_EQ(standard.bridge(), expected / "bin" / "QuendraBridge");
    EXPECT_EQ(standard.profileURL("0f8fad5b-d9cb-469f-a165-70867728950e"),
              expected / "profiles" / "0f8fad5b-d9cb-469f-a165-70867728950e.json");
}

TEST_F(ClientStoreTest, RefusesIdsThatAreNotLowerCaseUuids) {
    // Each id breaks the form in one way: upper case, no hyphens, empty, a path climbing out with
    // a short last group, and a trailing line feed.
    const std::string ids[] = {
        "0F8FAD5B-D9CB-469F-A165-70867728950E",   "0f8fad5bd9cb469fa16570867728950e",       "",
        "../0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e\n",
    };
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        // All three entry points must refuse the id before touching disk, which the check on
        // root() below confirms.
        EXPECT_EQ(messageOf([&] { (void)store().profileURL(id); }), "Invalid profile ID");
        EXPECT_EQ(messageOf([&] { (void)store().load(id); }), "Invalid profile ID");
        EXPECT_EQ(messageOf([&] { store().save(samples::profile(id)); }), "Invalid profile ID");
    }
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ClientStoreTest, SaveWritesPrivatelyWithoutTheOneTimeKey) {
    // The profiles folder already exists with mode 0755, so the test can see save tighten it to
    // 0700.
    fs::create_directories(root() / "profiles");
    fs::permissions(root() / "profiles", fs::perms(0755));
    ConnectionProfile profile = download();
    profile.enrolled = true;
    store().save(profile);

    const fs::path file = root() / "profiles" / (profile.id + ".json");
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(modeOf(root() / "profiles"), 0700U);
    EXPECT_EQ(namesIn(root() / "profiles"), std::set<std::string>{profile.id + ".json"});
    // The stored text must equal the encoding without bootstrap. The one-time key never reaches
    // disk, while enrolled is kept.
    profile.bootstrap.reset();
    EXPECT_EQ(readFile(file), profile.encode());
    EXPECT_EQ(store().load(profile.id), profile);
}

TEST_F(ClientStoreTest, LoadPassesFailuresOn) {
    const std::string id = samples::profile().id;
    const fs::path file = root() / "profiles" / (id + ".json");
    // A missing file gives filesystem_error unchanged, and truncated JSON gives
    // json::DecodingError. A well-formed profile that fails validation (port 0) gives a
    // ClientError.
    EXPECT_THROW((void)store().load(id), fs::filesystem_error);
    writeFile(file, "{\"version\":");
    EXPECT_THROW((void)store().load(id), json::DecodingError);
    ConnectionProfile invalid = samples::profile();
    invalid.port = 0;
    writeFile(file, invalid.encode());
    EXPECT_EQ(messageOf([&] { (void)store().load(id); }), "Invalid Quendra connection profile");
}

TEST_F(ClientStoreTest, ProfilesWithoutAFolderAreNoneAndCreateNothing) {
    EXPECT_TRUE(store().profiles().empty());
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ClientStoreTest, ProfilesAreSortedByLabelAndSkipBadEntries) {
    // The expected order puts upper case before lower case. It also sorts "A" followed by a
    // combining diaeresis as if it were "Ä", just before "Äb". Ordering by raw bytes would not do
    // this: it would place that label right after "", because plain "A" is below "Z".
    const char* labels[] = {"b", "same", "A\u0308a", "a", "", "Zed", "same", "\u00C4b"};
    const char* ids[] = {
        "00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
        "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004",
        "00000000-0000-4000-8000-000000000005", "00000000-0000-4000-8000-000000000006",
        "00000000-0000-4000-8000-000000000007", "00000000-0000-4000-8000-000000000008",
    };
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        ConnectionProfile profile = samples::profile(ids[i]);
        profile.label = labels[i];
        store().save(profile);
    }
    const fs::path folder = root() / "profiles";
    // Every entry planted from here on must be skipped silently. They are a profile that fails
    // validation (a host key with a comment), broken JSON, a valid profile under an upper-case
    // file name, a name that is not a UUID, a .DS_Store file, a .bak file, a file with no
    // extension, and a folder named like a profile.
    ConnectionProfile invalid = samples::profile("00000000-0000-4000-8000-00000000000a");
    invalid.hostKey += " comment";
    writeFile(folder / (invalid.id + ".json"), invalid.encode());
    writeFile(folder / "00000000-0000-4000-8000-00000000000b.json", "{broken");
    writeFile(folder / "00000000-0000-4000-8000-00000000000C.json",
              samples::profile("00000000-0000-4000-8000-00000000000c").encode());
    writeFile(folder / "notes.json", samples::profile().encode());
    writeFile(folder / ".DS_Store", "\0\0\0\1Bud1");
    writeFile(folder / (std::string(ids[0]) + ".bak"), "");
    writeFile(folder / ids[1], "");
    fs::create_directory(folder / "00000000-0000-4000-8000-00000000000d.json");

    // Equal labels keep the order in which the folder lists them.
    std::vector<std::string> same;
    // The two "same" ids are taken in the folder's own listing order, because equal labels must
    // keep it. substr(0, 36) drops ".json" and leaves the UUID.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == std::string(ids[1]) + ".json" || name == std::string(ids[6]) + ".json") {
            same.push_back(name.substr(0, 36));
        }
    }
    ASSERT_EQ(same.size(), 2U);

    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& profile : store().profiles()) {
        listed.emplace_back(profile.label, profile.id);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", ids[4]},      {"Zed", ids[5]},   {"a", ids[3]},        {"b", ids[0]},
        {"same", same[0]}, {"same", same[1]}, {"A\u0308a", ids[2]}, {"\u00C4b", ids[7]},
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(ClientStoreTest, InstallBridgeReplacesTheOldOneInOneStep) {
    // An old helper is already in place. The new one is 200000 bytes with mode 0644, and it must
    // end up alone in bin, complete, with mode 0700.
    writeFile(root() / "bin" / "QuendraBridge", "old program");
    const fs::path program = folder_.path() / "QuendraBridge";
    writeFile(program, std::string(200'000, 'x'));
    fs::permissions(program, fs::perms(0644));

    store().installBridge(program);
    EXPECT_EQ(namesIn(root() / "bin"), std::set<std::string>{"QuendraBridge"});
    EXPECT_EQ(readFile(store().bridge()), std::string(200'000, 'x'));
    EXPECT_EQ(modeOf(store().bridge()), 0700U);
    EXPECT_EQ(modeOf(root() / "bin"), 0700U);
}

TEST_F(ClientStoreTest, FailedBridgeInstallsLeaveNoCopyBehind) {
    const fs::path program = folder_.path() / "program";
    writeFile(program, "new program");
    const fs::path bin = root() / "bin";

    // The source cannot be opened, or opens but cannot be read.
    writeFile(store().bridge(), "old program");
    // A missing source cannot be opened. A folder opens but cannot be read. Both give
    // filesystem_error, and the old helper stays in place.
    EXPECT_THROW(store().installBridge(folder_.path() / "missing"), fs::filesystem_error);
    EXPECT_THROW(store().installBridge(folder_.path()), fs::filesystem_error);
    EXPECT_EQ(namesIn(bin), std::set<std::string>{"QuendraBridge"});
    EXPECT_EQ(readFile(store().bridge()), "old program");

    // The rename cannot replace what is there.
    fs::remove(store().bridge());
    // A non-empty folder at the helper's path makes the final rename fail. This surfaces as a
    // ClientError, and the temporary copy is gone afterwards.
    writeFile(store().bridge() / "inside", "");
    EXPECT_EQ(messageOf([&] { store().installBridge(program); }),
              "Could not install the agent connection helper");
    EXPECT_EQ(namesIn(bin), std::set<std::string>{"QuendraBridge"});

    // The folder cannot be made.
    writeFile(folder_.path() / "plain", "");
    EXPECT_THROW(ClientStore(folder_.path() / "plain").installBridge(program),
                 fs::filesystem_error);
}

TEST_F(ClientStoreTest, ImportKeepsTheKeyInTheKeyStoreAndStoresTheRest) {
    const ConnectionProfile file = download();
    // The second round imports the same download over the stored, not yet enrolled profile. It
    // stores the same result and hands the key off again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const ConnectionProfile imported =
            store().importProfile(connectionFile(file), recorder(), now);
        ConnectionProfile expected = file;
        expected.bootstrap.reset();
        EXPECT_EQ(imported, expected);
        EXPECT_EQ(store().load(file.id), expected);
        EXPECT_EQ(readFile(store().profileURL(file.id)).find("PRIVATE"), std::string::npos);
        ASSERT_EQ(calls_.size(), static_cast<std::size_t>(round));
        EXPECT_EQ(calls_.back().value, *file.bootstrap);
        // The key is handed off under the account "bootstrap." followed by the profile id,
        // together with the store's helper path.
        EXPECT_EQ(calls_.back().account, "bootstrap." + file.id);
        EXPECT_EQ(calls_.back().bridge, store().bridge());
    }
}

TEST_F(ClientStoreTest, ImportSizeLimit) {
    const ClientStore::PutKey put = recorder();
    // A 32767-byte file is accepted and a 32768-byte one is refused. The root is removed in
    // between, so its absence afterwards shows the refusal came before any write, and the single
    // recorded call is the first import's.
    EXPECT_NO_THROW(store().importProfile(connectionFile(download(), 32767), put, now));
    fs::remove_all(root());
    EXPECT_EQ(
        messageOf([&] { store().importProfile(connectionFile(download(), 32768), put, now); }),
        "Profile is too large");
    EXPECT_EQ(calls_.size(), 1U);
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ClientStoreTest, ImportTestsTheExpiryOnlyOfAOneTimeKey) {
    const std::string expired =
        "This download expired. Download a fresh client from your server console.";
    // An expiry equal to now counts as expired, as does one a second earlier. Neither hands
    // anything off or creates the root.
    EXPECT_EQ(
        messageOf([&] { store().importProfile(connectionFile(download(kNow)), recorder(), now); }),
        expired);
    EXPECT_EQ(messageOf([&] {
                  store().importProfile(connectionFile(download(kNow - 1)), recorder(), now);
              }),
              expired);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(fs::exists(root()));

    EXPECT_NO_THROW(store().importProfile(connectionFile(download(kNow + 1)), recorder(), now));
    EXPECT_EQ(calls_.size(), 1U);

    // A profile without a one-time key is imported even when long expired. It is returned
    // unchanged, with no key handoff.
    ConnectionProfile keyless = download(kNow - 1);
    keyless.bootstrap.reset();
    EXPECT_EQ(store().importProfile(connectionFile(keyless), recorder(), now), keyless);
    EXPECT_EQ(calls_.size(), 1U);
}

TEST_F(ClientStoreTest, ImportRefusesTheSameIdForAnotherServer) {
    const ConnectionProfile stored = samples::profile();
    store().save(stored);
    const std::string before = readFile(store().profileURL(stored.id));
    // Each change alters one field that identifies the server. With the same id, any one of them
    // is refused, and the stored file stays byte for byte the same.
    const std::pair<const char*, std::function<void(ConnectionProfile&)>> changes[] = {
        {"host",
         [](auto& p) {
             p.host = "other.example.net";
         }},
        {"port",
         [](auto& p) {
             p.port = 2222;
         }},
        {"user",
         [](auto& p) {
             p.user = "Robin";
         }},
        {"hostKey",
         [](auto& p) {
             p.hostKey = samples::hostKey('z');
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ConnectionProfile file = download();
        change(file);
        EXPECT_EQ(messageOf([&] { store().importProfile(connectionFile(file), recorder(), now); }),
                  "This profile ID already belongs to a different server");
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(readFile(store().profileURL(stored.id)), before);
}

TEST_F(ClientStoreTest, ReimportOfAnEnrolledProfileReturnsItWithoutWriting) {
    ConnectionProfile stored = samples::profile();
    stored.enrolled = true;
    store().save(stored);
    const fs::path path = store().profileURL(stored.id);
    const ino_t inode = inodeOf(path);

    // The download expired an hour ago and carries a new label. Yet the stored enrolled profile
    // comes back unchanged: the expiry is not checked, nothing is handed off, and the file keeps
    // its inode and text.
    ConnectionProfile file = download(kNow - 3600);
    file.label = "Renamed";
    EXPECT_EQ(store().importProfile(connectionFile(file), recorder(), now), stored);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_EQ(readFile(path), stored.encode());
    EXPECT_EQ(namesIn(root() / "profiles"), std::set<std::string>{stored.id + ".json"});
}

TEST_F(ClientStoreTest, ImportOverwritesADamagedStoredProfile) {
    const ConnectionProfile file = download();
    // A stored file that cannot be decoded does not block the import. It is overwritten with the
    // imported profile.
    writeFile(root() / "profiles" / (file.id + ".json"), "{damaged");
    EXPECT_NO_THROW(store().importProfile(connectionFile(file), recorder(), now));
    EXPECT_EQ(store().load(file.id).label, file.label);
}

TEST_F(ClientStoreTest, ImportPassesFailuresOnAndStoresNothing) {
    // A failing key store stops the import with its own message, and the root is never created. So
    // the key handoff comes before any write.
    const ClientStore::PutKey refusing = [](std::string_view, std::string_view, const fs::path&) {
        throw ClientError("Keychain refused");
    };
    EXPECT_EQ(messageOf([&] { store().importProfile(connectionFile(download()), refusing, now); }),
              "Keychain refused");

    ConnectionProfile invalid = download();
    // A malformed key is refused before the handoff, as calls_ stays empty.
    invalid.bootstrap = "not a key";
    EXPECT_EQ(messageOf([&] { store().importProfile(connectionFile(invalid), recorder(), now); }),
              "Invalid enrollment key");
    // Valid JSON that lacks required members gives json::DecodingError. A missing file gives
    // filesystem_error.
    writeFile(folder_.path() / "broken", "{\"version\":1}");
    EXPECT_THROW(store().importProfile(folder_.path() / "broken", recorder(), now),
                 json::DecodingError);
    EXPECT_THROW(store().importProfile(folder_.path() / "missing", recorder(), now),
                 fs::filesystem_error);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(fs::exists(root()));
}

} // namespace
} // namespace quendra
