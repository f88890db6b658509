// Whole uninstalls with the real Trash move, in a home folder and Trash of
// the test's own: what a run checked is exactly what it moves, and a move
// that cannot be completed leaves the item where it was.
#include "core/UniqueFd.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

const std::string lastStep = "External backups and unrelated SSH/agent settings were preserved";

class RunWithTrashTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path home() const { return folder_.path() / "home"; }
    [[nodiscard]] fs::path standardData() const {
        return home() / "Library/Application Support/Quendra";
    }
    [[nodiscard]] fs::path trash() const { return home() / ".local/share/Trash"; }

    // Only the stop is a stand-in: nothing of the test runs.
    [[nodiscard]] static UninstallCore core(const fs::path& home, const fs::path& data) {
        return UninstallCore(
            UninstallLayout(home, data), UninstallCore::systemTrash,
            [](const std::string&, const std::optional<fs::path>&, const UninstallLayout&) {});
    }
    static std::string failure(const UninstallCore& core, const UninstallSelection& selection) {
        return test::failureText([&] { core.run(selection, [](const std::string&) {}); });
    }

    void addClient(const fs::path& data) const {
        test::addClientRecord(data, home() / ".ssh/authorized_keys");
    }

    test::TemporaryFolder folder_;
    const ScopedEnv home_{"HOME", home().c_str()};
    const ScopedEnv dataHome_{"XDG_DATA_HOME", (home() / ".local/share").c_str()};
};

// Where ".." leads depends on the links before it, while its text names
// another folder. Each spelling below reaches a real Quendra item through a
// link (which every check follows) and names, as text, a folder of the
// user's that has nothing to do with Quendra.
TEST_F(RunWithTrashTest, APathWithDotDotIsRefusedBeforeAnything) {
    const fs::path documents = home() / "Documents";
    const fs::path quendraData = home() / "QData";
    const auto makeHome = [&] {
        test::writeFile(documents / "notes.txt", "the user's own");
        test::writeFile(documents / "Photos.app/holiday.jpg", "a photo");
        test::writeFile(documents / "Quendra Client.app/letter.txt", "not an app");
        // A real data folder, reached as Documents/data/..
        test::writeFile(quendraData / "config.json",
                        R"({"engine": {"name": "quendra-knowledge-engine"}})");
        fs::create_directories(quendraData / "sub");
        addClient(quendraData);
        fs::create_directory_symlink(quendraData / "sub", documents / "data");
        // Real apps, reached as Documents/apps/../<name>.
        test::makeBundle(home() / "Apps/Photos.app", "com.fernwick.quendra.server");
        test::makeBundle(home() / "Apps/Quendra Client.app", "com.fernwick.quendra.client");
        fs::create_directories(home() / "Apps/inner");
        fs::create_directory_symlink(home() / "Apps/inner", documents / "apps");
        // The standard data folder is a link to the data.
        fs::create_directories(home() / "elsewhere/sub");
        addClient(home() / "elsewhere");
        fs::create_directories(standardData().parent_path());
        fs::create_directory_symlink(home() / "elsewhere", standardData());
    };

    struct Case {
        std::string name;
        fs::path home;
        fs::path data;
        UninstallSelection selection;
        fs::path refused;
    };
    const std::vector<Case> cases{
        {"a data folder through a link",
         home(),
         documents / "data/..",
         {.server = true, .keepServerData = false},
         documents / "data/.."},
        {"a server app through a link",
         home(),
         quendraData,
         {.server = true, .serverApp = documents / "apps/../Photos.app"},
         documents / "apps/../Photos.app"},
        {"the standard data folder's link",
         home(),
         standardData() / "sub/..",
         {.server = true, .keepServerData = false},
         standardData() / "sub/.."},
        {"a client app through a link",
         home(),
         quendraData,
         {.client = true, .clientApp = documents / "apps/../Quendra Client.app"},
         documents / "apps/../Quendra Client.app"},
        {"the home folder", documents / "..", quendraData, {.client = true}, documents / ".."},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        fs::remove_all(home());
        makeHome();
        const auto state = test::treeState(folder_.path());
        EXPECT_EQ(failure(core(entry.home, entry.data), entry.selection),
                  "A path with \"..\" needs manual review: " + entry.refused.string());
        EXPECT_EQ(test::treeState(folder_.path()), state);
    }
}

// A small file system of its own for the home folder, in a mount namespace
// of this test process's own: nothing outside the process ever sees it.
class PrivateVolume {
public:
    PrivateVolume(const fs::path& folder, const char* options) {
        fs::create_directories(folder);
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0) {
            folder_ = folder;
        }
    }
    PrivateVolume(const PrivateVolume&) = delete;
    PrivateVolume& operator=(const PrivateVolume&) = delete;
    ~PrivateVolume() {
        if (mounted()) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    [[nodiscard]] bool mounted() const { return !folder_.empty(); }

private:
    fs::path folder_;
};

// Fills the file system that holds `file` to the last byte.
void fill(const fs::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    const std::string block(4096, 'x');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    while (::write(fd.get(), "x", 1) > 0) {
    }
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(file.c_str(), &volume), 0);
    ASSERT_EQ(volume.f_bavail, 0U);
}

// With no space left for the Trash record, the data stays where it was and
// the message says so; once there is space, the next run moves it with a
// record that names where it came from.
TEST_F(RunWithTrashTest, OnAFullDiskTheDataStaysWhereItWas) {
    const PrivateVolume volume(home(), "size=256k,mode=0700");
    if (!volume.mounted()) {
        GTEST_SKIP() << "no private file system can be mounted here";
    }
    test::writeFile(standardData() / "vault/memories.db", "memories");
    fs::create_directories(trash() / "files");
    fs::create_directories(trash() / "info");
    fill(home() / "filler");
    const UninstallSelection selection{.server = true, .keepServerData = false};

    const auto state = test::treeState(home());
    EXPECT_EQ(failure(core(home(), standardData()), selection),
              "Could not move item to Trash: " + standardData().string() +
                  ": No space left on device. It is still where it was.");
    EXPECT_EQ(test::treeState(home()), state);

    fs::remove(home() / "filler");
    EXPECT_EQ(core(home(), standardData()).run(selection, [](const std::string&) {}).steps,
              (std::vector<std::string>{"Server data moved to Trash", lastStep}));
    EXPECT_EQ(readFile(trash() / "files/Quendra/vault/memories.db"), "memories");
    EXPECT_NE(readFile(trash() / "info/Quendra.trashinfo")
                  .find("\nPath=" + home().string() + "/Library/Application%20Support/Quendra\n"),
              std::string::npos);
}

} // namespace
} // namespace quendra
