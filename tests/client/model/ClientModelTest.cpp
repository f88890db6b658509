// The client model's own rules, with a real store and key store but no
// server: first launch, the saved selection, the connection file beside the
// app, bad connection files, and the gates of the background actions (their
// work stood in for).
#include "ModelTestSupport.h"
#include "client/model/ClientQuitHandler.h"
#include "client/model/SelectedProfile.h"
#include "core/ClientError.h"
#include "core/PrivateFiles.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra::client {
namespace {

using namespace test;

// These texts are compared exactly, so any change of wording in the model must be made here too.
const QString initialMessage =
    QStringLiteral("Import the connection file included in your server download.");
const QString connectFirst =
    QStringLiteral("Connect and verify your server first, then open Quendra from the menu bar.");

// The message a model shows once a profile is selected but not yet connected, built from the
// profile's endpoint.
QString endpointLine(const ConnectionProfile& profile) {
    return QStringLiteral("Ready to connect to %1.")
        .arg(QString::fromStdString(profile.endpoint()));
}

// Returns what() of a std::exception thrown by the action, or "(no error)" when nothing is thrown,
// so a model's error line can be compared with the core's own message for the same input.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// A connect that waits until the test lets it finish. The worker shares
// its state, so a test that fails early cannot leave it waiting on freed
// memory.
struct HeldConnect {
    // The test sets the promise once; the shared future lets the worker's get() block until then
    // and lets every reader see the same released value.
    struct State {
        std::promise<int> release;
        std::shared_future<int> result = release.get_future().share();
        // Counts connect calls, to prove that a second connectNow while busy starts no second
        // connect.
        std::atomic<int> calls = 0;
    };
    // Shared ownership keeps the state alive for a worker that is still blocked when the
    // HeldConnect itself is destroyed.
    std::shared_ptr<State> state = std::make_shared<State>();

    ClientWork work() const {
        ClientWork stand = testWork();
        // The lambda holds its own copy of the shared pointer, so the state outlives the test
        // object.
        stand.connect = [state = state](const ConnectionProfile&, const ClientStore&) {
            ++state->calls;
            // Blocks the worker until release.set_value; the released number becomes the tool
            // count, e.g. 7 gives "Quendra offers 7 MCP tools".
            return state->result.get();
        };
        return stand;
    }
};

class ClientModelTest : public ::testing::Test {
protected:
    ClientHarness client_;
};

TEST_F(ClientModelTest, FirstLaunchWithNothingStored) {
    // launch gives a model that has not been started: its first message and defaults already hold
    // before start.
    auto model = client_.launch();
    EXPECT_EQ(model->message(), initialMessage);
    EXPECT_EQ(model->agent(), Agent::codex);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->verified());
    EXPECT_EQ(model->error(), std::nullopt);

    // Deleting the installed bridge first shows that start copies it again from the resources,
    // with mode 0700 and the same bytes.
    fs::remove(client_.store().bridge());
    model->start();
    EXPECT_TRUE(model->profiles().empty());
    EXPECT_EQ(model->selected(), QString());
    EXPECT_EQ(model->message(), initialMessage);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(client_.desktop().hidden, 0);
    EXPECT_EQ(quendra::test::modeOf(client_.store().bridge()), 0700);
    EXPECT_EQ(readFile(client_.store().bridge()), readFile(QUENDRA_BRIDGE));
    // With nothing selected, no selection file is written.
    EXPECT_FALSE(fs::exists(selectedProfileFile(client_.store())));
}

