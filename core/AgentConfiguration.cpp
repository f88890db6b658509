/*
 * Writes an agent's setup for an enrolled profile. configure checks enrolment, validates the
 * profile and derives the entry name, server definition and bridge path. It then hands off to one
 * writer per agent kind. Codex and Claude Desktop are changed by rewriting their files after a
 * backup. Claude Code and Hermes are changed by running their own command-line tool, looked for in
 * the user's folders and then the system folders, after the file that tool rewrites has been
 * backed up. For other agents only a snippet is returned.
 */
#include "core/AgentConfiguration.h"

#include "core/AgentEntry.h"
#include "core/Backup.h"
#include "core/ClientError.h"
#include "core/Command.h"
#include "core/FileHelpers.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"

#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// The file's bytes, or nothing when there is no file (a dangling link
// included).
std::optional<std::string> readIfPresent(const fs::path& file) {
    std::error_code error;
    // fs::exists follows links, so a dangling link reads as absent. Any other failure to check,
    // such as a folder that cannot be searched, throws.
    const bool present = fs::exists(file, error);
    if (error) {
        throwFileError("Could not read", file, error.value());
    }
    if (!present) {
        return std::nullopt;
    }
    return readFile(file);
}

// The first candidate that can be started; a folder is passed over even
// when its search bit is set.
std::optional<fs::path> findTool(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        struct stat st {};
        // stat also follows links. A folder is skipped because access with X_OK succeeds for a
        // searchable one.
        if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> toolCandidates(std::vector<fs::path> ownPlaces, const AgentTools& tools,
                                     const char* name) {
    for (const auto& folder : tools.systemFolders) {
        // The user's own places come first. With the default folders, Claude Code is looked for at
        // ~/.local/bin/claude, then /opt/homebrew/bin/claude, then /usr/local/bin/claude.
        ownPlaces.push_back(folder / name);
    }
    return ownPlaces;
}

CommandOptions toolOptions(const AgentTools& tools) {
    CommandOptions options;
    // Only the timeout is taken from the tools; every other option keeps its default.
    options.timeout = tools.timeout;
    return options;
}

std::string configureCodex(const ConnectionProfile& profile, const std::string& bridge,
                           const fs::path& home) {
    const fs::path file = home / ".codex/config.toml";
    // A missing file is treated as empty, so the result is just the new block.
    const std::string current = readIfPresent(file).value_or("");
    // Checked before anything is written, so a file that is not UTF-8 text is left as it was.
    if (!unicode::isValidUtf8(current)) {
        throw FileError("Could not read", file,
                        std::make_error_code(std::errc::illegal_byte_sequence),
                        "Not valid UTF-8 text");
    }
    const std::string updated = codexConfiguration(current, profile.id, bridge);
    // The backup is taken before the write, so the copy holds the file's contents from before this
    // change.
    backup(file);
    privateWrite(updated, file);
    return "Configured ChatGPT Desktop / Codex. Restart the app to load Quendra. Existing "
           "settings were preserved and backed up.";
}

std::string configureClaudeDesktop(const std::string& name, const json::Value& definition,
                                   const std::string& bridge, const fs::path& home) {
    const fs::path file = home / "Library/Application Support/Claude/claude_desktop_config.json";
    // The optional is passed through, so an absent file starts from an empty object instead of
    // failing to parse.
    const std::string updated =
        claudeDesktopConfiguration(readIfPresent(file), name, definition, bridge);
    backup(file);
    privateWrite(updated, file);
    return "Configured Claude Desktop. Quit and reopen Claude to load Quendra. Existing settings "
           "were preserved and backed up.";
}

std::string configureClaudeCode(const ConnectionProfile& profile, const std::string& name,
                                const std::string& bridge, const fs::path& home,
                                const AgentTools& tools) {
    const auto tool = findTool(toolCandidates({home / ".local/bin/claude"}, tools, "claude"));
    if (!tool) {
        throw ClientError("Claude Code CLI was not found. Use Other MCP agent to copy the "
                          "connection configuration.");
    }
    // The tool rewrites this file itself; keep what it held before.
    backup(home / ".claude.json");
    // Adds a user-scoped stdio server. Everything after "--" is the command the agent will start:
    // the bridge, then "--profile" and the id.
    const CommandResult result = command(*tool,
                                         {"mcp", "add", "--transport", "stdio", "--scope", "user",
                                          name, "--", bridge, "--profile", profile.id},
                                         toolOptions(tools));
    if (result.code != 0) {
        throw ClientError("Claude Code could not add Quendra: " + result.error);
    }
    return "Configured Claude Code. Start a new session to load Quendra.";
}

std::string configureHermes(const std::string& name, const json::Value& definition,
                            const fs::path& home, const AgentTools& tools) {
    const auto tool = findTool(
        toolCandidates({home / ".local/bin/hermes", home / ".hermes/bin/hermes"}, tools, "hermes"));
    if (!tool) {
        throw ClientError(
            "Hermes CLI was not found. Use Other MCP agent to copy the connection configuration.");
    }
    backup(home / ".hermes/config.yaml");
    // The key path is mcp_servers.<entry name>, and the value is the whole definition as one
    // argument of compact JSON.
    const CommandResult result =
        command(*tool, {"config", "set", "mcp_servers." + name, json::compactPlain(definition)},
                toolOptions(tools));
    if (result.code != 0) {
        throw ClientError("Hermes could not save the MCP connection: " + result.error);
    }
    return "Configured Hermes MCP tools. Restart Hermes to load Quendra. The prior config was "
           "backed up.";
}

} // namespace

json::Value mcpConfiguration(const ConnectionProfile& profile, const ClientStore& store) {
    return serverDefinition(store.bridge().string(), profile.id);
}

std::string configure(Agent agent, const ConnectionProfile& profile, const ClientStore& store,
                      const fs::path& home, const AgentTools& tools) {
    // Checked before validation and before any lookup, so an unenrolled profile leaves every file
    // alone.
    if (!profile.isEnrolled()) {
        throw ClientError("Connect and verify the server first");
    }
    // The id goes into a TOML table name, markers and a tool's key path;
    // only a valid profile may shape them.
    profile.validate();
    const std::string name = agentEntryName(profile.id);
    const json::Value definition = mcpConfiguration(profile, store);
    const std::string bridge = store.bridge().string();
    switch (agent.value()) {
    case Agent::codex:
        return configureCodex(profile, bridge, home);
    case Agent::claude:
        return configureClaudeDesktop(name, definition, bridge, home);
    case Agent::claudeCode:
        return configureClaudeCode(profile, name, bridge, home, tools);
    case Agent::hermes:
        return configureHermes(name, definition, home, tools);
    case Agent::other:
        return otherAgentSnippet(name, definition);
    }
    // Reached only for a value outside the enum.
    throw std::logic_error("unknown agent kind");
}

} // namespace quendra
