// Runs against a real gnome-keyring-daemon on a private bus: CTest starts
// every test through tests/support/with-keyring, so each has a fresh keyring.
#include "core/KeyStore.h"

#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/GLibOwned.h"
#include "core/Paths.h"
#include "core/Uuid.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/KeyringItems.h"
#include "tests/support/ScopedEnv.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace quendra {
namespace {

using Status = KeyStore::Status;

const std::string unlockText =
    "Unlock your login Keychain and open Quendra Client to authorize the connection helper.";
const std::string missingText = "This connection has no saved SSH identity. Import a fresh "
                                "configured download from your server.";
const std::string authorizeText = "Could not authorize the signed connection helper in Keychain";

const fs::path reader = KEYSTORE_READER;

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClientError& error) {
        return error.message();
    }
    return "(no error)";
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts a program with its output streams in files of `folder`.
pid_t startProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   const fs::path& folder) {
    const fs::path out = folder / "run.out";
    const fs::path err = folder / "run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("could not start " + program.string());
    }
    return pid;
}

// Waits for a program that startProgram started and collects what it wrote.
Finished finishProgram(pid_t pid, const fs::path& folder) {
    int status = 0;
    waitpid(pid, &status, 0);
    Finished run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readAll(folder / "run.out");
    run.err = readAll(folder / "run.err");
    return run;
}

Finished runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                    const fs::path& folder) {
    return finishProgram(startProgram(program, arguments, folder), folder);
}

// Watches the whole bus for anything that could put a prompt on screen: an
// Unlock call to the Secret Service or any call to a prompt object.
class PromptWatch {
public:
    PromptWatch() : state_(std::make_shared<State>()) {
        glib::Error error;
        monitor_.reset(g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (!monitor_) {
            throw std::runtime_error("no bus for the monitor");
        }
        // The filter runs on GDBus's worker thread and may outlive this
        // object by a moment, so it holds the state itself.
        filter_ = g_dbus_connection_add_filter(
            monitor_.get(), &PromptWatch::onMessage, new std::shared_ptr<State>(state_),
            [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
        const char* rules[] = {
            "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
            "type='method_call',interface='org.freedesktop.Secret.Prompt'",
            "type='method_call',interface='org.freedesktop.DBus.Peer',member='Ping'",
            nullptr,
        };
        GVariant* reply = g_dbus_connection_call_sync(
            monitor_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0U),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
        if (reply == nullptr) {
            throw std::runtime_error("could not monitor the bus");
        }
        g_variant_unref(reply);
    }
    PromptWatch(const PromptWatch&) = delete;
    PromptWatch& operator=(const PromptWatch&) = delete;
    ~PromptWatch() {
        g_dbus_connection_remove_filter(monitor_.get(), filter_);
        g_dbus_connection_close_sync(monitor_.get(), nullptr, nullptr);
    }

    // The prompt requests seen so far. A ping of our own through the bus
    // comes after every message sent before this call, so once the monitor
    // sees it, it has seen those too.
    int promptRequests() {
        int sent = 0;
        {
            const std::scoped_lock lock(state_->mutex);
            sent = ++state_->pingsSent;
        }
        glib::Error error;
        const glib::Object<GDBusConnection> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, error.out());
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return state_->pingsSeen >= sent; })) {
            ADD_FAILURE() << "the bus monitor never saw its own ping";
        }
        return state_->prompts;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int prompts = 0;
        int pingsSent = 0;
        int pingsSeen = 0;
    };

    static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                   gpointer data) {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        State& state = **static_cast<std::shared_ptr<State>*>(data);
        const std::string_view interface = g_dbus_message_get_interface(message);
        {
            const std::scoped_lock lock(state.mutex);
            if (interface == "org.freedesktop.DBus.Peer") {
                ++state.pingsSeen;
            } else {
                ++state.prompts;
            }
        }
        state.changed.notify_all();
        // A monitor must never answer what it overhears.
        g_object_unref(message);
        return nullptr;
    }

    std::shared_ptr<State> state_;
    glib::Object<GDBusConnection> monitor_;
    guint filter_ = 0;
};

