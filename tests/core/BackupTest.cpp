/*
 * Tests backup(), which copies a file into its own folder under the file's name, a fixed suffix
 * and a UUID, and leaves the original alone. The fixture's backupsOf lists those copies in the
 * temporary folder. The tests check the copies byte for byte, their 0600 mode and upper-case
 * canonical UUID names, the silent skip of missing sources, the following of links, and that a
 * failing copy throws filesystem_error without leaving a copy.
 */
#include "core/Backup.h"

#include "core/Uuid.h"
#include "tests/support/TestFiles.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace quendra {
namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes, mode_t mode) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
}

class BackupTest : public ::testing::Test {
protected:
    std::vector<fs::path> backupsOf(const std::string& name) const {
        std::vector<fs::path> found;
        const std::string prefix = name + ".quendra-backup-";
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(prefix, 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    test::TemporaryFolder folder_;
    // A reference into folder_. It stays valid because folder_ is declared first and lives as long
    // as the fixture.
    const fs::path& root_ = folder_.path();
};

TEST_F(BackupTest, CopiesBesideTheFileUnderAnUpperCaseUuidWithMode0600) {
    // The explicit length of 13 keeps the embedded NUL and the tail; a plain C-string would stop
    // at the NUL.
    const std::string bytes("{\"k\":1}\n\0tail", 13);
    writeFile(root_ / "config.json", bytes, 0644);
    backup(root_ / "config.json");
    // Two backups of one file get distinct names, so both copies remain.
    backup(root_ / "config.json");

    const auto copies = backupsOf("config.json");
    ASSERT_EQ(copies.size(), 2U);
    for (const auto& copy : copies) {
        const std::string uuid =
            copy.filename().string().substr(std::string("config.json.quendra-backup-").size());
        EXPECT_TRUE(isCanonicalUuid(uuid)) << uuid;
        EXPECT_EQ(uuid, asciiUpper(uuid));
        EXPECT_EQ(readAll(copy), bytes);
        EXPECT_EQ(test::modeOf(copy), 0600U);
    }
    EXPECT_EQ(readAll(root_ / "config.json"), bytes);
}

TEST_F(BackupTest, MissingFilesDanglingLinksAndPathsBelowAFileCopyNothing) {
    backup(root_ / "absent.toml");
    fs::create_symlink(root_ / "gone", root_ / "link.json");
    backup(root_ / "link.json");
    backup(root_ / "no-folder" / "x.yaml");
    writeFile(root_ / "plain", "x", 0600);
    backup(root_ / "plain" / "x.yaml");
    // Only the dangling link and the plain file remain: none of the four calls threw or created
    // anything.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

TEST_F(BackupTest, ALinkIsCopiedAsTheContentItNames) {
    writeFile(root_ / "target.json", "real", 0644);
    fs::create_symlink(root_ / "target.json", root_ / "link.json");
    backup(root_ / "link.json");
    const auto copies = backupsOf("link.json");
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_FALSE(fs::is_symlink(copies[0]));
    EXPECT_EQ(readAll(copies[0]), "real");
}

TEST_F(BackupTest, FailuresArePlatformErrorsAndLeaveNoPartialCopy) {
    fs::create_directories(root_ / "folder");
    // A folder cannot be copied. The error propagates and no partial copy is left behind.
    EXPECT_THROW(backup(root_ / "folder"), fs::filesystem_error);
    EXPECT_TRUE(backupsOf("folder").empty());
}

} // namespace
} // namespace quendra
