#include "RunGlyphmint.h"
#include "tests/support/TestFiles.h"

#include <QImage>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

const std::string usageText =
    "Usage: Glyphmint generate output.iconset | Glyphmint apply icon.icns target\n";
const std::string applyFailure = "Could not set Finder icon\n";

struct ExpectedFile {
    const char* name;
    int pixels;
};

// The icon set in the order the tool writes it.
const std::vector<ExpectedFile> iconSet = {
    {"icon_16x16.png", 16},        {"icon_16x16@2x.png", 32},    {"icon_32x32.png", 32},
    {"icon_32x32@2x.png", 64},     {"icon_128x128.png", 128},    {"icon_128x128@2x.png", 256},
    {"icon_256x256.png", 256},     {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},
    {"icon_512x512@2x.png", 1024},
};

class GlyphmintTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(work());
        fs::create_directory(sandbox());
    }

    // The program's working folder; it holds nothing but what a test puts
    // there and what the program writes.
    [[nodiscard]] fs::path work() const { return root_.path() / "work"; }
    [[nodiscard]] fs::path sandbox() const { return root_.path() / "sandbox"; }

    RunResult run(const std::vector<std::string>& args) const {
        return runGlyphmint(args, work(), sandbox());
    }

    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::map<std::string, std::string> contentsOf(const fs::path& folder) {
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::directory_iterator(folder)) {
            contents[entry.path().filename().string()] = readFile(entry.path());
        }
        return contents;
    }

private:
    TemporaryFolder root_;
};

TEST_F(GlyphmintTest, GenerateCreatesMissingFoldersAndWritesTheTenPictures) {
    const RunResult result = run({"generate", "deep/er/Quendra.iconset"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    const fs::path folder = work() / "deep/er/Quendra.iconset";
    std::vector<std::string> expectedNames;
    for (const ExpectedFile& file : iconSet) {
        expectedNames.emplace_back(file.name);
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(namesIn(folder), expectedNames);

    for (const ExpectedFile& file : iconSet) {
        SCOPED_TRACE(file.name);
        const QImage image((folder / file.name).c_str(), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), file.pixels);
        EXPECT_EQ(image.height(), file.pixels);
        const int last = file.pixels - 1;
        for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
            EXPECT_EQ(image.pixelColor(x, y).alpha(), 0) << "corner " << x << "," << y;
        }
        EXPECT_EQ(image.pixelColor(file.pixels / 2, file.pixels / 2).alpha(), 255);
    }
}

TEST_F(GlyphmintTest, GenerateAgainReplacesTheFilesWithIdenticalPictures) {
    // A longer stale file must not leave a tail behind the new picture.
    fs::create_directory(work() / "set");
    std::ofstream(work() / "set/icon_16x16.png") << std::string(100000, 'x');

    ASSERT_EQ(run({"generate", "set"}).status, 0);
    const auto first = contentsOf(work() / "set");
    ASSERT_EQ(run({"generate", "set"}).status, 0);
    const auto second = contentsOf(work() / "set");

    EXPECT_EQ(first.size(), iconSet.size());
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(
        QImage::fromData(QByteArray::fromStdString(first.at("icon_16x16.png")), "PNG").isNull());
}

TEST_F(GlyphmintTest, GenerateFailsWhenTheFolderCannotBeCreated) {
    // A path under a regular file cannot become a folder, even for root.
    std::ofstream(work() / "plain") << "not a folder";

    const RunResult result = run({"generate", "plain/Quendra.iconset"});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("plain/Quendra.iconset"), std::string::npos) << result.err;
    EXPECT_EQ(namesIn(work()), std::vector<std::string>{"plain"});
}

TEST_F(GlyphmintTest, GenerateStopsAtTheFirstFileThatCannotBeWritten) {
    fs::create_directories(work() / "set/icon_128x128.png");

    const RunResult result = run({"generate", "set"});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("icon_128x128.png"), std::string::npos) << result.err;
    // The pictures before the failing one stay; none after it is written.
    EXPECT_EQ(namesIn(work() / "set"),
              (std::vector<std::string>{"icon_128x128.png", "icon_16x16.png", "icon_16x16@2x.png",
                                        "icon_32x32.png", "icon_32x32@2x.png"}));
}

TEST_F(GlyphmintTest, WrongArgumentsPrintTheUsageAndTouchNothing) {
    const std::vector<std::vector<std::string>> forms = {
        {},
        {"generate"},
        {"generate", "one", "two"},
        {"Generate", "set"},
        {"apply", "image.icns"},
        {"apply", "image.icns", "target", "extra"},
        {"render", "64"},
        {""},
    };
    for (const auto& args : forms) {
        std::string shown;
        for (const std::string& arg : args) {
            shown += " '" + arg + "'";
        }
        SCOPED_TRACE("arguments:" + shown);
        const RunResult result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usageText);
        EXPECT_TRUE(fs::is_empty(work()));
    }
}

TEST_F(GlyphmintTest, ApplyReportsFailureForAnyUnusableInput) {
    ASSERT_EQ(run({"generate", "set"}).status, 0);
    std::ofstream(work() / "not-an-image.icns") << "plain text";
    std::ofstream(work() / "target.txt") << "a file to decorate";

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"missing image", {"apply", "missing.icns", "target.txt"}},
        {"undecodable image", {"apply", "not-an-image.icns", "target.txt"}},
        {"missing target", {"apply", "set/icon_32x32.png", "missing-target"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = run(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, applyFailure);
    }
    EXPECT_FALSE(fs::exists(work() / "missing-target"));
    EXPECT_EQ(readFile(work() / "target.txt"), "a file to decorate");
}

} // namespace
} // namespace quendra::test