TEST_F(ClientModelTest, WithoutTheBridgeNothingElseIsHandled) {
    storedProfile(client_.store(), "Studio");
    std::ofstream(client_.besideTheApp() / "Connection.quendraclient")
        << samples::profile(asciiLower(newUuid())).encode();
    // With the bridge missing from the resources, start stops before it lists profiles or loads
    // the file beside the app.
    fs::remove(client_.desktop().resources / "QuendraBridge");

    auto model = client_.launch();
    QSignalSpy errors(model.get(), &ClientModel::errorChanged);
    model->start();
    ASSERT_TRUE(model->error().has_value());
    EXPECT_NE(model->error()->indexOf(QStringLiteral("QuendraBridge")), -1)
        << model->error()->toStdString();
    EXPECT_TRUE(model->profiles().empty());
    EXPECT_EQ(model->selected(), QString());
    EXPECT_EQ(model->message(), initialMessage);
    // The store still holds its one stored profile even though the model lists none.
    EXPECT_EQ(model->store().profiles().size(), 1U) << "the connection file was not imported";

    // Once per model, even after the bridge is back.
    fs::create_symlink(QUENDRA_BRIDGE, client_.desktop().resources / "QuendraBridge");
    // A second start on the same model does nothing: still no profiles and no second errorChanged.
    model->start();
    EXPECT_TRUE(model->profiles().empty());
    EXPECT_EQ(errors.count(), 1);
}

TEST_F(ClientModelTest, SavedSelectionOrTheFirstByLabel) {
    const ConnectionProfile studio = storedProfile(client_.store(), "Studio");
    const ConnectionProfile annex = storedProfile(client_.store(), "Annex");
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        std::string expected;
    };
    // Only an exact stored id with no line end is honoured; anything else, including an upper-case
    // id or one ending in a newline, falls back to the first profile by label, and Annex sorts
    // before Studio.
    const std::vector<Case> cases{
        {"saved connection", studio.id, studio.id},
        {"no file", std::nullopt, annex.id},
        {"junk", "\xff\xfe junk \n", annex.id},
        {"id with a line end", studio.id + "\n", annex.id},
        {"a connection that is gone", asciiLower(newUuid()), annex.id},
        {"upper-case id",
         [&] {
             std::string upper = studio.id;
             for (char& c : upper) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             return upper;
         }(),
         annex.id},
    };
    for (const Case& c : cases) {
        // Each case starts from a clean selection file and a freshly started model.
        fs::remove(selectedProfileFile(client_.store()));
        if (c.saved) {
            privateWrite(*c.saved, selectedProfileFile(client_.store()));
        }
        auto model = client_.started();
        EXPECT_EQ(model->selected().toStdString(), c.expected) << c.name;
        EXPECT_FALSE(model->verified()) << c.name;
        // Selecting at launch is no change of selection: nothing is written.
        EXPECT_EQ(readSelectedProfile(client_.store()), c.saved.value_or("")) << c.name;
    }
    // A folder in the file's place reads as nothing saved.
    fs::remove(selectedProfileFile(client_.store()));
    // The directory has the selection file's own path, so reading it cannot succeed.
    fs::create_directory(selectedProfileFile(client_.store()));
    EXPECT_EQ(client_.started()->selected().toStdString(), annex.id);
}

TEST_F(ClientModelTest, ConnectionFileBesideTheAppIsLoadedAtEveryLaunch) {
    const ConnectionProfile beside = samples::profile(asciiLower(newUuid()));
    // The file beside the app is loaded at each launch, selected ahead of the stored Annex, and
    // its selection saved.
    fs::copy_file(client_.connectionFile(beside),
                  client_.besideTheApp() / "Connection.quendraclient");
    storedProfile(client_.store(), "Annex");

    for (int launch = 0; launch < 2; ++launch) {
        auto model = client_.started();
        EXPECT_EQ(model->selected().toStdString(), beside.id);
        EXPECT_EQ(model->message(), endpointLine(beside));
        // Two profiles at both launches: loading the same file again does not add a second copy.
        EXPECT_EQ(model->profiles().size(), 2U);
        EXPECT_EQ(readSelectedProfile(client_.store()), beside.id);
        EXPECT_EQ(client_.desktop().hidden, 0) << "not enrolled: the window stays";
    }

    // Once the connection is enrolled, the app goes to the menu bar after
    // loading it; so it does when an enrolled connection was selected.
    ConnectionProfile enrolled = beside;
    // With the stored copy enrolled, the next launch hides the window once loading is done.
    enrolled.enrolled = true;
    client_.store().save(enrolled);
    auto model = client_.started();
    EXPECT_EQ(model->selected().toStdString(), beside.id);
    EXPECT_EQ(model->profile()->enrolled, true);
    EXPECT_EQ(client_.desktop().hidden, 1);
    // Without the file beside the app the saved selection still names the enrolled profile, so
    // that launch hides the window too.
    fs::remove(client_.besideTheApp() / "Connection.quendraclient");
    client_.started();
    EXPECT_EQ(client_.desktop().hidden, 2);
}

