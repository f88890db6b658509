/*
 * Runs configure() end to end against a private temporary home, with HOME and TMPDIR pointed into
 * a fresh temporary folder for each test. Each test writes agent files or executable tools there,
 * runs one agent, and checks the returned message or ClientError, the exact bytes left on disk,
 * file modes and the backup copies beside each file. File-editing agents are also checked for
 * whether Python's json and tomllib can read the result, and for a backup only when an existing
 * file changes. Tool-driven agents are checked for tool search order, the recorded arguments, and
 * a backup taken before the tool rewrites its file. Every refusal must leave files untouched and
 * make no backup.
 */
#include "core/AgentConfiguration.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/AgentToolStandIn.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// A canonical profile id. Entry names take its first eight characters, so this id gives
// quendra_3f2a9c1e.
const std::string id = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";
const std::string entry = "quendra_3f2a9c1e";
const std::string notEnrolled = "Connect and verify the server first";
const std::string codexDone = "Configured ChatGPT Desktop / Codex. Restart the app to load "
                              "Quendra. Existing settings were preserved and backed up.";
const std::string claudeDone = "Configured Claude Desktop. Quit and reopen Claude to load "
                               "Quendra. Existing settings were preserved and backed up.";
const std::string claudeCodeDone = "Configured Claude Code. Start a new session to load Quendra.";
const std::string hermesDone =
    "Configured Hermes MCP tools. Restart Hermes to load Quendra. The prior config was backed up.";
const std::string claudeCodeMissing =
    "Claude Code CLI was not found. Use Other MCP agent to copy the connection configuration.";
const std::string hermesMissing =
    "Hermes CLI was not found. Use Other MCP agent to copy the connection configuration.";

// Binary mode returns the bytes unchanged, with no newline translation.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent folders are created first. The mode is set after writing, so the process umask does not
// decide it. The ofstream temporary is closed at the end of its statement, before chmod runs.
void writeFile(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
}

// The backups made beside a file.
std::vector<fs::path> backupsOf(const fs::path& file) {
    std::vector<fs::path> found;
    // A missing folder yields no backups, instead of letting directory_iterator throw.
    if (!fs::is_directory(file.parent_path())) {
        return found;
    }
    // Backups sit in the same folder, named after the file plus this prefix. rfind at position 0
    // is a prefix test, so config.toml.quendra-backup-X matches and config.toml.bak does not.
    const std::string prefix = file.filename().string() + ".quendra-backup-";
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

// Reads an agent file with a real reader of its format and checks that the
// entry equals `expected`; returns the reader's verdict and its output.
testing::AssertionResult readsAs(const fs::path& file, const char* format,
                                 const json::Value& expected) {
    // Loads the file as TOML or JSON and picks the entry under mcp_servers or mcpServers. It exits
    // 3 when the entry differs from the expected JSON, while a parse error or missing key ends in
    // a Python exception with status 1.
    static const char* script = R"(
import json, sys, tomllib
path, fmt, name, expected = sys.argv[1:]
with open(path, 'rb') as f:
    doc = tomllib.load(f) if fmt == 'toml' else json.load(f)
entry = doc['mcp_servers' if fmt == 'toml' else 'mcpServers'][name]
sys.stdout.write(json.dumps(entry, sort_keys=True))
sys.exit(0 if entry == json.loads(expected) else 3)
)";
    // The path, entry name and expected value are passed as argv, not pasted into the script, so
    // quotes or backslashes in the bridge path cannot change the Python code.
    const CommandResult result = command("/usr/bin/python3", {"-c", script, file.string(), format,
                                                              entry, json::compactPlain(expected)});
    if (result.code == 0) {
        return testing::AssertionSuccess();
    }
    // Both streams are attached, so a failure shows the parsed entry or the Python traceback.
    return testing::AssertionFailure()
           << "status " << result.code << ": " << result.output << result.error;
}

// Members are initialized in declaration order. home_ and the two ScopedEnv members are built from
// folder_, so folder_ must stay first. HOME and TMPDIR point into it for the whole test.
class AgentConfigurationTest : public ::testing::Test {
protected:
    // Every test starts with an enrolled profile and two system tool folders inside the temporary
    // folder, so tests can put tools at system places without touching the real machine folders.
    void SetUp() override {
        fs::create_directories(home_);
        fs::create_directories(folder_.path() / "tmp");
        profile_.enrolled = true;
        tools_.systemFolders = {folder_.path() / "homebrew", folder_.path() / "local"};
    }

