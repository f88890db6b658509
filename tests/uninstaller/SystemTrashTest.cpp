// The default Trash move, into a freedesktop.org Trash of the test's own.
// Each move runs in a process of its own (helpers/trash_probe.cpp) with the
// home folder, data home and working folder of its case, as the uninstaller
// runs: GLib reads the data home once per process.
#include "core/Command.h"
#include "core/ReadFile.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

struct Move {
    bool moved = false;
    std::string output; // the new location, or the failure
};

class SystemTrashTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path home() const { return folder_.path() / "home"; }
    [[nodiscard]] fs::path dataHome() const { return home() / ".local/share"; }
    [[nodiscard]] fs::path trash() const { return dataHome() / "Trash"; }
    [[nodiscard]] fs::path working() const { return folder_.path() / "working"; }

    fs::path item(const std::string& name, const std::string& content) {
        const fs::path path = home() / "items" / name;
        test::writeFile(path, content);
        return path;
    }

    // The move as the uninstaller makes it; `dataHomeValue` is what
    // XDG_DATA_HOME holds (unset when empty).
    [[nodiscard]] Move trashIn(const fs::path& path, const std::string& dataHomeValue,
                               bool asStarted = false) const {
        fs::create_directories(working());
        std::vector<std::string> arguments{"-C", working().string(), "-u", "XDG_DATA_HOME",
                                           "HOME=" + home().string()};
        if (!dataHomeValue.empty()) {
            arguments.push_back("XDG_DATA_HOME=" + dataHomeValue);
        }
        arguments.emplace_back(QUENDRA_TRASH_PROBE);
        if (asStarted) {
            arguments.emplace_back("--as-started");
        }
        arguments.push_back(path.string());
        const CommandResult result = command("/usr/bin/env", arguments, {.timeout = 60});
        EXPECT_TRUE(result.code == 0 || result.code == 1) << result.error;
        return {result.code == 0, result.code == 0 ? result.output : result.error};
    }
    [[nodiscard]] Move trash(const fs::path& path) const {
        return trashIn(path, dataHome().string());
    }

    test::TemporaryFolder folder_;
};

std::string infoOf(const fs::path& moved) {
    return readFile(moved.parent_path().parent_path() / "info" /
                    (moved.filename().string() + ".trashinfo"));
}

TEST_F(SystemTrashTest, MovesItemsIntoTheTrashAndSaysWhere) {
    const fs::path bin = home() / "store/bin";
    test::writeFile(bin / "QuendraBridge", "program");
    const Move folder = trash(bin);
    ASSERT_TRUE(folder.moved) << folder.output;
    EXPECT_EQ(folder.output, (trash() / "files/bin").string());
    EXPECT_EQ(readFile(trash() / "files/bin/QuendraBridge"), "program");
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_NE(infoOf(folder.output).find("\nPath=" + bin.string() + "\n"), std::string::npos);

    // Names of the same item get names of their own, and each is reported
    // where it lies; a name with spaces and "%" is escaped in its record.
    const std::vector<std::pair<std::string, std::string>> names{{"Quendra.plist", "first"},
                                                                 {"Quendra.plist", "second"},
                                                                 {"Quendra.plist", "third"},
                                                                 {"it em%41", "spaced"},
                                                                 {"it em%41", "spaced again"}};
    std::set<std::string> places;
    for (const auto& [name, content] : names) {
        const Move move = trash(item(name, content));
        ASSERT_TRUE(move.moved) << name << ": " << move.output;
        EXPECT_EQ(fs::path(move.output).parent_path(), trash() / "files") << move.output;
        EXPECT_EQ(readFile(move.output), content) << move.output;
        EXPECT_TRUE(places.insert(move.output).second) << move.output;
        EXPECT_FALSE(fs::exists(home() / "items" / name));
    }
    EXPECT_TRUE(places.contains((trash() / "files/it em%41").string()));
    EXPECT_NE(infoOf(trash() / "files/it em%41").find("/items/it%20em%2541\n"), std::string::npos)
        << infoOf(trash() / "files/it em%41");
    EXPECT_FALSE(fs::exists(working() / "files"));
}