class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("QUENDRA_TEST_KEYRING"), nullptr)
            << "run through tests/support/with-keyring: these tests write to the keyring";
        std::string pattern = (temporaryDirectory() / "keystore-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        bridge_ = root_ / "bin" / "QuendraBridge";
        fs::create_directories(bridge_.parent_path());
        std::ofstream(bridge_) << "installed bridge\n";
        // Each test starts without items of the service, also when one
        // keyring serves the whole program.
        for (const auto& account : KeyStore::accounts(KeyStore::service).accounts) {
            KeyStore::remove(account);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string newAccount(const char* prefix = "identity.") {
        return prefix + asciiLower(newUuid());
    }

    static long itemsOf(const std::string& account) {
        const auto found = KeyStore::accounts(KeyStore::service);
        return std::count(found.accounts.begin(), found.accounts.end(), account);
    }

    Finished read(const fs::path& program, const std::string& account, bool interactive = false) {
        std::vector<std::string> arguments{account};
        if (interactive) {
            arguments.emplace_back("interactive");
        }
        return runProgram(program, arguments, root_);
    }

    fs::path root_;
    fs::path bridge_;
};

TEST_F(KeyStoreTest, ValueRoundTripsByteForByte) {
    const std::string values[] = {
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n"
        "-----END OPENSSH PRIVATE KEY-----\n",
        "no line feed",
        "two line feeds\n\n",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac\r\n",
        "",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        const std::string account = newAccount();
        KeyStore::put(value, account, bridge_);
        EXPECT_EQ(KeyStore::get(account), value);
        EXPECT_EQ(KeyStore::get(account, true), value);
    }
}

TEST_F(KeyStoreTest, ImportKeepsTheOneTimeKeyOutOfTheStore) {
    const ClientStore store(root_);
    ASSERT_EQ(store.bridge(), bridge_);
    ConnectionProfile download = samples::profile();
    download.bootstrap = samples::bootstrapKey();
    download.expires = unixSeconds() + 86400;
    const fs::path file = root_ / "Connection.quendraclient";
    std::ofstream(file, std::ios::binary) << download.encode();

    const ConnectionProfile imported = store.importProfile(file);

    EXPECT_FALSE(imported.bootstrap.has_value());
    EXPECT_EQ(KeyStore::get("bootstrap." + download.id), *download.bootstrap);
    EXPECT_EQ(store.load(download.id), imported);
    EXPECT_EQ(readAll(store.profileURL(download.id)).find("BEGIN"), std::string::npos);
}

TEST_F(KeyStoreTest, ValueThatIsNotUtf8IsNotHandedOut) {
    const std::string account = newAccount();
    KeyStore::put("key \xff\xfe", account, bridge_);
    EXPECT_EQ(errorOf([&] { KeyStore::get(account); }), unlockText);
    EXPECT_EQ(errorOf([&] { KeyStore::get(account, true); }), unlockText);
}

TEST_F(KeyStoreTest, UnknownAccountHasNoSavedIdentity) {
    KeyStore::put("someone else's key", newAccount(), bridge_);
    for (const bool interactive : {false, true}) {
        EXPECT_EQ(errorOf([&] { KeyStore::get(newAccount("bootstrap."), interactive); }),
                  missingText);
    }
}

TEST_F(KeyStoreTest, SecondPutReplacesValueAndTrustedListInPlace) {
    const std::string account = newAccount();
    KeyStore::put("first\n", account, reader);
    const Finished first = read(reader, account);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "first\n");

    KeyStore::put("second\n", account, bridge_);
    EXPECT_EQ(itemsOf(account), 1);
    EXPECT_EQ(KeyStore::get(account), "second\n");
    // The reader was the trusted bridge of the first write only.
    const Finished refused = read(reader, account);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, unlockText);
}

TEST_F(KeyStoreTest, PutLeavesOneItemWhereEarlierWritersLeftSeveral) {
    const std::string account = newAccount();
    test::addKeyringItem(std::string(KeyStore::service), account, "old one");
    test::addKeyringItem(std::string(KeyStore::service), account, "old two");
    ASSERT_EQ(itemsOf(account), 2);
    KeyStore::put("new", account, bridge_);
    EXPECT_EQ(itemsOf(account), 1);
    EXPECT_EQ(KeyStore::get(account), "new");
}

TEST_F(KeyStoreTest, PutWithoutInstalledBridgeWritesNothing) {
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    const fs::path badBridges[] = {root_ / "bin" / "Missing", root_ / "bin", root_ / "dangling"};
    const std::string account = newAccount();
    for (const auto& bridge : badBridges) {
        SCOPED_TRACE(bridge);
        EXPECT_EQ(errorOf([&] { KeyStore::put("key", account, bridge); }), authorizeText);
        EXPECT_EQ(KeyStore::accounts(KeyStore::service).status, Status::itemNotFound);
    }
    KeyStore::put("earlier", account, bridge_);
    for (const auto& bridge : badBridges) {
        SCOPED_TRACE(bridge);
        EXPECT_EQ(errorOf([&] { KeyStore::put("later", account, bridge); }), authorizeText);
        EXPECT_EQ(KeyStore::get(account), "earlier");
    }
}

TEST_F(KeyStoreTest, TrustedBridgeReadsWithoutPrompt) {
    // The same program reached by its own path, through a link, and as a
    // copy in a folder whose name is no text at all.
    const fs::path link = root_ / "link to reader";
    fs::create_symlink(reader, link);
    const fs::path oddFolder = root_ / "odd\nname \xff";
    fs::create_directories(oddFolder);
    const fs::path copy = oddFolder / "QuendraBridge";
    fs::copy_file(reader, copy);
    fs::permissions(copy, fs::perms::owner_all);

    PromptWatch watch;
    for (const auto& bridge : {reader, link, copy}) {
        SCOPED_TRACE(bridge);
        const std::string account = newAccount();
        const std::string value = "key for " + bridge.filename().string() + "\n";
        KeyStore::put(value, account, bridge);
        const Finished run = read(bridge, account);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, value);
    }
    EXPECT_EQ(watch.promptRequests(), 0);
}