    // The store is rebuilt on every call from home_. A test that reassigns home_ therefore moves
    // the store, the bridge path and the configure() target together.
    [[nodiscard]] ClientStore store() const {
        return ClientStore(home_ / "Library/Application Support/Quendra Client");
    }
    [[nodiscard]] std::string bridge() const { return store().bridge().string(); }

    // home_ is passed explicitly. Reassigning it does not change the HOME variable, which was set
    // when the fixture was built.
    std::string run(Agent agent) { return configure(agent, profile_, store(), home_, tools_); }

    // The ClientError text of a refused run, or "" when it succeeded.
    std::string refusal(Agent agent) {
        // Only ClientError is caught here. Filesystem and JSON errors escape to the caller, which
        // is why those cases use EXPECT_THROW on run() instead.
        try {
            run(agent);
        } catch (const ClientError& error) {
            return error.message();
        }
        return "";
    }

    // A stand-in for an agent's tool that records its arguments and, when
    // `rewrites` is given, overwrites that file as the real tool rewrites its
    // configuration.
    void installTool(const fs::path& place, int status = 0, const std::string& error = "",
                     const fs::path& rewrites = {}) {
        // With no rewrite path the tool stores nothing, so only its exit status, error text and
        // recorded arguments are observable.
        test::installAgentTool(place, {.argsFile = argsFile(),
                                       .status = status,
                                       .error = error,
                                       .config = rewrites,
                                       .store = rewrites.empty() ? test::ToolStore::nothing
                                                                 : test::ToolStore::overwrite});
    }
    [[nodiscard]] fs::path argsFile() const { return folder_.path() / "args"; }

    test::TemporaryFolder folder_;
    fs::path home_ = folder_.path() / "home";
    ScopedEnv homeVariable_{"HOME", home_.c_str()};
    ScopedEnv temporaryVariable_{"TMPDIR", (folder_.path() / "tmp").c_str()};
    ConnectionProfile profile_ = samples::profile(id);
    AgentTools tools_;
};

TEST_F(AgentConfigurationTest, EveryAgentNeedsAnEnrolledProfile) {
    installTool(home_ / ".local/bin/claude");
    installTool(home_ / ".local/bin/hermes");
    const fs::path codex = home_ / ".codex/config.toml";
    writeFile(codex, "a = 1\n");
    // Both an unknown enrollment (an empty optional) and an explicit false are refused, for every
    // agent.
    for (const std::optional<bool> enrolled : {std::optional<bool>(), std::optional<bool>(false)}) {
        profile_.enrolled = enrolled;
        for (const Agent agent : Agent::allCases) {
            SCOPED_TRACE(std::string(agent.rawValue()));
            EXPECT_EQ(refusal(agent), notEnrolled);
        }
    }
    // After all refusals: no tool ran (no args file), no store folder was made under Library, and
    // the existing TOML file is byte-identical with no backup.
    EXPECT_FALSE(fs::exists(argsFile()));
    EXPECT_FALSE(fs::exists(home_ / "Library"));
    EXPECT_EQ(readAll(codex), "a = 1\n");
    EXPECT_TRUE(backupsOf(codex).empty());
}

