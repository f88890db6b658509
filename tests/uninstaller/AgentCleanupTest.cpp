/*
 * Runs AgentCleanup::clean over a temporary home folder holding the four agent configuration
 * files. It checks what happens on disk: the texts left behind, backups, permission modes,
 * symbolic links and refusals. The fixture fixes the home folder and client root and derives each
 * owned entry from the bridge under that root. It pairs every input text with the text the cleanup
 * should leave. clean returns one step message per file it changed, visits the files in a fixed
 * order and stops at the first refusal, leaving that file and any later ones as they were.
 */
#include "uninstaller/AgentCleanup.h"

#include "core/ClientError.h"
#include "core/ReadFile.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace quendra {
namespace {

const std::string id = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";
const std::string codexPath = ".codex/config.toml";
const std::string claudePath = "Library/Application Support/Claude/claude_desktop_config.json";
const std::string claudeCodePath = ".claude.json";
const std::string hermesPath = ".hermes/config.yaml";

// Mode 0644 lets the tests tell files the cleanup rewrote (made 0600) from files it left alone
// (still 0644).
void writeFile(const fs::path& p, const std::string& bytes) {
    test::writeFile(p, bytes);
    ::chmod(p.c_str(), 0644);
}

class AgentCleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_);
        ::chmod(home_.c_str(), 0755);
    }

    // The bridge sits under the client root inside home, so owned entries here name a path within
    // the temporary folder.
    [[nodiscard]] std::string bridge() const {
        return (clientRoot_ / "bin/QuendraBridge").string();
    }
    [[nodiscard]] std::string definition() const {
        return R"({"command": ")" + bridge() + R"(", "args": ["--profile", ")" + id + R"("]})";
    }

    // One file per agent, each holding one of our entries among the user's
    // own settings; the texts the cleanup leaves.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> filesWithEntries() const {
        // Indexed like paths_. The JSON results show that a rewrite pretty-prints with sorted keys
        // even when all that is left is an empty mcpServers. The TOML result keeps the blank line
        // that stood before the removed block.
        return {
            {"model = \"o3\"\n\n# BEGIN Quendra " + id +
                 "\n[mcp_servers.quendra_3f2a9c1e]\ncommand = \"" + bridge() +
                 "\"\nargs = [\"--profile\", \"" + id + "\"]\n# END Quendra " + id + "\n",
             "model = \"o3\"\n\n"},
            {R"({"mcpServers": {"quendra_3f2a9c1e": )" + definition() + "}}",
             "{\n  \"mcpServers\": {}\n}"},
            {R"({"mcpServers": {"q": )" + definition() + R"(}, "theme": "dark"})",
             "{\n  \"mcpServers\": {},\n  \"theme\": \"dark\"\n}"},
            {"mcp_servers:\n  q: " + definition() + "\nmodel: x\n", "mcp_servers:\nmodel: x\n"},
        };
    }

    std::vector<std::string> clean() { return AgentCleanup::clean(home_, clientRoot_); }

    test::TemporaryFolder folder_;
    fs::path home_ = folder_.path() / "home";
    fs::path clientRoot_ = home_ / "Library/Application Support/Quendra Client";
    // The order in which clean visits and reports the files, as the expected step list in the
    // second test shows.
    const std::vector<std::string> paths_{codexPath, claudePath, claudeCodePath, hermesPath};
};

TEST_F(AgentCleanupTest, NothingToCleanWritesNothing) {
    // An empty home gives no steps and gains no folders or files.
    EXPECT_TRUE(clean().empty());
    EXPECT_TRUE(fs::is_empty(home_));

    // A dangling link counts as no file; files without our entries stay as
    // they are, without backups.
    fs::create_symlink(home_ / "gone.json", home_ / claudeCodePath);
    // Indexed like paths_; the empty string sits at the .claude.json slot, which is a link here
    // and never written.
    const std::string foreign[] = {"a = 1\n", R"({"mcpServers": {"x": {"command": "/x"}}})", "",
                                   "mcp_servers:\n"};
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] != claudeCodePath) {
            writeFile(home_ / paths_[i], foreign[i]);
        }
    }
    EXPECT_TRUE(clean().empty());
    EXPECT_TRUE(fs::is_symlink(home_ / claudeCodePath));
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] != claudeCodePath) {
            SCOPED_TRACE(paths_[i]);
            EXPECT_EQ(readFile(home_ / paths_[i]), foreign[i]);
            // A file without owned entries keeps its 0644 mode and gets no backup.
            EXPECT_EQ(test::modeOf(home_ / paths_[i]), 0644U);
            EXPECT_TRUE(test::backupsOf(home_ / paths_[i]).empty());
        }
    }
    // Home keeps 0755 because no file in it was rewritten; the next test shows it becomes 0700
    // when .claude.json is.
    EXPECT_EQ(test::modeOf(home_), 0755U);
}

// Each rewrite keeps exactly one backup holding the original bytes, sets the file to 0600 and its
// folder to 0700. A second run finds nothing and returns no steps.
TEST_F(AgentCleanupTest, EveryAgentFileIsCleanedInOrderBackedUpAndMadePrivate) {
    const auto files = filesWithEntries();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        writeFile(home_ / paths_[i], files[i].first);
    }
    EXPECT_EQ(clean(), (std::vector<std::string>{
                           "Removed Quendra connection from .codex/config.toml",
                           "Removed Quendra connection from Library/Application "
                           "Support/Claude/claude_desktop_config.json",
                           "Removed Quendra connection from .claude.json",
                           "Removed Quendra connection from .hermes/config.yaml",
                       }));
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        SCOPED_TRACE(paths_[i]);
        const fs::path file = home_ / paths_[i];
        EXPECT_EQ(readFile(file), files[i].second);
        EXPECT_EQ(test::backupsOf(file), std::vector<std::string>{files[i].first});
        EXPECT_EQ(test::modeOf(file), 0600U);
        // The home folder too, for .claude.json.
        EXPECT_EQ(test::modeOf(file.parent_path()), 0700U);
    }
    EXPECT_TRUE(clean().empty());
}

