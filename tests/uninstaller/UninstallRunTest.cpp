// Whole uninstalls with recording actions in place of the Trash, the stop,
// the key store and the revocation: the refusals before anything changes,
// then the order of every phase, step and warning.
#include "core/ClientStore.h"
#include "core/Json.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

// The bundle identifier that makeBundle stamps on server apps; the server's preference, desktop
// and saved-state names used below are built from the same string.
const std::string serverID = "com.fernwick.quendra.server";
const std::string clientID = "com.fernwick.quendra.client";
// Every successful run checked here ends its steps with this line, including a run that has
// nothing left to move.
const std::string lastStep = "External backups and unrelated SSH/agent settings were preserved";
// Comes right after the client's own steps, both when the connections are kept and when they are
// given up.
const std::string restartStep = "Restart your agents to discard cached Quendra settings";
// The one failure text for every refused data folder in
// UnsafeServerDataFoldersAreRefusedBeforeAnything, whatever the spelling of the path.
const std::string unsafeText = "Refusing an unsafe server data location";
const std::string identityText =
    "The custom folder does not identify itself as Quendra server data";

using test::makeBundle;

// Runs UninstallCore with recording actions in place of the real Trash move, stop, key removal and
// revocation, so a test can compare the exact order of progress and action events in events_ and
// can make any one action fail.
class RunTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path home() const { return folder_.path() / "home"; }
    [[nodiscard]] fs::path standardData() const {
        // The server data folder the layout treats as standard; run() and core() use it when a
        // test passes no data folder.
        return home() / "Library/Application Support/Quendra";
    }
    [[nodiscard]] fs::path clientData() const {
        return home() / "Library/Application Support/Quendra Client";
    }

    // Everything the actions and the progress see goes into one log.
    UninstallCore core(fs::path data = {}) {
        // An empty path stands for the standard folder, so tests only name a data folder when it
        // is custom, linked or oddly spelled.
        if (data.empty()) {
            data = standardData();
        }
        return UninstallCore(
            UninstallLayout(home(), data),
            [this](const fs::path& item) {
                // The failure is thrown before anything is recorded or moved, so the failing item
                // stays where it was and no "trash" event appears for it.
                if (item == failingTrash_) {
                    throw ClientError("Could not move item to Trash: " + item.string());
                }
                // Paths are logged relative to the temporary folder, e.g. "trash
                // home/Library/Application Support/Quendra". record() may throw here for failAt_,
                // which also happens before the move.
                record("trash " + fs::relative(item, folder_.path()).string());
                // Items land in one flat folder under their file name. A taken name gets "+"
                // appended until it is free, so a second "bin" becomes "bin+". symlink_status
                // makes a dangling link count as taken. ARunStoppedPartWayCanRunAgain relies on
                // the absence of "+" names to prove that no item was moved twice.
                fs::path place = folder_.path() / "Trash/files" / item.filename();
                fs::create_directories(place.parent_path());
                while (fs::exists(fs::symlink_status(place))) {
                    place += "+";
                }
                fs::rename(item, place);
                // The core receives the new location; the client test expects the helper it stops
                // to be found at this place.
                return place;
            },
            [this](const std::string& kind, const std::optional<fs::path>& app,
                   const UninstallLayout& layout) {
                // e.g. "stop client Quendra Client.app", or just "stop client" when no app was
                // chosen; " (another home)" marks a layout whose home is not the fixture's.
                record("stop " + kind + (app ? " " + app->filename().string() : "") +
                       (layout.home() == home() ? "" : " (another home)"));
            },
            [this] { record("credentials"); },
            [this](const std::string& id, const fs::path& bridge) {
                // Only the first eight characters of the random profile id are logged, which is
                // enough to tell profiles apart in the expected lists. " elsewhere" flags a bridge
                // path other than the installed one.
                record("revoke " + id.substr(0, 8) +
                       (bridge == clientData() / "bin/QuendraBridge" ? "" : " elsewhere"));
                // Tests swap revokeAnswer_: false leads to a "server was unavailable or needs
                // updating" warning, and a thrown ClientError leads to a warning carrying its
                // message.
                return revokeAnswer_(id);
            });
    }

    UninstallResult run(const UninstallSelection& selection, fs::path data = {}) {
        // Progress texts go into the same log with a "progress " prefix, so one vector shows where
        // each phase message falls among the actions.
        return core(std::move(data)).run(selection, [this](const std::string& text) {
            events_.push_back("progress " + text);
        });
    }

    // Logs what an action does, unless it is the one the test lets fail
    // (once).
    void record(const std::string& event) {
        // Only the first matching event fails, because failAt_ is cleared before the throw. A
        // rerun with the same fixture then gets past that point. The failing event is not added to
        // the log.
        if (event == failAt_) {
            failAt_.clear();
            throw ClientError("Stopped at " + event);
        }
        events_.push_back(event);
    }

    std::string saveProfile(const std::string& label) {
        // A fresh lower-case UUID keeps the ids distinct, and the label is what the revocation
        // warnings name. Saving also creates the client data folder, so there is client data on
        // disk to lose.
        ConnectionProfile profile = samples::profile(asciiLower(newUuid()));
        profile.label = label;
        ClientStore(clientData()).save(profile);
        return profile.id;
    }

    test::TemporaryFolder folder_;
    // Declared after folder_, so folder_ already exists when this initializer reads its path.
    // XDG_DATA_HOME points into the temporary folder for the fixture's lifetime, which is where
    // cleanPreferences looks for desktop registration.
    const ScopedEnv dataHome_{"XDG_DATA_HOME", (folder_.path() / "data-home").c_str()};
    std::vector<std::string> events_;
    fs::path failingTrash_;
    std::string failAt_;
    // By default every revocation succeeds, which adds no warning.
    std::function<bool(const std::string&)> revokeAnswer_ = [](const std::string&) {
        return true;
    };
};