TEST_F(ClientModelTest, BadConnectionFilesChangeNothing) {
    const ConnectionProfile stored = storedProfile(client_.store(), "Studio");
    auto model = client_.started();
    const ConnectionProfile good = samples::profile(asciiLower(newUuid()));
    model->load(QString::fromStdString(client_.connectionFile(good).string()));
    ASSERT_EQ(model->error(), std::nullopt);
    const QString message = model->message();
    const QString selected = model->selected();
    // Snapshot of the store's files; every bad load must leave them, the message and the selection
    // as they were.
    const auto files = client_.storedFiles();

    const fs::path empty = client_.scratch("empty.quendraclient");
    std::ofstream(empty).flush();
    const fs::path binary = client_.scratch("binary.quendraclient");
    // The length of 17 is given because the string holds NUL bytes that a plain literal would cut
    // short.
    std::ofstream(binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
    const fs::path huge = client_.scratch("huge.quendraclient");
    // A valid profile behind 40000 spaces, so only the size limit can reject it.
    std::ofstream(huge) << std::string(40000, ' ') << good.encode();
    const fs::path folder = client_.scratch("folder.quendraclient");
    fs::create_directory(folder);
    // A path below a regular file, which no read can open.
    const fs::path unreadable = empty / "Connection.quendraclient";
    // Nothing writes to it: opening it to read would wait for good.
    const fs::path fifo = client_.scratch("fifo.quendraclient");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Same id as the stored profile but another host, which the import must refuse.
    ConnectionProfile otherServer = stored;
    otherServer.host = "elsewhere.example.net";
    const fs::path hijack = client_.connectionFile(otherServer);
    ConnectionProfile invalid = good;
    // A profile whose id is not in the id form.
    invalid.id = "not-an-id";
    const fs::path badId = client_.connectionFile(invalid);

    // What the core says about each, on a store of its own that holds the
    // same connection.
    const ClientStore probe(client_.scratch("probe"));
    // The expected text for each file comes from importProfile on a separate store holding the
    // same profile, so the test checks that the model shows the core's message unchanged instead
    // of fixing the wording.
    probe.save(stored);
    for (const fs::path& file : {empty, binary, huge, folder, unreadable, fifo, hijack, badId}) {
        const std::string expected = messageOf([&] { probe.importProfile(file); });
        model->load(QString::fromStdString(file.string()));
        // Shown as text: a byte of the file that is no UTF-8 becomes U+FFFD.
        EXPECT_EQ(model->error(), QString::fromStdString(expected)) << file;
        EXPECT_EQ(model->message(), message) << file;
        EXPECT_EQ(model->selected(), selected) << file;
        EXPECT_EQ(client_.storedFiles(), files) << file;
    }
    // Three of those messages are also pinned word for word.
    EXPECT_EQ(messageOf([&] { probe.importProfile(huge); }), "Profile is too large");
    EXPECT_EQ(messageOf([&] { probe.importProfile(fifo); }),
              "Could not read " + fifo.string() + ": It is not a regular file");
    EXPECT_EQ(messageOf([&] { probe.importProfile(hijack); }),
              "This profile ID already belongs to a different server");

    // A good file afterwards clears the error line.
    model->load(QString::fromStdString(client_.connectionFile(good).string()));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), endpointLine(good));
}

