// What the agent configuration writes, the cleanup removes: exactly that and
// nothing of the user's own.
#include "core/AgentConfiguration.h"
#include "core/ReadFile.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/AgentToolStandIn.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "uninstaller/AgentCleanup.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

const std::string id1 = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";
const std::string id2 = "8d0c7b6a-1111-4222-8333-444455556666";
const std::vector<std::string> allSteps{
    "Removed Quendra connection from .codex/config.toml",
    "Removed Quendra connection from Library/Application Support/Claude/claude_desktop_config.json",
    "Removed Quendra connection from .claude.json",
    "Removed Quendra connection from .hermes/config.yaml",
};

class AgentCleanupRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_);
        fs::create_directories(folder_.path() / "tmp");
        tools_.systemFolders = {folder_.path() / "no-tools"};
    }

    [[nodiscard]] ClientStore store() const {
        return ClientStore(home_ / "Library/Application Support/Quendra Client");
    }

    // Has the client set `agent` up for the profile, the tools storing their
    // entries as `store` says.
    void configureFor(Agent agent, const std::string& id,
                      test::ToolStore toolStore = test::ToolStore::nothing) {
        SCOPED_TRACE(std::string(agent.rawValue()) + " " + id);
        const fs::path config =
            home_ / (agent == Agent::claudeCode ? ".claude.json" : ".hermes/config.yaml");
        const char* name = agent == Agent::claudeCode ? "claude" : "hermes";
        test::installAgentTool(home_ / ".local/bin" / name, {.argsFile = folder_.path() / "args",
                                                             .status = 0,
                                                             .error = "",
                                                             .config = config,
                                                             .store = toolStore});
        ConnectionProfile profile = samples::profile(id);
        profile.enrolled = true;
        ASSERT_NO_THROW(configure(agent, profile, store(), home_, tools_));
    }

    void configureAll(const std::string& id, test::ToolStore hermesForm) {
        configureFor(Agent::codex, id);
        configureFor(Agent::claude, id);
        configureFor(Agent::claudeCode, id, test::ToolStore::claudeJson);
        configureFor(Agent::hermes, id, hermesForm);
    }

    [[nodiscard]] std::vector<fs::path> files() const {
        return {home_ / ".codex/config.toml",
                home_ / "Library/Application Support/Claude/claude_desktop_config.json",
                home_ / ".claude.json", home_ / ".hermes/config.yaml"};
    }

    std::vector<std::string> clean() { return AgentCleanup::clean(home_, store().root()); }

    test::TemporaryFolder folder_;
    fs::path home_ = folder_.path() / "home";
    ScopedEnv homeVariable_{"HOME", home_.c_str()};
    ScopedEnv temporaryVariable_{"TMPDIR", (folder_.path() / "tmp").c_str()};
    AgentTools tools_;
};