TEST_F(RunTest, NothingChosenIsRefused) {
    // An empty selection is refused before any phase, so not even a progress message is logged.
    EXPECT_EQ(test::failureText([&] { run({}); }), "Select Server, Client, or both");
    EXPECT_EQ(events_, std::vector<std::string>{});
}

TEST_F(RunTest, UnsafeServerDataFoldersAreRefusedBeforeAnything) {
    // Created so that the layout home used by the last two cases exists on disk. Those cases spell
    // the data path with the same name in the other normal form.
    const fs::path accented = folder_.path() / "Jos\xC3\xA9/home";
    fs::create_directories(accented);
    fs::create_directories(home() / "Library/Application Support");
    saveProfile("Studio");
    // Each case pairs a data folder with the layout home it is checked against. Every data folder
    // is the home, one of its ancestors, the root, Library or Application Support, under some
    // spelling: trailing separator, "..", "." or another normal form.
    const std::vector<std::pair<fs::path, fs::path>> cases{
        {home(), home()},
        {home() / "", home()},
        {home() / "sub/..", home()},
        {"/", home()},
        {"/.", home()},
        {folder_.path(), home()},
        {home() / "Library", home()},
        {home() / "Library/Application Support", home()},
        {home() / "Library/Application Support/.", home()},
        // The same name in another Unicode normal form.
        {folder_.path() / "Jose\xCC\x81/home", accented},
        {folder_.path() / "Jose\xCC\x81", accented},
    };
    const auto state = test::treeState(folder_.path());
    for (const auto& [data, layoutHome] : cases) {
        // Only a pass-through trash and a logging stop are given. Any stop, and any progress text,
        // would show up in events_, so an empty log proves the refusal came first.
        const UninstallCore core(
            UninstallLayout(layoutHome, data), [](const fs::path& item) { return item; },
            [this](const std::string&, const std::optional<fs::path>&, const UninstallLayout&) {
                events_.emplace_back("stop");
            });
        EXPECT_EQ(test::failureText([&] {
                      core.run({.server = true,
                                .client = true,
                                .keepServerData = false,
                                .keepClientConnections = false},
                               [this](const std::string& text) { events_.push_back(text); });
                  }),
                  unsafeText)
            << data;
    }
    EXPECT_EQ(events_, std::vector<std::string>{});
    // The tree snapshot taken before the loop shows that no case created, moved or removed
    // anything.
    EXPECT_EQ(test::treeState(folder_.path()), state);
}