TEST_F(KeyStoreTest, ProgramMissingFromTrustedListIsRefusedWithoutPrompt) {
    const std::string account = newAccount();
    KeyStore::put("identity key\n", account, bridge_);

    PromptWatch watch;
    const Finished refused = read(reader, account);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, unlockText);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(watch.promptRequests(), 0);

    // Asking the user is the way past the list.
    const Finished asked = read(reader, account, true);
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, "identity key\n");
}

TEST_F(KeyStoreTest, ProgramReplacedWhileRunningKeepsItsKeys) {
    // An upgrade in place, or the client installing the bridge anew while an
    // agent's bridge runs: the kernel then names the running program
    // "<path> (deleted)", and it is still the program at <path>.
    const fs::path program = root_ / "app" / "QuendraBridge";
    fs::create_directories(program.parent_path());
    const auto install = [&] {
        const fs::path fresh = root_ / "app" / "fresh copy";
        fs::copy_file(reader, fresh);
        fs::permissions(fresh, fs::perms::owner_all);
        fs::rename(fresh, program);
    };
    install();
    const fs::path go = root_ / "go";
    const ScopedEnv waitForGo("KEYSTORE_READER_GO", go.c_str());
    const auto runReplaced = [&](const std::vector<std::string>& arguments) {
        fs::remove(go);
        const pid_t pid = startProgram(program, arguments, root_);
        install();
        std::ofstream{go};
        return finishProgram(pid, root_);
    };

    const std::string written = newAccount();
    const Finished put = runReplaced({"--put", written, "written while replaced", program});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(KeyStore::get(written, true), "written while replaced");

    const std::string account = newAccount();
    KeyStore::put("identity key\n", account, program);
    const Finished read = runReplaced({account});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "identity key\n");
}

TEST_F(KeyStoreTest, WithoutSessionBusEverythingFailsAtOnce) {
    const std::string account = newAccount();
    for (const char* address : {static_cast<const char*>(nullptr), "", "autolaunch:"}) {
        SCOPED_TRACE(address == nullptr ? "(unset)" : address);
        const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(errorOf([&] { KeyStore::get(account); }), unlockText);
        EXPECT_EQ(errorOf([&] { KeyStore::get(account, true); }), unlockText);
        EXPECT_EQ(errorOf([&] { KeyStore::put("key", account, bridge_); }),
                  "Could not save SSH key in Keychain (-25291)");
        EXPECT_EQ(KeyStore::accounts(KeyStore::service).status, Status::noService);
        EXPECT_EQ(KeyStore::erase(KeyStore::query(account)), Status::noService);
    }
    EXPECT_EQ(KeyStore::accounts(KeyStore::service).status, Status::itemNotFound);
}

TEST_F(KeyStoreTest, UninstallerFindsAndDeletesTheServiceAccounts) {
    const std::string id = asciiLower(newUuid());
    KeyStore::put("identity", "identity." + id, bridge_);
    KeyStore::put("bootstrap", "bootstrap." + id, bridge_);
    const std::string otherService = "com.example.other";
    test::addKeyringItem(otherService, "identity." + id, "not ours");

    auto found = KeyStore::accounts(KeyStore::service);
    ASSERT_EQ(found.status, Status::success);
    std::sort(found.accounts.begin(), found.accounts.end());
    EXPECT_EQ(found.accounts, (std::vector<std::string>{"bootstrap." + id, "identity." + id}));

    EXPECT_EQ(KeyStore::erase(KeyStore::query("bootstrap." + id)), Status::success);
    EXPECT_EQ(KeyStore::erase(KeyStore::query("bootstrap." + id)), Status::itemNotFound);
    EXPECT_EQ(KeyStore::accounts(KeyStore::service).accounts,
              std::vector<std::string>{"identity." + id});

    KeyStore::remove("identity." + id);
    EXPECT_EQ(KeyStore::accounts(KeyStore::service).status, Status::itemNotFound);
    const auto other = KeyStore::accounts(otherService);
    EXPECT_EQ(other.status, Status::success);
    EXPECT_EQ(other.accounts, std::vector<std::string>{"identity." + id});
}

// Last in this file: the collection stays locked for the rest of the process
// (CTest gives every test a keyring of its own).
TEST_F(KeyStoreTest, LockedCollectionRefusesReadsWithoutPrompt) {
    const std::string account = newAccount();
    KeyStore::put("identity key\n", account, reader);
    test::lockDefaultCollection();

    PromptWatch watch;
    EXPECT_EQ(errorOf([&] { KeyStore::get(account); }), unlockText);
    const Finished bridgeRead = read(reader, account);
    EXPECT_EQ(bridgeRead.status, 1);
    EXPECT_EQ(bridgeRead.err, unlockText);
    EXPECT_EQ(KeyStore::accounts(KeyStore::service).status, Status::interactionNotAllowed);
    EXPECT_EQ(KeyStore::erase(KeyStore::query(account)), Status::interactionNotAllowed);
    EXPECT_EQ(watch.promptRequests(), 0);
}

} // namespace
} // namespace quendra