TEST_F(ClientModelTest, ImportFileAsksForOneFile) {
    auto model = client_.started();
    // With no chosenFile set the panel counts as cancelled.
    model->importFile();
    EXPECT_TRUE(model->profiles().empty()) << "cancelled: nothing happens";
    EXPECT_EQ(model->error(), std::nullopt);

    const ConnectionProfile profile = samples::profile(asciiLower(newUuid()));
    client_.desktop().chosenFile = QString::fromStdString(client_.connectionFile(profile).string());
    model->importFile();
    EXPECT_EQ(model->selected().toStdString(), profile.id);
    EXPECT_EQ(model->message(), endpointLine(profile));
}

TEST_F(ClientModelTest, BusyConnectHoldsOffLoadAndItself) {
    const ConnectionProfile stored = storedProfile(client_.store(), "Studio");
    HeldConnect held;
    auto model = client_.started(held.work());
    const ConnectionProfile next = samples::profile(asciiLower(newUuid()));
    const fs::path nextFile = client_.connectionFile(next);

    // The held connect keeps the model busy, so the load and the second connectNow that follow
    // both do nothing.
    model->connectNow();
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->message(), QStringLiteral("Verifying SSH and Quendra MCP…"));
    model->load(QString::fromStdString(nextFile.string()));
    model->connectNow();
    EXPECT_EQ(model->selected().toStdString(), stored.id) << "load is ignored while busy";
    EXPECT_EQ(model->profiles().size(), 1U);

    // Releasing with 7 ends the connect; calls stays 1, so the second connectNow never reached the
    // work.
    held.state->release.set_value(7);
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(held.state->calls, 1);
    EXPECT_TRUE(model->verified());
    EXPECT_EQ(
        model->message(),
        QStringLiteral("Connected securely. Quendra offers 7 MCP tools. Choose your agent below."));

    // Any change of selection forgets the verification, even to the same
    // connection.
    model->selectionChanged();
    EXPECT_FALSE(model->verified());
    // Unlike selecting at launch, selectionChanged writes the selection file.
    EXPECT_EQ(readSelectedProfile(client_.store()), stored.id);
}

TEST_F(ClientModelTest, FailedWorkEndsInTheErrorLine) {
    storedProfile(client_.store(), "Studio");
    std::atomic<int> configured = 0;
    std::atomic<bool> connects = false;
    ClientWork work = testWork();
    // The connect fails until connects is set; the flag is atomic because the background worker
    // reads it.
    work.connect = [&connects](const ConnectionProfile&, const ClientStore&) -> int {
        if (!connects) {
            throw ClientError("SSH connection failed. Permission denied (publickey).");
        }
        return 3;
    };
    // configure always throws and counts its calls, so the count shows whether the model let it
    // run.
    work.configure = [&configured](Agent, const ConnectionProfile&,
                                   const ClientStore&) -> std::string {
        ++configured;
        throw ClientError("Claude Code was not found.");
    };
    auto model = client_.started(std::move(work));

    // Before any verified connect, configureAgent starts nothing.
    model->configureAgent();
    EXPECT_FALSE(model->busy()) << "not verified in this run";

    model->connectNow();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(model->error(),
              QStringLiteral("SSH connection failed. Permission denied (publickey)."));
    EXPECT_EQ(model->message(), QStringLiteral("Connection needs attention."));
    EXPECT_FALSE(model->verified());
    // A failed connect leaves the model unverified, so configure is still refused and configured
    // stays 0.
    model->configureAgent();
    EXPECT_EQ(configured, 0);

    connects = true;
    model->connectNow();
    EXPECT_EQ(model->error(), std::nullopt) << "cleared when a connect begins";
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    // The other agent still runs configure; because it throws, nothing reaches the clipboard.
    model->setAgent(Agent::other);
    model->configureAgent();
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(model->error(), QStringLiteral("Claude Code was not found."));
    EXPECT_TRUE(client_.desktop().copied.isEmpty());
    EXPECT_TRUE(model->verified()) << "a failed set-up keeps the verification";
}