TEST_F(RunTest, TheServerAppIsCheckedFirstAndMustNotHoldTheData) {
    const fs::path app = makeBundle(folder_.path() / "Quendra Server.app", serverID);
    const fs::path client = makeBundle(folder_.path() / "Quendra Client.app", clientID);
    // The data folder here is the home, which on its own would be refused as unsafe. The app
    // mismatch is the error reported instead, so the app is checked before the data folder.
    EXPECT_EQ(test::failureText([&] { run({.server = true, .serverApp = client}, home()); }),
              "Choose the matching Quendra app: " + client.string());
    EXPECT_EQ(test::failureText([&] {
                  // The data folder lies inside the chosen server app, and the run refuses it
                  // rather than trashing the bundle with the data in it.
                  run({.server = true, .serverApp = app}, app / "Contents/Resources/data");
              }),
              "Back up and move server data outside the app bundle before uninstalling");
    // The check works both ways: a server bundle chosen as the client app is refused too.
    EXPECT_EQ(test::failureText([&] { run({.client = true, .clientApp = app}); }),
              "Choose the matching Quendra app: " + app.string());
    EXPECT_EQ(events_, std::vector<std::string>{});
}

TEST_F(RunTest, ACustomDataFolderMustIdentifyItself) {
    const fs::path custom = folder_.path() / "custom";
    fs::create_directories(custom);
    // config.json contents paired with the expected start of the failure. An empty string means no
    // file at all, which gives "file error: ". A number or a string gives "other error: ". Any
    // other JSON without a string engine.name equal to "quendra-knowledge-engine" gives
    // identityText.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "file error: "},
        {"7", "other error: "},
        {"\"quendra-knowledge-engine\"", "other error: "},
        {"[]", identityText},
        {R"({"engine": "quendra-knowledge-engine"})", identityText},
        {R"({"engine": {}})", identityText},
        {R"({"engine": {"name": 7}})", identityText},
        {R"({"engine": {"name": "another-engine"}})", identityText},
        {R"({"name": "quendra-knowledge-engine"})", identityText},
    };
    for (const auto& [config, expected] : cases) {
        // Cleared before each case so a file from the previous case cannot leak into the "no file"
        // case.
        fs::remove(custom / "config.json");
        if (!config.empty()) {
            test::writeFile(custom / "config.json", config);
        }
        const std::string failure = test::failureText([&] { run({.server = true}, custom); });
        EXPECT_TRUE(failure.starts_with(expected)) << config << ": " << failure;
    }
    // None of the refusals ran a single phase.
    EXPECT_EQ(events_, std::vector<std::string>{});

    // engine must be an object whose name is the exact string; the flat "engine" string case above
    // was refused.
    test::writeFile(custom / "config.json", R"({"engine": {"name": "quendra-knowledge-engine"}})");
    EXPECT_NO_THROW(run({.server = true}, custom));
    // A custom folder that is not there, and the standard one, need no
    // config.json.
    EXPECT_NO_THROW(run({.server = true}, folder_.path() / "gone"));
    // The standard folder exists here and has no config.json, yet the run does not fail.
    fs::create_directories(standardData());
    EXPECT_NO_THROW(run({.server = true}));
}