TEST_F(AgentCleanupRoundTripTest, EntriesOfTwoProfilesGoAndTheUsersSettingsStay) {
    // Each file holds the user's own servers, comments and blank lines, and
    // an entry for the bridge of another client store, which is not ours.
    const std::string otherStore = "/home/someone/Library/Application Support/Quendra "
                                   "Client/bin/QuendraBridge";
    const std::string other =
        R"({"command": ")" + otherStore +
        R"(", "args": ["--profile", "0f8fad5b-d9cb-469f-a165-70867728950e"]})";
    const std::string codex =
        "# my settings\nmodel = \"o3\"\n\n[mcp_servers.files]\ncommand = \"/usr/bin/fs\"\n\n"
        "# BEGIN Quendra 0f8fad5b-d9cb-469f-a165-70867728950e\n[mcp_servers.quendra_0f8fad5b]\n"
        "command = \"" +
        otherStore +
        "\"\nargs = [\"--profile\", \"0f8fad5b-d9cb-469f-a165-70867728950e\"]\n"
        "# END Quendra 0f8fad5b-d9cb-469f-a165-70867728950e\n";
    const std::string claude = json::prettySorted(json::parse(
        R"({"globalShortcut": "Ctrl+Space", "mcpServers": {"files": {"command": "/usr/bin/fs",
        "args": ["/srv"]}, "quendra_0f8fad5b": )" +
        other + "}}"));
    const json::Value claudeCode = json::parse(
        R"({"numStartups": 3, "mcpServers": {"files": {"type": "stdio", "command": "/usr/bin/fs"},
        "quendra_0f8fad5b": )" +
        other + R"(}, "projects": {"/work": {"mcpServers": {"quendra_3f2a9c1e": {"command": ")" +
        store().bridge().string() + R"(", "args": ["--profile", ")" + id1 + R"("]}}}}})");
    const std::string hermes = "# Hermes\nmodel: x\n\nmcp_servers:\n  # my tools\n  files:\n"
                               "    command: /usr/bin/fs\n    args: []\n  quendra_0f8fad5b: " +
                               other + "\n\n# display\ndisplay:\n  theme: dark\n";
    test::writeFile(files()[0], codex);
    test::writeFile(files()[1], claude);
    test::writeFile(files()[2], json::compactPlain(claudeCode));
    test::writeFile(files()[3], hermes);

    configureAll(id1, test::ToolStore::hermesBlock);
    configureAll(id2, test::ToolStore::hermesFlow);
    std::vector<std::string> configured;
    for (const auto& file : files()) {
        configured.push_back(readFile(file));
        ASSERT_NE(configured.back().find(id2), std::string::npos) << file;
    }

    EXPECT_EQ(clean(), allSteps);
    // The writer put a line feed before each block; those blank lines stay.
    EXPECT_EQ(readFile(files()[0]), codex + "\n\n");
    EXPECT_EQ(readFile(files()[1]), claude);
    EXPECT_EQ(readFile(files()[2]), json::prettySorted(claudeCode));
    EXPECT_EQ(readFile(files()[3]), hermes);
    for (std::size_t i = 0; i < files().size(); ++i) {
        SCOPED_TRACE(files()[i].string());
        const auto backups = test::backupsOf(files()[i]);
        EXPECT_EQ(std::count(backups.begin(), backups.end(), configured[i]), 1);
    }
    EXPECT_TRUE(clean().empty());
}

// Numbers beyond a double or a 64-bit integer, and spellings of their own,
// come back as the user wrote them from both the client and the cleanup.
TEST_F(AgentCleanupRoundTripTest, EveryOtherNumberKeepsItsText) {
    // Beyond what a double or a 64-bit integer holds, below the smallest
    // double, spelled in a way of their own, and (the last four) ordinary.
    std::string list;
    for (const char* number :
         {"123456789012345678901234567890", "18446744073709551616", "-18446744073709551617",
          "2.5e-400", "1E2", "-0", "1.10", "-0.0", "0", "-1", "3.5", "9223372036854775807"}) {
        list += (list.empty() ? "    " : ",\n    ") + std::string(number);
    }
    // In the writer's own layout, so that a file that lost nothing comes back
    // byte for byte.
    const auto layout = [&](const std::string& entry) {
        return "{\n  \"mcpServers\": {\n    \"files\": {\n      \"command\": \"/usr/bin/fs\",\n"
               "      \"timeout\": 1E2\n    }" +
               entry + "\n  },\n  \"numbers\": [\n" + list + "\n  ]\n}";
    };
    const std::string original = layout("");
    const std::string configured =
        layout(",\n    \"quendra_3f2a9c1e\": {\n      \"args\": [\n        \"--profile\",\n"
               "        \"" +
               id1 + "\"\n      ],\n      \"command\": " + json::quoted(store().bridge().string()) +
               "\n    }");
    test::writeFile(files()[1], original);
    configureFor(Agent::claude, id1);
    EXPECT_EQ(readFile(files()[1]), configured);

    test::writeFile(files()[2], configured);
    EXPECT_EQ(clean(), (std::vector{allSteps[1], allSteps[2]}));
    EXPECT_EQ(readFile(files()[1]), original);
    EXPECT_EQ(readFile(files()[2]), original);
}

TEST_F(AgentCleanupRoundTripTest, FilesTheClientCreatedAreLeftWithoutEntries) {
    configureAll(id1, test::ToolStore::hermesFlow);
    EXPECT_EQ(clean(), allSteps);
    EXPECT_EQ(readFile(files()[0]), "\n");
    EXPECT_EQ(readFile(files()[1]), "{\n  \"mcpServers\": {}\n}");
    EXPECT_EQ(readFile(files()[2]), "{\n  \"mcpServers\": {}\n}");
    // The entry ran to the end of the text and took the final line feed.
    EXPECT_EQ(readFile(files()[3]), "mcp_servers:");
}

} // namespace
} // namespace quendra