TEST_F(ClientModelTest, OpenWorkspaceNeedsAnEnrolledConnection) {
    int shown = 0;
    auto model = client_.started();
    model->setShowSetup([&shown] { ++shown; });
    // With no profile at all the workspace cannot open: the connect-first message shows and the
    // setup window comes forward.
    model->openWorkspace();
    EXPECT_EQ(model->message(), connectFirst);
    EXPECT_EQ(shown, 1);

    // A stored profile that is not enrolled gets the same answer, and no error line.
    storedProfile(client_.store(), "Studio", false);
    model = client_.started();
    model->setShowSetup([&shown] { ++shown; });
    model->openWorkspace();
    EXPECT_EQ(model->message(), connectFirst);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(client_.desktop().opened.isEmpty());
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(ClientModelTest, OpenWorkspaceWithoutAKeyKeepsNoGateway) {
    // An enrolled profile whose identity key was never put in the key store.
    const ConnectionProfile stored = storedProfile(client_.store(), "Studio", true);
    int shown = 0;
    auto model = client_.started();
    model->setShowSetup([&shown] { ++shown; });
    const QString message = model->message();
    model->openWorkspace();
    // The expected error is whatever the key store itself throws for that missing key.
    const std::string expected = messageOf([&] { KeyStore::get("identity." + stored.id, true); });
    ASSERT_TRUE(model->error().has_value());
    EXPECT_EQ(model->error()->toStdString(), expected);
    EXPECT_EQ(model->message(), message);
    EXPECT_EQ(shown, 1);
    // Nothing was kept after the failure, so there is no gateway to stop.
    EXPECT_EQ(model->stopWorkspace(), nullptr);
    EXPECT_TRUE(client_.desktop().opened.isEmpty());
}

// The programs of a connect still running at quit are asked to end, or
// killed once the grace time has passed; the app ends after the work has
// cleaned up, with nothing left running or in the temporary folder.
TEST_F(ClientModelTest, QuitEndsTheProgramsOfRunningWork) {
    struct Case {
        const char* name;
        const char* script;
        int endedBy;
    };
    // Each case names the signal expected to end the sleep: SIGTERM when the shell keeps the
    // default, SIGKILL when it traps TERM.
    const Case cases[] = {
        {"ends when asked", "exec /bin/sleep 60", SIGTERM},
        {"ignores the request", "trap '' TERM; exec /bin/sleep 60", SIGKILL},
    };
    storedProfile(client_.store(), "Studio");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ClientWork work = testWork();
        work.connect = [script = std::string(test.script)](const ConnectionProfile&,
                                                           const ClientStore&) -> int {
            // The command's result code is put into the error; the test expects it to equal the
            // number of the signal that ended the sleep.
            const CommandResult ended = command("/bin/sh", {"-c", script}, {.timeout = 120});
            throw ClientError("ended with " + std::to_string(ended.code));
        };
        auto model = client_.started(std::move(work));
        // A 500 ms grace time keeps the SIGKILL case short.
        ClientQuitHandler quit(std::chrono::milliseconds(500));
        quit.setModel(model.get());
        QSignalSpy allowed(&quit, &ClientQuitHandler::terminationAllowed);

        model->connectNow();
        // Once the shell has become sleep, its trap is in place.
        ASSERT_TRUE(waitUntil([] {
            // Exactly one child, already sleep and no longer sh, before quit is asked.
            const auto children = quendra::test::childrenOf(::getpid());
            return children.size() == 1 &&
                   quendra::test::processFile(std::to_string(children.front()), "cmdline")
                       .starts_with("/bin/sleep");
        }));
        // With the work's program still running the handler defers, and asking twice changes
        // nothing.
        EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::later);
        EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::later) << "asked twice";
        ASSERT_TRUE(waitUntil([&] { return allowed.count() > 0; }));
        EXPECT_FALSE(model->busy()) << "the model has the work's outcome";
        EXPECT_EQ(model->error(), QStringLiteral("ended with %1").arg(test.endedBy));
        EXPECT_EQ(quendra::test::childrenOf(::getpid()), std::vector<pid_t>{});
        EXPECT_EQ(client_.account().leftovers(), std::vector<std::string>{});
        // A short wait to catch a late second terminationAllowed.
        QTest::qWait(50);
        EXPECT_EQ(allowed.count(), 1);
        EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::now) << "nothing left";
    }
}

} // namespace
} // namespace quendra::client