TEST_F(RunTest, AFolderThatOnlyLooksStandardMustIdentifyItself) {
    const fs::path accented = folder_.path() / "Jos\xC3\xA9";
    // Spelled in the other normal form, this folder is a different directory from the layout home,
    // which is never created. The path therefore only resembles the standard one and is treated as
    // custom, and its missing config.json gives a file error.
    const fs::path lookalike = folder_.path() / "Jose\xCC\x81/Library/Application Support/Quendra";
    fs::create_directories(lookalike);
    const UninstallCore core(
        UninstallLayout(accented, lookalike), [](const fs::path& item) { return item; },
        [](const std::string&, const std::optional<fs::path>&, const UninstallLayout&) {});
    EXPECT_TRUE(test::failureText([&] {
                    core.run({.server = true}, [](const std::string&) {});
                }).starts_with("file error: "));
}

TEST_F(RunTest, ALinkInPlaceOfADataFolderIsRefusedBeforeAnything) {
    fs::create_directories(folder_.path() / "elsewhere");
    fs::create_directories(clientData().parent_path());
    // The client data folder is a directory link to a real folder; the run names the link and
    // refuses it.
    fs::create_directory_symlink(folder_.path() / "elsewhere", clientData());
    const auto state = test::treeState(folder_.path());
    EXPECT_EQ(test::failureText([&] { run({.server = true, .client = true}); }),
              "A symbolic link needs manual review: " + clientData().string());
    // Made after the snapshot and removed before the comparison, so the tree check below covers
    // only what the runs could have changed.
    fs::create_directory_symlink(folder_.path() / "elsewhere", folder_.path() / "data link");
    EXPECT_EQ(test::failureText([&] { run({.server = true}, folder_.path() / "data link"); }),
              "A symbolic link needs manual review: " + (folder_.path() / "data link").string());
    EXPECT_EQ(events_, std::vector<std::string>{});
    fs::remove(folder_.path() / "data link");
    EXPECT_EQ(test::treeState(folder_.path()), state);
}

TEST_F(RunTest, TheClientKeepingItsConnections) {
    const fs::path app = makeBundle(folder_.path() / "Quendra Client.app", clientID);
    saveProfile("Studio");
    // A helper that an agent started, running the installed bridge.
    const fs::path bridge = test::placeStandin(clientData() / "bin/QuendraBridge");
    // The helper is started from the installed bridge with "--profile x" and stays running until
    // the uninstall stops it.
    test::Standin helper(bridge, folder_.path(), {.arguments = {"--profile", "x"}});
    test::writeFile(home() / "Library/Preferences/com.fernwick.quendra.client.plist", "prefs");
    // An agent entry of the client's, and one of somebody else's.
    test::writeFile(
        home() / ".claude.json",
        json::compactEscaped(
            {{"mcpServers",
              {{"quendra", {{"command", bridge.string()}, {"args", {"--profile", newUuid()}}}},
               {"other", {{"command", "/usr/bin/other"}}}}}}));

    const UninstallResult result = run({.client = true, .clientApp = app});
    // Keeping the connections means no revocation and no Keychain step. The bin folder moves on
    // its own while the profiles folder stays, and then come the app and the client preferences.
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "progress Stopping the menu-bar client…",
                           "stop client Quendra Client.app",
                           "progress Removing Quendra connections from agent settings…",
                           "trash home/Library/Application Support/Quendra Client/bin",
                           "trash Quendra Client.app",
                           "trash home/Library/Preferences/com.fernwick.quendra.client.plist",
                       }));
    EXPECT_EQ(result.steps, (std::vector<std::string>{
                                "Removed Quendra connection from .claude.json",
                                "Client connection helpers moved to Trash",
                                "Client app moved to Trash",
                                "Saved client profiles and Keychain keys kept",
                                restartStep,
                                lastStep,
                            }));
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(clientData() / "profiles"));
    EXPECT_EQ(json::parse(readFile(home() / ".claude.json")).at("mcpServers").size(), 1U);
    // Stopped at its new place in the Trash.
    EXPECT_EQ(helper.received(), "TERM\n");
    EXPECT_TRUE(helper.ended());
}

