// The default Trash move, into a freedesktop.org Trash of the test's own.
#include "core/ReadFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

class SystemTrashTest : public ::testing::Test {
protected:
    fs::path item(const std::string& name) {
        const fs::path path = folder_.path() / "home" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << name;
        return path;
    }

    test::TemporaryFolder folder_;
    const ScopedEnv home_{"HOME", (folder_.path() / "home").c_str()};
    const fs::path dataHome_ = folder_.path() / "home/.local/share";
    const ScopedEnv xdg_{"XDG_DATA_HOME", dataHome_.c_str()};
};

TEST_F(SystemTrashTest, MovesAnItemIntoTheTrashAndSaysWhere) {
    fs::create_directories(dataHome_);
    const fs::path bin = folder_.path() / "home/store/bin";
    fs::create_directories(bin);
    std::ofstream(bin / "QuendraBridge") << "program";

    const fs::path moved = UninstallCore::systemTrash(bin);
    EXPECT_EQ(moved, dataHome_ / "Trash/files/bin");
    EXPECT_EQ(readFile(moved / "QuendraBridge"), "program");
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_NE(readFile(dataHome_ / "Trash/info/bin.trashinfo").find("Path=" + bin.string()),
              std::string::npos);

    // A second item of the same name gets a name of its own.
    fs::create_directories(bin);
    const fs::path again = UninstallCore::systemTrash(bin / "");
    EXPECT_NE(again, moved);
    EXPECT_EQ(again.parent_path(), dataHome_ / "Trash/files");
}

// Without the data home, Qt alone would "move" the item into ./files.
TEST_F(SystemTrashTest, AMissingDataHomeIsMadeFirst) {
    const fs::path file = item("Quendra.plist");
    const fs::path working = fs::current_path();
    fs::current_path(folder_.path());
    const std::string failure = test::failureText([&] {
        EXPECT_EQ(UninstallCore::systemTrash(file), dataHome_ / "Trash/files/Quendra.plist");
    });
    fs::current_path(working);
    EXPECT_EQ(failure, "(no error)");
    EXPECT_EQ(test::modeOf(dataHome_), 0700U);
    EXPECT_FALSE(fs::exists(folder_.path() / "files"));
}

TEST_F(SystemTrashTest, ALinkStaysAndAMissingItemFails) {
    const fs::path target = item("target");
    const fs::path link = folder_.path() / "home/link";
    fs::create_symlink(target, link);
    EXPECT_EQ(test::failureText([&] { UninstallCore::systemTrash(link); }),
              "A symbolic link needs manual review: " + link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    const std::string failure =
        test::failureText([&] { UninstallCore::systemTrash(folder_.path() / "home/missing"); });
    EXPECT_TRUE(failure.starts_with("file error: ") &&
                failure.find("Could not move item to Trash") != std::string::npos)
        << failure;
}

} // namespace
} // namespace quendra
