// The uninstaller's value types, its checks of files, folders and app
// bundles, where a Trash move may end, and what it reads of a process.
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/PathText.h"
#include "uninstaller/ProcessSnapshot.h"
#include "uninstaller/TrashLocation.h"
#include "uninstaller/UninstallCore.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// Each refusal of a symbolic link is this text followed by the path of the link itself; the tests
// build the expected message by appending that path.
const std::string linkText = "A symbolic link needs manual review: ";
const std::string chooseText = "Choose the matching Quendra app: ";
const std::string readOnlyText =
    "That app is on a read-only disk image. Choose the installed copy in Applications.";
const std::string serverID = "com.fernwick.quendra.server";

using test::makeBundle;

// A fresh UninstallSelection chooses no component and names no app, while both keep flags start
// on, so data and connections stay unless a caller turns them off.
TEST(UninstallTypes, StartEmptyAndPlaceTheDataFoldersUnderHome) {
    const UninstallSelection fresh;
    EXPECT_FALSE(fresh.server);
    EXPECT_FALSE(fresh.client);
    EXPECT_TRUE(fresh.keepServerData);
    EXPECT_TRUE(fresh.keepClientConnections);
    EXPECT_FALSE(fresh.serverApp);
    EXPECT_FALSE(fresh.clientApp);

    // HOME is given with a trailing separator, yet home() comes back without it, so the standard
    // layout keeps one plain spelling of the home folder.
    const ScopedEnv home("HOME", "/Users/ann/");
    UninstallLayout layout = UninstallLayout::standard();
    EXPECT_EQ(layout.home(), "/Users/ann");
    EXPECT_EQ(layout.serverData, "/Users/ann/Library/Application Support/Quendra");
    EXPECT_EQ(layout.clientData(), "/Users/ann/Library/Application Support/Quendra Client");
    // Moving serverData elsewhere leaves clientData where it was, which shows clientData is
    // derived from home alone and not from the server folder.
    layout.serverData = "/Volumes/Data/Quendra";
    EXPECT_EQ(layout.clientData(), "/Users/ann/Library/Application Support/Quendra Client");
    // Kept as given: nothing resolved.
    EXPECT_EQ(UninstallLayout("/a/../b", "x").clientData(),
              "/a/../b/Library/Application Support/Quendra Client");
}

TEST(PathText, OnePlainSpellingKeepsWhatOnlyTheFileSystemKnows) {
    // plain drops repeated separators, "." segments and trailing separators but never a ".."
    // segment: "/a/./././b//.//" becomes "/a/b", "./a/" becomes the relative "a", "./" stays ".",
    // and the empty path stays empty.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/b/.", "/a/b"},
        {"/a/b/./", "/a/b"},
        {"/a//b", "/a/b"},
        {"//a/b/", "/a/b"},
        {"/a/./././b//.//", "/a/b"},
        {"/.", "/"},
        {"//", "/"},
        {"/", "/"},
        {"./a/", "a"},
        {"./", "."},
        {"", ""},
        // Where ".." leads depends on the links before it.
        {"/a/link/../b/.", "/a/link/../b"},
        {"a b/ c./..d", "a b/ c./..d"},
    };
    for (const auto& [given, expected] : cases) {
        // native() compares the exact text, since equality of std::filesystem paths would compare
        // by elements and could hide a separator that was left in.
        EXPECT_EQ(paths::plain(given).native(), expected) << given;
    }
    // Only a whole ".." segment is one; "..d" is a name.
    EXPECT_TRUE(paths::hasDotDot("/a/link/../b"));
    // The segments here are "a b", " c." and "..d", so none is exactly "..".
    EXPECT_FALSE(paths::hasDotDot("a b/ c./..d"));
}