TEST_F(RunTest, TheClientGivingUpItsConnections) {
    const std::string first = saveProfile("Alpha");
    const std::string second = saveProfile("Beta");
    // The first profile's server answers "not revoked" and the second's throws. Both are still
    // tried, in saved order, and each adds its own warning.
    revokeAnswer_ = [&](const std::string& id) {
        if (id == second) {
            throw ClientError("Connection timed out.");
        }
        return false;
    };
    const UninstallResult result = run({.client = true, .keepClientConnections = false});
    // With no client app chosen, the stop names no app. Giving up the connections adds the
    // revocation and Keychain phases, and the whole client data folder goes in one move.
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "progress Stopping the menu-bar client…",
                           "stop client",
                           "progress Removing Quendra connections from agent settings…",
                           "progress Revoking client access where the server is reachable…",
                           "revoke " + first.substr(0, 8),
                           "revoke " + second.substr(0, 8),
                           "progress Removing saved Quendra keys from Keychain…",
                           "credentials",
                           "trash home/Library/Application Support/Quendra Client",
                       }));
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "Revoke Alpha from its server's Clients panel; that server was unavailable or "
                  "needs updating.",
                  "Revoke Beta from its server's Clients panel: Connection timed out.",
              }));
    EXPECT_EQ(result.steps, (std::vector<std::string>{
                                "Saved client profiles moved to Trash and Quendra Keychain keys "
                                "removed",
                                restartStep,
                                lastStep,
                            }));
}

TEST_F(RunTest, NothingLeftOfTheClientStillRevokesAndRemovesKeys) {
    // Nothing exists on disk. The revocation and key phases still run, with no revoke events since
    // no profiles are stored, and no trash event appears.
    const UninstallResult result = run({.client = true, .keepClientConnections = false});
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "progress Stopping the menu-bar client…",
                           "stop client",
                           "progress Removing Quendra connections from agent settings…",
                           "progress Revoking client access where the server is reachable…",
                           "progress Removing saved Quendra keys from Keychain…",
                           "credentials",
                       }));
    EXPECT_EQ(result.steps, (std::vector<std::string>{restartStep, lastStep}));
}

TEST_F(RunTest, BothComponentsClientFirst) {
    const fs::path server = makeBundle(folder_.path() / "Quendra Server.app", serverID);
    fs::create_directories(standardData() / "vault");
    test::writeFile(home() /
                        "Library/Saved Application State/com.fernwick.quendra.server.savedState/w",
                    "window");
    const UninstallResult result =
        run({.server = true, .client = true, .keepServerData = false, .serverApp = server});
    // Every client phase comes before any server phase. The server's SSH revocation logs only its
    // progress, since this fixture records no action for it.
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "progress Stopping the menu-bar client…",
                           "stop client",
                           "progress Removing Quendra connections from agent settings…",
                           "progress Stopping Quendra Server and its services…",
                           "stop server Quendra Server.app",
                           "progress Revoking this server's client SSH access…",
                           "trash Quendra Server.app",
                           "trash home/Library/Application Support/Quendra",
                           "trash home/Library/Saved Application "
                           "State/com.fernwick.quendra.server.savedState",
                       }));
    // Client steps come first, including the restart reminder, then the server's steps, with
    // lastStep once at the end.
    EXPECT_EQ(result.steps, (std::vector<std::string>{
                                "Saved client profiles and Keychain keys kept",
                                restartStep,
                                "Server app and bundled runtimes moved to Trash",
                                "Server data moved to Trash",
                                lastStep,
                            }));
    // Kept data, and data already gone, add what they say.
    events_.clear();
    // A server-only selection keeps its data by default, which adds a "kept" step. A second run
    // with keepServerData false adds no data step, because the first trash already moved the
    // folder.
    EXPECT_EQ(run({.server = true}).steps,
              (std::vector<std::string>{"Server vault, databases and settings kept", lastStep}));
    EXPECT_EQ(run({.server = true, .keepServerData = false}).steps,
              std::vector<std::string>{lastStep});
}