TEST_F(AgentCleanupTest, ALinkIntoTheHomeFolderIsFollowedAndStays) {
    // Index 2 is the .claude.json entry together with the text it should leave.
    const auto [original, cleaned] = filesWithEntries()[2];
    const fs::path target = home_ / "dotfiles/claude.json";
    writeFile(target, original);
    // A relative link target, resolved against the link's own folder, which is home.
    fs::create_symlink("dotfiles/claude.json", home_ / claudeCodePath);
    // The home folder itself reached through a link is still the home folder.
    const fs::path linkedHome = folder_.path() / "linked-home";
    fs::create_directory_symlink(home_, linkedHome);

    // The step names the path relative to home, neither the link target nor the linked home's
    // path.
    EXPECT_EQ(AgentCleanup::clean(linkedHome, clientRoot_),
              std::vector<std::string>{"Removed Quendra connection from .claude.json"});
    // The link is written through, not replaced: the target gets the new text, the backup and a
    // 0700 folder. Home itself keeps 0755.
    EXPECT_TRUE(fs::is_symlink(home_ / claudeCodePath));
    EXPECT_EQ(readFile(target), cleaned);
    EXPECT_EQ(test::backupsOf(target), std::vector<std::string>{original});
    EXPECT_EQ(test::modeOf(target.parent_path()), 0700U);
    EXPECT_EQ(test::modeOf(home_), 0755U);
}

// A link leading outside home refuses the run with a ClientError naming the link's path. The
// outside file gets neither a rewrite nor a backup.
TEST_F(AgentCleanupTest, ALinkOutOfTheHomeFolderStopsTheCleanup) {
    const auto files = filesWithEntries();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        writeFile(home_ / paths_[i], files[i].first);
    }
    // Out of the home folder: elsewhere, and a folder whose name merely
    // begins like the home folder's.
    for (const fs::path& outside :
         {folder_.path() / "elsewhere.json", fs::path(home_.string() + "2/c.json")}) {
        SCOPED_TRACE(outside.string());
        writeFile(outside, files[2].first);
        // Clears whatever the previous iteration left at .claude.json before linking it to the
        // next outside file.
        fs::remove(home_ / claudeCodePath);
        fs::create_symlink(outside, home_ / claudeCodePath);
        try {
            clean();
            ADD_FAILURE() << "no refusal";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), "Agent config points outside your home folder: " +
                                           (home_ / claudeCodePath).string() +
                                           ". Remove its Quendra connection manually.");
        }
        EXPECT_EQ(readFile(outside), files[2].first);
        EXPECT_TRUE(test::backupsOf(outside).empty());
    }
    // Files before it were cleaned (once), files after it not visited.
    EXPECT_EQ(readFile(home_ / codexPath), files[0].second);
    // The TOML file comes first: it was cleaned in the first iteration and found clean in the
    // second, so there is a single backup.
    EXPECT_EQ(test::backupsOf(home_ / codexPath).size(), 1U);
    // The YAML file comes after .claude.json, so the refusal kept it from being read or rewritten.
    EXPECT_EQ(readFile(home_ / hermesPath), files[3].first);
    EXPECT_TRUE(test::backupsOf(home_ / hermesPath).empty());
}

// Invalid UTF-8, a BEGIN without an END, a non-object mcpServers and truncated JSON each stop the
// run. The JSON decoding error passes through as json::DecodingError, not as a ClientError.
TEST_F(AgentCleanupTest, RefusedFilesStayAsTheyWere) {
    enum class Error { client, json };
    const struct {
        std::string path;
        std::string bytes;
        Error kind;
        std::string message;
    } cases[] = {
        {codexPath, "a = \"\xff\"\n# BEGIN Quendra " + id + "\n", Error::client,
         "Invalid agent text file"},
        {hermesPath, "mcp_servers:\n  q: \"\xc3\"\n", Error::client, "Invalid Hermes text file"},
        {codexPath, "# BEGIN Quendra " + id + "\n", Error::client,
         "A Quendra config block is incomplete; agent settings were preserved"},
        {claudePath, R"({"mcpServers": null})", Error::client,
         "Agent mcpServers is not a JSON object"},
        {claudeCodePath, "{\"mcpServers\": ", Error::json, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const fs::path file = home_ / c.path;
        writeFile(file, c.bytes);
        try {
            clean();
            ADD_FAILURE() << "no refusal";
        } catch (const ClientError& error) {
            EXPECT_EQ(c.kind, Error::client);
            EXPECT_EQ(error.message(), c.message);
        } catch (const json::DecodingError&) {
            EXPECT_EQ(c.kind, Error::json);
        }
        EXPECT_EQ(readFile(file), c.bytes);
        EXPECT_TRUE(test::backupsOf(file).empty());
        // Removed so the next row meets only its own file and not a refusal left over from this
        // one.
        fs::remove(file);
    }

    // A file that cannot be read is the platform's error.
    fs::create_directories(home_ / claudeCodePath);
    // A directory where the file should be gives a std::filesystem error that reaches the caller
    // unwrapped.
    EXPECT_THROW(clean(), fs::filesystem_error);
}

} // namespace
} // namespace quendra