// noSymlink looks at the last segment without following it, while links among the parents are
// followed: "linked/inner" passes because only its parent is a link.
TEST(SafetyChecks, SymbolicLinksAreRefusedOnlyForTheItemItself) {
    const test::TemporaryFolder folder;
    const fs::path real = folder.path() / "real";
    fs::create_directories(real / "inner");
    fs::create_directory_symlink(real, folder.path() / "linked");
    fs::create_symlink(folder.path() / "missing", folder.path() / "dangling");

    EXPECT_EQ(test::failureText([&] { UninstallCore::noSymlink(folder.path() / "nothing"); }),
              "(no error)");
    EXPECT_EQ(test::failureText([&] { UninstallCore::noSymlink(folder.path() / "linked/inner"); }),
              "(no error)");
    // Also when written with a trailing separator, which would follow it.
    for (const std::string spelling : {"linked", "linked/", "dangling"}) {
        // The trailing separator is cut off to get the name the message must show; with no '/' in
        // the spelling, find gives npos and substr keeps the whole name.
        EXPECT_EQ(test::failureText([&] { UninstallCore::noSymlink(folder.path() / spelling); }),
                  linkText + (folder.path() / spelling.substr(0, spelling.find('/'))).string())
            << spelling;
    }

    // exists follows links: a link to a real folder counts, a dangling link counts as nothing,
    // just like a path that is missing.
    EXPECT_TRUE(UninstallCore::exists(real));
    EXPECT_TRUE(UninstallCore::exists(folder.path() / "linked"));
    EXPECT_FALSE(UninstallCore::exists(folder.path() / "dangling"));
    EXPECT_FALSE(UninstallCore::exists(folder.path() / "nothing"));
}

// Each refused bundle fails in a different way: the suffix is ".APP" in capitals, the extension is
// not ".app", the identifier belongs to the client, there is no Info.plist, or nothing exists at
// all.
TEST(SafetyChecks, AnAppMustBeTheExpectedComponent) {
    const test::TemporaryFolder folder;
    const fs::path server = makeBundle(folder.path() / "Quendra Server.app", serverID);
    makeBundle(folder.path() / "Upper.APP", serverID);
    makeBundle(folder.path() / "Other.bundle", serverID);
    makeBundle(folder.path() / "Client.app", "com.fernwick.quendra.client");
    fs::create_directories(folder.path() / "Bare.app/Contents");
    fs::create_directory_symlink(server, folder.path() / "Link.app");

    EXPECT_EQ(test::failureText([&] { UninstallCore::validateApp(server, serverID); }),
              "(no error)");
    // Appending an empty element adds a trailing separator, and the bundle still passes.
    EXPECT_EQ(test::failureText([&] { UninstallCore::validateApp(server / "", serverID); }),
              "(no error)");
    for (const std::string name :
         {"Upper.APP", "Other.bundle", "Client.app", "Bare.app", "None.app"}) {
        EXPECT_EQ(
            test::failureText([&] { UninstallCore::validateApp(folder.path() / name, serverID); }),
            chooseText + (folder.path() / name).string());
    }
    // A link to a valid bundle gets the link message rather than the choose message.
    EXPECT_EQ(test::failureText(
                  [&] { UninstallCore::validateApp(folder.path() / "Link.app", serverID); }),
              linkText + (folder.path() / "Link.app").string());
}

// Runs the check on an app bundle that lies on a read-only volume of its own,
// in a child with a private mount namespace. Exit status 77 when this system
// allows no such volume.
TEST(SafetyChecks, AnAppOnAReadOnlyVolumeIsRefused) {
    const test::TemporaryFolder folder;
    const fs::path volume = folder.path() / "volume";
    fs::create_directory(volume);
    const fs::path app = volume / "Quendra Server.app";
    Pipe result = makePipe();
    // The child makes its own mount namespace, so the tmpfs and its read-only remount never reach
    // the parent or any other process; its result comes back as text through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        result.read.reset();
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ::_exit(77);
        }
        // The bundle is written while the tmpfs is still writable, then the volume is remounted
        // read-only, so validateApp sees a bundle that is valid in every other respect.
        makeBundle(app, serverID);
        if (::mount("tmpfs", volume.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
        const std::string text =
            test::failureText([&] { UninstallCore::validateApp(app, serverID); });
        (void)!::write(result.write.get(), text.data(), text.size());
        ::_exit(0);
    }
    // The parent drops its copy of the write end, so read returns zero once the child has exited
    // and closed its own end, which ends the loop.
    result.write.reset();
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(result.read.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 77 means one of the mounts failed; only a child that got as far as the check
    // exits with 0 and writes text.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no private read-only volume can be mounted here";
    }
    EXPECT_EQ(text, readOnlyText);
    // The same app copied to a writable folder passes.
    makeBundle(app, serverID);
    EXPECT_EQ(test::failureText([&] { UninstallCore::validateApp(app, serverID); }), "(no error)");
}