TEST_F(RunTest, AFailedMoveEndsTheRunAndLeavesWhatWasDone) {
    const fs::path app = makeBundle(folder_.path() / "Quendra Client.app", clientID);
    fs::create_directories(clientData() / "bin");
    // The app's move fails, and it comes after the client's bin folder was moved.
    failingTrash_ = app;
    EXPECT_EQ(test::failureText([&] { run({.server = true, .client = true, .clientApp = app}); }),
              "Could not move item to Trash: " + app.string());
    // Nothing is undone: bin stays in the Trash, the app stays in place, and the error is the one
    // the trash action threw.
    EXPECT_EQ(events_.back(), "trash home/Library/Application Support/Quendra Client/bin");
    EXPECT_TRUE(fs::exists(folder_.path() / "Trash/files/bin"));
    EXPECT_TRUE(fs::exists(app));
}

TEST_F(RunTest, PreferencesAndDesktopRegistrationGoToTheTrash) {
    const fs::path dataHome = folder_.path() / "data-home";
    for (const std::string kind : {"server", "client"}) {
        const std::string id = "com.fernwick.quendra." + kind;
        test::writeFile(home() / "Library/Preferences" / (id + ".plist"), "p");
        test::writeFile(dataHome / "applications" / (id + ".desktop"), "[Desktop Entry]");
        test::writeFile(dataHome / "icons/hicolor/256x256/apps" / (id + ".png"), "png");
        test::writeFile(dataHome / "icons/hicolor/16x16/apps" / (id + ".png"), "png");
        test::writeFile(dataHome / "mime/packages" / (id + ".xml"), "<mime-info/>");
    }
    // Only the client's files go, the preference first and then the registrations under the XDG
    // data home. The 16x16 icon comes before the 256x256 one.
    core().cleanPreferences("client");
    EXPECT_EQ(events_,
              (std::vector<std::string>{
                  "trash home/Library/Preferences/com.fernwick.quendra.client.plist",
                  "trash data-home/applications/com.fernwick.quendra.client.desktop",
                  "trash data-home/icons/hicolor/16x16/apps/com.fernwick.quendra.client.png",
                  "trash data-home/icons/hicolor/256x256/apps/com.fernwick.quendra.client.png",
                  "trash data-home/mime/packages/com.fernwick.quendra.client.xml",
              }));
    events_.clear();
    // The server's preference was already moved when its desktop file fails. The error propagates
    // and nothing after it is tried.
    failingTrash_ = dataHome / "applications/com.fernwick.quendra.server.desktop";
    EXPECT_EQ(test::failureText([&] { core().cleanPreferences("server"); }),
              "Could not move item to Trash: " + failingTrash_.string());
    EXPECT_EQ(events_, std::vector<std::string>{
                           "trash home/Library/Preferences/com.fernwick.quendra.server.plist"});
    // What is not there is passed over.
    failingTrash_.clear();
    events_.clear();
    // The preference moved in the failed call is not there any more, so this call makes three
    // moves, and the server's MIME package file is still in place afterwards.
    core().cleanPreferences("server");
    EXPECT_EQ(events_.size(), 3U);
    EXPECT_TRUE(fs::exists(dataHome / "mime/packages/com.fernwick.quendra.server.xml"));
}