// Another program may leave an item in the Trash without a record: it is
// never replaced, and no record is made up for it.
TEST_F(SystemTrashTest, NothingAlreadyInTheTrashIsReplaced) {
    const std::string name = "com.fernwick.quendra.server.plist";
    test::writeFile(trash() / "files" / name, "earlier");
    fs::create_directories(trash() / "info");
    const Move move = trash(item(name, "settings"));
    ASSERT_TRUE(move.moved) << move.output;
    EXPECT_EQ(readFile(move.output), "settings");
    EXPECT_EQ(readFile(trash() / "files" / name), "earlier");
    EXPECT_FALSE(fs::exists(trash() / "info" / (name + ".trashinfo")));
    EXPECT_NE(infoOf(move.output).find("\nPath=" + (home() / "items" / name).string() + "\n"),
              std::string::npos);
}

TEST_F(SystemTrashTest, AMissingDataHomeIsMade) {
    const fs::path file = item("Quendra.plist", "settings");
    const Move move = trash(file);
    ASSERT_TRUE(move.moved) << move.output;
    EXPECT_EQ(move.output, (trash() / "files/Quendra.plist").string());
    EXPECT_EQ(test::modeOf(trash()), 0700U);
}

// XDG_DATA_HOME must be absolute; a relative one is ignored.
TEST_F(SystemTrashTest, ARelativeDataHomeIsIgnored) {
    const Move move = trashIn(item("Quendra", "memories"), "rel");
    ASSERT_TRUE(move.moved) << move.output;
    EXPECT_EQ(move.output, (trash() / "files/Quendra").string());
    EXPECT_FALSE(fs::exists(working() / "rel"));

    // Also in a process that left it in its environment.
    const Move again = trashIn(item("Quendra", "more memories"), "rel", true);
    ASSERT_TRUE(again.moved) << again.output;
    EXPECT_EQ(again.output, (trash() / "files/Quendra.2").string());
    EXPECT_EQ(readFile(again.output), "more memories");
    EXPECT_FALSE(fs::exists(working() / "rel"));
}

// A home Trash that is not a usable folder: the item stays exactly where it
// was, and nothing lands anywhere else.
TEST_F(SystemTrashTest, AnUnusableTrashLeavesTheItemInPlace) {
    struct Case {
        std::string name;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"a regular file",
         [&] {
             test::writeFile(trash(), "not a folder");
         }},
        {"a link to nowhere",
         [&] {
             fs::create_symlink(folder_.path() / "unmounted/Trash", trash());
         }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        fs::remove_all(home());
        fs::remove_all(working());
        fs::create_directories(working());
        fs::create_directories(dataHome());
        entry.make();
        const fs::path data = item("Quendra", "memories");
        const auto state = test::treeState(folder_.path());
        const Move move = trash(data);
        EXPECT_FALSE(move.moved) << move.output;
        EXPECT_NE(move.output.find("Not a directory"), std::string::npos) << move.output;
        EXPECT_EQ(test::treeState(folder_.path()), state);
    }
}

TEST_F(SystemTrashTest, ALinkStaysAndAMissingItemFails) {
    const fs::path target = item("target", "target");
    const fs::path link = home() / "link";
    fs::create_symlink(target, link);
    EXPECT_EQ(trash(link).output, "A symbolic link needs manual review: " + link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    const Move missing = trash(home() / "missing");
    EXPECT_FALSE(missing.moved);
    EXPECT_NE(missing.output.find((home() / "missing").string()), std::string::npos)
        << missing.output;
}

// An item on another file system goes to that file system's Trash or
// stays; /dev/shm, where there is one, is such a file system.
TEST_F(SystemTrashTest, AnItemOnAnotherFileSystemNeverLandsInTheHomeTrash) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder_.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
    }
    fs::create_directories(dataHome());
    std::string pattern = "/dev/shm/quendra-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const struct Removed {
        fs::path path;
        ~Removed() { fs::remove_all(path); }
    } other{pattern};
    test::writeFile(other.path / "Quendra/server.json", "{}");
    const Move move = trash(other.path / "Quendra");
    if (move.moved) {
        const Removed moved{move.output};
        const Removed info{fs::path(move.output).parent_path().parent_path() / "info" /
                           (fs::path(move.output).filename().string() + ".trashinfo")};
        EXPECT_TRUE(move.output.starts_with("/dev/shm/.Trash")) << move.output;
    } else {
        EXPECT_EQ(readFile(other.path / "Quendra/server.json"), "{}");
    }
    EXPECT_FALSE(fs::exists(trash() / "files"));
}

} // namespace
} // namespace quendra