TEST_F(AgentConfigurationTest, AProfileThatFailsValidationShapesNoEntry) {
    // The id would otherwise end up in a table name and in a tool's key path.
    profile_.id = "3f2a9c1e]\n[x";
    for (const Agent agent : Agent::allCases) {
        SCOPED_TRACE(std::string(agent.rawValue()));
        EXPECT_EQ(refusal(agent), "Invalid Quendra connection profile");
    }
    // An empty home shows that validation fails before any folder or file is created, for any
    // agent.
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(AgentConfigurationTest, McpConfigurationNamesTheStoresBridge) {
    // The expected text has command before args, the definition's own member order, and the bridge
    // path unescaped.
    EXPECT_EQ(json::compactPlain(mcpConfiguration(profile_, store())),
              "{\"command\":\"" + bridge() + "\",\"args\":[\"--profile\",\"" + id + "\"]}");
}

TEST_F(AgentConfigurationTest, CodexFileIsCreatedPrivateWithoutBackup) {
    const fs::path file = home_ / ".codex/config.toml";
    EXPECT_EQ(run(Agent::codex), codexDone);
    // A first run writes a leading line feed, then the marked block holding command, args and two
    // timeouts.
    EXPECT_EQ(readAll(file), "\n# BEGIN Quendra " + id + "\n[mcp_servers." + entry +
                                 "]\ncommand = \"" + bridge() + "\"\nargs = [\"--profile\", \"" +
                                 id +
                                 "\"]\nstartup_timeout_sec = 60\ntool_timeout_sec = 120\n"
                                 "# END Quendra " +
                                 id + "\n");
    // The new file is private (0600) and so is its folder (0700). No backup is made, because no
    // file existed before.
    EXPECT_EQ(test::modeOf(file), 0600U);
    EXPECT_EQ(test::modeOf(file.parent_path()), 0700U);
    EXPECT_TRUE(backupsOf(file).empty());
}

TEST_F(AgentConfigurationTest, CodexRerunReplacesItsBlockAndBacksUpEachChange) {
    const fs::path file = home_ / ".codex/config.toml";
    // Another profile's marked block must survive, so the replaced block is found by this
    // profile's id, not by the marker text alone.
    const std::string foreign = "# BEGIN Quendra 8d0c7b6a-1111-4222-8333-444455556666\n"
                                "[mcp_servers.quendra_8d0c7b6a]\ncommand = \"/x\"\n"
                                "# END Quendra 8d0c7b6a-1111-4222-8333-444455556666\n";
    const std::string original =
        "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"\n" + foreign;
    writeFile(file, original);
    EXPECT_EQ(run(Agent::codex), codexDone);
    const std::string once = readAll(file);
    EXPECT_EQ(run(Agent::codex), codexDone);
    const std::string twice = readAll(file);

    // rfind(original, 0) == 0 checks that both runs kept the original text as an untouched prefix
    // and only added after it.
    EXPECT_EQ(once.rfind(original, 0), 0U);
    EXPECT_EQ(twice.rfind(original, 0), 0U);
    // Exactly one table header after each run proves the second run replaced its block instead of
    // appending a second one.
    for (const std::string& text : {once, twice}) {
        std::size_t count = 0;
        for (auto at = text.find("[mcp_servers." + entry + "]"); at != std::string::npos;
             at = text.find("[mcp_servers." + entry + "]", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1U);
    }
    // Each run that changes an existing file makes one backup: one holds original and one holds
    // once. Both lists are sorted, because backup names are UUIDs and give no order.
    auto backups = backupsOf(file);
    ASSERT_EQ(backups.size(), 2U);
    std::vector<std::string> held{readAll(backups[0]), readAll(backups[1])};
    std::sort(held.begin(), held.end());
    std::vector<std::string> expected{original, once};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
}

TEST_F(AgentConfigurationTest, CodexRefusalsLeaveTheFileAndMakeNoBackup) {
    const fs::path file = home_ / ".codex/config.toml";
    // A bare table with the entry's name, and one with only a begin marker, both count as
    // hand-written and are refused.
    const std::string unmanaged[] = {
        "[mcp_servers." + entry + "]\ncommand = \"x\"\n",
        "# BEGIN Quendra " + id + "\n[mcp_servers." + entry + "]\ncommand = \"x\"\n",
    };
    for (const auto& text : unmanaged) {
        SCOPED_TRACE(text);
        writeFile(file, text);
        EXPECT_EQ(refusal(Agent::codex), "An unmanaged MCP configuration already uses this name");
        EXPECT_EQ(readAll(file), text);
    }
    // The 0xff byte is not valid UTF-8. This case expects a filesystem_error, not a ClientError,
    // and still no change to the file.
    const std::string invalid = "a = \"\xff\"\n";
    writeFile(file, invalid);
    EXPECT_THROW(run(Agent::codex), fs::filesystem_error);
    EXPECT_EQ(readAll(file), invalid);
    // The loop reused one file, so an empty list shows that none of the three refused runs made a
    // backup.
    EXPECT_TRUE(backupsOf(file).empty());
}

TEST_F(AgentConfigurationTest, ClaudeDesktopKeepsOtherSettingsAndBacksUp) {
    const fs::path file = home_ / "Library/Application Support/Claude/claude_desktop_config.json";
    // With no prior file, the first run creates it and makes no backup.
    EXPECT_EQ(run(Agent::claude), claudeDone);
    EXPECT_TRUE(backupsOf(file).empty());
    EXPECT_EQ(test::modeOf(file), 0600U);
    EXPECT_EQ(test::modeOf(file.parent_path()), 0700U);

    // The input writes slashes escaped as backslash-slash. The output must read them as plain
    // slashes and write them back unescaped, which the find below checks.
    const std::string original =
        R"({"globalShortcut":"Ctrl+Space","mcpServers":{"files":{"command":"\/usr\/bin\/fs","args":[]}}})";
    writeFile(file, original);
    EXPECT_EQ(run(Agent::claude), claudeDone);
    // The second run changes an existing file, so exactly one backup holds the original bytes.
    ASSERT_EQ(backupsOf(file).size(), 1U);
    EXPECT_EQ(readAll(backupsOf(file)[0]), original);
    const json::Value written = json::parse(readAll(file));
    EXPECT_EQ(written["globalShortcut"], "Ctrl+Space");
    EXPECT_EQ(json::compactPlain(written["mcpServers"]["files"]),
              R"({"args":[],"command":"/usr/bin/fs"})");
    EXPECT_EQ(readAll(file).find("\\/"), std::string::npos);
    EXPECT_TRUE(readsAs(file, "json", mcpConfiguration(profile_, store())));
}

TEST_F(AgentConfigurationTest, ClaudeDesktopRefusalsLeaveTheFileAndMakeNoBackup) {
    const fs::path file = home_ / "Library/Application Support/Claude/claude_desktop_config.json";
    const std::pair<std::string, std::string> cases[] = {
        {"[1, 2]", "Claude configuration is not a JSON object"},
        {R"({"mcpServers": []})",
         "Claude mcpServers must be a JSON object; existing settings were left untouched"},
        {R"({"mcpServers": {")" + entry + R"(": {"command": "/opt/other"}}})",
         "An existing Claude server uses this name"},
        // Does not parse: passed on as the JSON error, not a ClientError.
        {"42", ""},
        {"{\"a\": ", ""},
    };
    // Whatever kind of failure occurs, the file keeps its text. The same file is reused, so a
    // backup from any case would show up in the final check.
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        writeFile(file, text);
        if (message.empty()) {
            EXPECT_THROW(run(Agent::claude), json::DecodingError);
        } else {
            EXPECT_EQ(refusal(Agent::claude), message);
        }
        EXPECT_EQ(readAll(file), text);
    }
    EXPECT_TRUE(backupsOf(file).empty());
}

TEST_F(AgentConfigurationTest, FilesAreReadableByRealParsersWithAwkwardBridgePaths) {
    // Quotes, a backslash, a DEL and non-ASCII text all reach the two files.
    home_ = folder_.path() / "h\"o\\m\x7f"
                             "e é";
    // HOME still names the first home folder. Only home_, and the store built from it, move to the
    // awkward path.
    fs::create_directories(home_);
    ASSERT_EQ(run(Agent::codex), codexDone);
    ASSERT_EQ(run(Agent::claude), claudeDone);
    // The TOML entry carries the two timeout keys beside the shared definition, so the expected
    // value adds them. The JSON entry is the bare definition.
    json::Value codexEntry = mcpConfiguration(profile_, store());
    codexEntry["startup_timeout_sec"] = 60;
    codexEntry["tool_timeout_sec"] = 120;
    EXPECT_TRUE(readsAs(home_ / ".codex/config.toml", "toml", codexEntry));
    EXPECT_TRUE(readsAs(home_ / "Library/Application Support/Claude/claude_desktop_config.json",
                        "json", mcpConfiguration(profile_, store())));
}

TEST_F(AgentConfigurationTest, ToolsRunWithTheirArgumentsAfterTheBackup) {
    struct Case {
        Agent agent;
        fs::path tool;
        fs::path config;
        std::string done;
        std::vector<std::string> arguments;
    };
    // Compact, in the definition's own member order, "/" plain.
    const std::string definition =
        "{\"command\":\"" + bridge() + "\",\"args\":[\"--profile\",\"" + id + "\"]}";
    // One tool gets the bridge and profile as separate arguments after "--". The other gets the
    // whole definition as a single compact JSON string under a dotted key.
    const std::vector<std::string> claudeArgs{"mcp",  "add", "--transport", "stdio",  "--scope",
                                              "user", entry, "--",          bridge(), "--profile",
                                              id};
    const std::vector<std::string> hermesArgs{"config", "set", "mcp_servers." + entry, definition};
    const fs::path claudeJson = home_ / ".claude.json";
    const fs::path hermesYaml = home_ / ".hermes/config.yaml";
    // Each case puts the tool at one searched place: user folders under home, then the two system
    // folders set in SetUp.
    const Case cases[] = {
        {Agent::claudeCode, home_ / ".local/bin/claude", claudeJson, claudeCodeDone, claudeArgs},
        {Agent::claudeCode, folder_.path() / "homebrew/claude", claudeJson, claudeCodeDone,
         claudeArgs},
        {Agent::claudeCode, folder_.path() / "local/claude", claudeJson, claudeCodeDone,
         claudeArgs},
        {Agent::hermes, home_ / ".local/bin/hermes", hermesYaml, hermesDone, hermesArgs},
        {Agent::hermes, home_ / ".hermes/bin/hermes", hermesYaml, hermesDone, hermesArgs},
        {Agent::hermes, folder_.path() / "homebrew/hermes", hermesYaml, hermesDone, hermesArgs},
        {Agent::hermes, folder_.path() / "local/hermes", hermesYaml, hermesDone, hermesArgs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool.string());
        installTool(c.tool, 0, "", c.config);
        // The config exists beforehand, so a backup is expected. The tool overwrites it with
        // "rewritten", and the backup still holding "before" proves the backup ran before the
        // tool.
        writeFile(c.config, "before");
        EXPECT_EQ(run(c.agent), c.done);
        std::string expected;
        for (const auto& a : c.arguments) {
            expected += a + "\n";
        }
        // The tool records one argument per line, each followed by a line feed.
        EXPECT_EQ(readAll(argsFile()), expected);
        EXPECT_EQ(readAll(c.config), "rewritten\n");
        const auto backups = backupsOf(c.config);
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(readAll(backups[0]), "before");
        // Removing the backup, the tool and the args file resets the state, so the next case's
        // counts and recorded arguments start fresh.
        fs::remove(backups[0]);
        fs::remove(c.tool);
        fs::remove(argsFile());
    }
}

TEST_F(AgentConfigurationTest, TheFirstUsableToolPlaceWins) {
    // Not executable, or a folder: passed over for the next place.
    writeFile(home_ / ".local/bin/claude", "#!/bin/sh\nexit 9\n", 0644);
    // A folder named like the tool, in the first system folder, is also passed over.
    fs::create_directories(folder_.path() / "homebrew/claude");
    installTool(folder_.path() / "local/claude");
    EXPECT_EQ(run(Agent::claudeCode), claudeCodeDone);

    // The first usable place wins even when a later tool would fail: the tool at the second place
    // exits 5 with an error, yet the run succeeds.
    installTool(home_ / ".local/bin/hermes", 0);
    installTool(home_ / ".hermes/bin/hermes", 5, "wrong tool");
    EXPECT_EQ(run(Agent::hermes), hermesDone);
}

TEST_F(AgentConfigurationTest, MissingToolsAreReportedBeforeAnyBackup) {
    writeFile(home_ / ".claude.json", "{}");
    writeFile(home_ / ".hermes/config.yaml", "a: 1\n");
    // A tool at a place that is not searched does not count.
    installTool(home_ / "bin/claude");
    installTool(home_ / ".hermes/hermes");
    // Both agents refuse while their config files exist.
    EXPECT_EQ(refusal(Agent::claudeCode), claudeCodeMissing);
    EXPECT_EQ(refusal(Agent::hermes), hermesMissing);
    // No backup shows that the tool search runs before the backup step.
    EXPECT_TRUE(backupsOf(home_ / ".claude.json").empty());
    EXPECT_TRUE(backupsOf(home_ / ".hermes/config.yaml").empty());
}

TEST_F(AgentConfigurationTest, AFailingToolIsReportedWithItsWholeErrorOutput) {
    installTool(home_ / ".local/bin/claude", 1, "line one\n  line two\n");
    installTool(home_ / ".local/bin/hermes", 2, "bad key\n");
    // The tool's error output is appended verbatim, keeping inner line breaks, indentation and the
    // trailing line feed.
    EXPECT_EQ(refusal(Agent::claudeCode),
              "Claude Code could not add Quendra: line one\n  line two\n");
    EXPECT_EQ(refusal(Agent::hermes), "Hermes could not save the MCP connection: bad key\n");
    // No file to back up: nothing is copied, and the failure is the tool's.
    EXPECT_TRUE(backupsOf(home_ / ".claude.json").empty());
}

TEST_F(AgentConfigurationTest, AToolPastItsTimeLimitGivesTheSharedTimeOutText) {
    writeFile(home_ / ".local/bin/hermes", "#!/bin/sh\nexec sleep 30\n", 0755);
    // The limit is set far below the script's 30-second sleep, so the run must end on the time
    // limit.
    tools_.timeout = 0.3;
    EXPECT_EQ(refusal(Agent::hermes), connectionTimedOut);
}

TEST_F(AgentConfigurationTest, OtherAgentGetsTheSnippetAndNothingIsWritten) {
    const std::string snippet = run(Agent::other);
    // The snippet is pretty-printed with a two-space indent and sorted keys, so args comes before
    // command.
    EXPECT_EQ(snippet, "{\n  \"mcpServers\": {\n    \"" + entry +
                           "\": {\n      \"args\": [\n        \"--profile\",\n        \"" + id +
                           "\"\n      ],\n      \"command\": \"" + bridge() + "\"\n    }\n  }\n}");
    // An empty home shows that this agent writes nothing at all.
    EXPECT_TRUE(fs::is_empty(home_));
}

} // namespace
} // namespace quendra