TEST_F(RunTest, EverySpellingOfALinkIsRefusedBeforeAnything) {
    // The standard data folder is a link. What it leads to holds a client's
    // record, and the home folder that client's key line: the server's
    // revocation would rewrite both.
    const fs::path elsewhere = folder_.path() / "elsewhere";
    const fs::path keys = home() / ".ssh/authorized_keys";
    test::addClientRecord(elsewhere, keys);
    fs::create_directories(standardData().parent_path());
    // The standard data folder is now a directory link into elsewhere, and the client app is
    // reached through a link as well.
    fs::create_directory_symlink(elsewhere, standardData());
    const fs::path app = makeBundle(folder_.path() / "apps/Quendra Client.app", clientID);
    const fs::path appLink = folder_.path() / "Quendra Client.app";
    fs::create_directory_symlink(app, appLink);

    const auto state = test::treeState(folder_.path());
    const std::string linkText = "A symbolic link needs manual review: ";
    const std::string data = standardData().string();
    // Trailing ".", "/", "//" and mixes of them are all refused, and the message names the plain
    // path without the suffix, e.g. data + "/./" reports data.
    for (const std::string spelling : {"/.", "/./", "//", "/", "/.//./."}) {
        EXPECT_EQ(test::failureText([&] {
                      run({.server = true,
                           .client = true,
                           .keepServerData = false,
                           .keepClientConnections = false},
                          data + spelling);
                  }),
                  linkText + data)
            << spelling;
        EXPECT_EQ(test::failureText(
                      [&] { run({.client = true, .clientApp = appLink.string() + spelling}); }),
                  linkText + appLink.string())
            << spelling;
    }
    EXPECT_EQ(test::failureText([&] {
                  // The extra "//./" sits in the middle of the path this time, and it resolves to
                  // the same linked folder.
                  run({.server = true}, standardData().parent_path().string() + "//./Quendra");
              }),
              linkText + data);
    EXPECT_EQ(events_, std::vector<std::string>{});
    // No phase ran for any spelling, and nothing under the temporary folder changed.
    EXPECT_EQ(test::treeState(folder_.path()), state);

    // A real folder so spelled is what the steps move, under its plain name.
    fs::remove(standardData());
    fs::create_directories(standardData() / "vault");
    // With a real folder behind "/./", the move is of ".../Quendra" and not of an empty or "."
    // file name. The Trash therefore holds "Quendra/vault" and not the Trash folder itself.
    EXPECT_EQ(run({.server = true, .keepServerData = false}, data + "/./").steps,
              (std::vector<std::string>{"Server data moved to Trash", lastStep}));
    EXPECT_EQ(events_.back(), "trash home/Library/Application Support/Quendra");
    EXPECT_TRUE(fs::exists(folder_.path() / "Trash/files/Quendra/vault"));
}