TEST(TrashLocation, OnlyAFilesFolderOfATrashCounts) {
    // True only for an absolute path one level below a "files" folder inside a Trash folder, such
    // as ".Trash-1000" or ".Trash/1000" on a volume; relative paths, the info folder, the files
    // folder itself, deeper items, ".." and a "files" folder outside a Trash are all refused.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/home/ann/.local/share/Trash/files/Quendra", true},
        {"/media/disk/.Trash-1000/files/Quendra Client.app", true},
        {"/media/disk/.Trash/1000/files/bin", true},
        {"files/Quendra", false},
        {"./files/Quendra", false},
        {"/home/ann/.local/share/Trash/info/Quendra.trashinfo", false},
        {"/home/ann/.local/share/Trash/files", false},
        {"/home/ann/.local/share/Trash/files/a/b", false},
        {"/home/ann/.local/share/Trash/files/../Quendra", false},
        {"/home/ann/files/Quendra", false},
        {"", false},
    };
    for (const auto& [location, expected] : cases) {
        EXPECT_EQ(isTrashLocation(location), expected) << location;
    }
}

using namespace std::string_literals;

TEST(ProcessSnapshot, ReadsArgumentsAndTheStateFolderWithinBounds) {
    const auto parsed = [](std::string_view arguments, std::string_view environment) {
        return parseProcessSnapshot(arguments, environment);
    };
    // Both blocks hold zero-separated entries; the empty environment entry is skipped and the
    // first QUENDRA_STATE_DIR wins, so "/d" is taken and "/e" is ignored.
    EXPECT_EQ(parsed("python3\0server.py\0run\0"s,
                     "A=1\0\0QUENDRA_STATE_DIR=/d\0QUENDRA_STATE_DIR=/e\0"s),
              (ProcessSnapshot{{"python3", "server.py", "run"}, "/d"}));
    // Empty arguments count; an environment may end without a zero byte and
    // carry bytes that are not UTF-8.
    EXPECT_EQ(parsed("p\0\0"s, "QUENDRA_STATE_DIR=/d\xff"s),
              (ProcessSnapshot{{"p", ""}, "/d\xEF\xBF\xBD"}));
    // A variable with no '=' or with a longer name that merely ends in the same letters is not the
    // state folder, so stateDir stays empty.
    EXPECT_EQ(parsed("p\0"s, "QUENDRA_STATE_DIR\0XQUENDRA_STATE_DIR=/d\0"s),
              (ProcessSnapshot{{"p"}, std::nullopt}));

    // Empty arguments, an argument block that ends without a zero byte ("cut"), or an argument
    // that is not UTF-8 give no snapshot at all, while in the environment such bytes become
    // U+FFFD.
    EXPECT_FALSE(parsed("", "QUENDRA_STATE_DIR=/d\0"s));
    EXPECT_FALSE(parsed("p\0cut"s, ""));
    EXPECT_FALSE(parsed("p\0\xff\0"s, ""));

    std::string most;
    // Exactly maximumProcessArguments one-letter arguments are accepted, and one more makes the
    // whole snapshot fail.
    for (std::size_t i = 0; i < maximumProcessArguments; ++i) {
        most += "a"s + '\0';
    }
    EXPECT_EQ(parsed(most, "")->args.size(), maximumProcessArguments);
    EXPECT_FALSE(parsed(most + "a"s + '\0', ""));

    // The count, the arguments and the environment together.
    const std::string arguments = "p\0"s;
    // The limit covers a 4-byte count, the 2 bytes of "p\0" and the environment together, so an
    // environment of maximumProcessBlock - 6 bytes fits exactly and one more byte is refused.
    const std::string fits(maximumProcessBlock - 4 - arguments.size(), 'x');
    EXPECT_TRUE(parsed(arguments, fits));
    EXPECT_FALSE(parsed(arguments, fits + "x"));
}

TEST(ProcessSnapshot, ReadsOnlyProcessesOfOurOwnUser) {
    const test::TemporaryFolder folder;
    const fs::path program = test::placeStandin(folder.path() / "bin/program");
    test::Standin mine(
        program, folder.path(),
        {.arguments = {"run", "--data", "/d"}, .environment = {"QUENDRA_STATE_DIR=/state dir"}});
    // The first argument is the program path the process was started with, followed by its own
    // arguments.
    EXPECT_EQ(UninstallCore::snapshot(mine.pid()),
              (ProcessSnapshot{{program.string(), "run", "--data", "/d"}, "/state dir"}));
    // Pid 0 and -1 name no single process, and both give no snapshot.
    EXPECT_FALSE(UninstallCore::snapshot(0));
    EXPECT_FALSE(UninstallCore::snapshot(-1));
    mine.process().stop();
    // Once the process has been stopped, its pid gives no snapshot.
    EXPECT_FALSE(UninstallCore::snapshot(mine.pid()));
}

} // namespace
} // namespace quendra
