/*
 * Tests privateDirectory and privateWrite inside a fresh mkdtemp folder per test, removed again in
 * TearDown. privateDirectory creates every missing folder with mode 0700 and tightens the target
 * folder, but leaves existing parents alone. privateWrite replaces content with mode 0600,
 * tightens the folder holding the file to 0700 and leaves no stray files. It throws
 * filesystem_error when a path component is a file or the target is a folder.
 */
#include "core/PrivateFiles.h"

#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

using test::modeOf;

// Binary mode and rdbuf read the whole file, including embedded NUL bytes.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern holds the created folder's name
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "quendra-test-XXXXXX").string();
        // An assertion failure in SetUp skips the test body, so it never runs with an empty root_.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PrivateFilesTest, CreatesEveryMissingFolderPrivate) {
    privateDirectory(root_ / "a" / "b" / "c");
    for (const auto& p : {root_ / "a", root_ / "a" / "b", root_ / "a" / "b" / "c"}) {
        EXPECT_EQ(modeOf(p), 0700U) << p;
    }
}

TEST_F(PrivateFilesTest, TightensTheFolderButNotItsExistingParents) {
    fs::create_directories(root_ / "open" / "inner");
    ::chmod((root_ / "open").c_str(), 0755);
    ::chmod((root_ / "open" / "inner").c_str(), 0755);
    privateDirectory(root_ / "open" / "inner");
    EXPECT_EQ(modeOf(root_ / "open"), 0755U);
    EXPECT_EQ(modeOf(root_ / "open" / "inner"), 0700U);
}

TEST_F(PrivateFilesTest, WritesAtomicallyWithPrivateModes) {
    const fs::path file = root_ / "dir" / "file.json";
    fs::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0755);
    privateWrite("first", file);
    // The length of 8 keeps the NUL and the "x" after it, so the check is byte-exact.
    privateWrite(std::string("second\0x", 8), file);
    EXPECT_EQ(readAll(file), std::string("second\0x", 8));
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(modeOf(file.parent_path()), 0700U);
    // Exactly one entry means no temporary file is left behind after the two writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(PrivateFilesTest, FailsBelowARegularFileAndLeavesNothing) {
    privateWrite("x", root_ / "plain");
    // "plain" is a file and cannot serve as a folder, so both calls must throw and leave its
    // content untouched.
    EXPECT_THROW(privateWrite("y", root_ / "plain" / "sub" / "file"), fs::filesystem_error);
    EXPECT_THROW(privateDirectory(root_ / "plain" / "sub"), fs::filesystem_error);
    EXPECT_EQ(readAll(root_ / "plain"), "x");
}

TEST_F(PrivateFilesTest, RefusesAFileWhereTheFolderShouldBe) {
    privateWrite("x", root_ / "plain");
    EXPECT_THROW(privateDirectory(root_ / "plain"), fs::filesystem_error);
    // The mode staying 0600 shows the failed call did not chmod the file.
    EXPECT_EQ(modeOf(root_ / "plain"), 0600U);
}

TEST_F(PrivateFilesTest, RefusesToReplaceAFolder) {
    fs::create_directories(root_ / "target");
    EXPECT_THROW(privateWrite("x", root_ / "target"), fs::filesystem_error);
    // root_ still holds only "target", so the failed write left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

} // namespace
} // namespace quendra