TEST_F(RunTest, ARunStoppedPartWayCanRunAgain) {
    const fs::path serverApp = folder_.path() / "Quendra Server.app";
    const fs::path clientApp = folder_.path() / "Quendra Client.app";
    const fs::path broken = standardData() / "client-access/records/broken.json";
    // Each entry is a point where the first run is made to fail. "revocation" stands apart,
    // because the server's revocation has no logged action and a broken record makes it fail
    // instead.
    const std::vector<std::string> stops{
        "stop client Quendra Client.app",
        "credentials",
        "trash home/Library/Application Support/Quendra Client/bin",
        "trash Quendra Client.app",
        "trash home/Library/Application Support/Quendra Client",
        "trash home/Library/Preferences/com.fernwick.quendra.client.plist",
        "stop server Quendra Server.app",
        // A record the server's revocation will not touch, then taken away.
        "revocation",
        "trash Quendra Server.app",
        "trash home/Library/Application Support/Quendra",
        "trash home/Library/Preferences/com.fernwick.quendra.server.plist",
    };
    for (const std::string& stop : stops) {
        SCOPED_TRACE(stop);
        // Each stop point starts from a fresh home, Trash and pair of apps, so the runs of one
        // point cannot affect the next.
        for (const char* gone : {"home", "Trash", "Quendra Server.app", "Quendra Client.app"}) {
            fs::remove_all(folder_.path() / gone);
        }
        makeBundle(serverApp, serverID);
        makeBundle(clientApp, clientID);
        saveProfile("Studio");
        fs::create_directories(clientData() / "bin");
        fs::create_directories(standardData() / "vault");
        for (const std::string kind : {"server", "client"}) {
            test::writeFile(
                home() / "Library/Preferences" / ("com.fernwick.quendra." + kind + ".plist"), "p");
        }
        const UninstallSelection everything{.server = true,
                                            .client = true,
                                            .keepServerData = false,
                                            .keepClientConnections = false,
                                            .serverApp = serverApp,
                                            .clientApp = clientApp};
        // A record the revocation refuses stops the run at that point; it is removed before the
        // rerun.
        if (stop == "revocation") {
            test::writeFile(broken, "{}");
            EXPECT_EQ(test::failureText([&] { run(everything); }),
                      "A client access record needs manual review: broken.json");
            fs::remove(broken);
        } else {
            failAt_ = stop;
            EXPECT_EQ(test::failureText([&] { run(everything); }), "Stopped at " + stop);
        }

        events_.clear();
        // The second run, with the same selection and nothing set to fail, must finish whatever
        // the first one left behind.
        EXPECT_EQ(test::failureText([&] { run(everything); }), "(no error)");
        for (const fs::path& item :
             {serverApp, clientApp, standardData(), clientData(),
              home() / "Library/Preferences/com.fernwick.quendra.server.plist",
              home() / "Library/Preferences/com.fernwick.quendra.client.plist"}) {
            EXPECT_FALSE(fs::exists(item)) << item;
        }
        // Each item went to the Trash once.
        for (const char* moved : {"Quendra Server.app", "Quendra Client.app", "Quendra",
                                  "Quendra Client", "bin", "com.fernwick.quendra.server.plist"}) {
            EXPECT_TRUE(fs::exists(folder_.path() / "Trash/files" / moved)) << moved;
            EXPECT_FALSE(fs::exists(folder_.path() / "Trash/files" / (std::string(moved) + "+")))
                << moved;
        }
    }
}

TEST_F(RunTest, AFailedRunKeepsTheStepsAndWarningsSoFar) {
    const fs::path app = makeBundle(folder_.path() / "Quendra Client.app", clientID);
    saveProfile("Office");
    // Every revocation answers "not revoked", so the run collects one warning before it fails.
    revokeAnswer_ = [](const std::string&) {
        return false;
    };
    test::writeFile(home() / "Library/Preferences/com.fernwick.quendra.client.plist", "p");
    const std::string failAt = "trash home/Library/Preferences/com.fernwick.quendra.client.plist";
    failAt_ = failAt;
    // What the result held before is not kept.
    UninstallResult sofar{{"earlier"}, {"earlier"}};
    EXPECT_EQ(test::failureText([&] {
                  core().run(
                      {.client = true, .keepClientConnections = false, .clientApp = app},
                      [](const std::string&) {}, sofar);
              }),
              "Stopped at " + failAt);
    // The steps before the failure are kept, and the failing preference move adds none. The
    // restart reminder and lastStep are missing because the run ended there.
    EXPECT_EQ(sofar.steps, (std::vector<std::string>{
                               "Client app moved to Trash",
                               "Saved client profiles moved to Trash and Quendra Keychain keys "
                               "removed",
                           }));
    EXPECT_EQ(sofar.warnings,
              std::vector<std::string>{"Revoke Office from its server's Clients panel; that "
                                       "server was unavailable or needs updating."});

    // A refusal before the first change leaves nothing.
    EXPECT_EQ(test::failureText([&] {
                  // The same result object is passed again. The refusal clears it, so it does not
                  // keep the failed run's steps and warnings.
                  core().run(
                      {}, [](const std::string&) {}, sofar);
              }),
              "Select Server, Client, or both");
    EXPECT_EQ(sofar.steps, std::vector<std::string>{});
    EXPECT_EQ(sofar.warnings, std::vector<std::string>{});
}

} // namespace
} // namespace quendra
