/*
 * Builds the text forms that agents receive: the entry name, the server definition, the Codex and
 * Claude Desktop files with this profile's entry in place, and the snippet for other agents. The
 * Codex form works on raw text between marker comments; the Claude forms work on parsed JSON.
 */
#include "core/AgentEntry.h"

#include "core/ClientError.h"

namespace quendra {

std::string agentEntryName(std::string_view profileId) {
    // substr clamps its count, so an id shorter than eight characters is used whole.
    return "quendra_" + std::string(profileId.substr(0, 8));
}

std::string jsonString(std::string_view text) {
    return json::quoted(text);
}

json::Value serverDefinition(std::string_view bridgePath, std::string_view profileId) {
    json::Value definition = json::Value::object();
    definition["command"] = std::string(bridgePath);
    definition["args"] = json::Value::array({"--profile", std::string(profileId)});
    return definition;
}

std::string codexConfiguration(std::string_view current, std::string_view profileId,
                               std::string_view bridgePath) {
    // The markers carry the full id, while the table header carries only its first eight
    // characters.
    const std::string begin = "# BEGIN Quendra " + std::string(profileId);
    const std::string end = "# END Quendra " + std::string(profileId);
    const std::string header = "[mcp_servers." + agentEntryName(profileId) + "]";

    std::string text(current);
    if (const auto first = text.find(begin); first != std::string::npos) {
        // The end marker is searched for from the begin marker onwards, so an end marker earlier
        // in the file is never taken.
        if (const auto last = text.find(end, first); last != std::string::npos) {
            // The line breaks around the block stay where they were.
            text.erase(first, last + end.size() - first);
        }
    }
    // Whatever still names the table is not ours to replace: a hand-written
    // table, or a block that lost its end marker and so has no known extent.
    if (text.find(header) != std::string::npos) {
        throw ClientError("An unmanaged MCP configuration already uses this name");
    }
    // The new block always goes at the end, after a line break, whether or not the text already
    // ended with one.
    text += '\n';
    text += begin + '\n';
    text += header + '\n';
    text += "command = " + jsonString(bridgePath) + '\n';
    text += "args = [\"--profile\", " + jsonString(profileId) + "]\n";
    text += "startup_timeout_sec = 60\n";
    text += "tool_timeout_sec = 120\n";
    text += end + '\n';
    return text;
}

std::string claudeDesktopConfiguration(const std::optional<std::string>& current,
                                       std::string_view entryName, const json::Value& definition,
                                       std::string_view bridgePath) {
    // The file is Claude's: its numbers go back as Claude wrote them.
    json::Value root = current ? json::parseKeepingNumbers(*current) : json::Value::object();
    // A file holding an array, a string or any other non-object value is refused before any
    // change.
    if (!root.is_object()) {
        throw ClientError("Claude configuration is not a JSON object");
    }
    json::Value servers = json::Value::object();
    if (const auto found = root.find("mcpServers"); found != root.end()) {
        if (!found->is_object()) {
            throw ClientError(
                "Claude mcpServers must be a JSON object; existing settings were left untouched");
        }
        servers = *found;
    }
    const std::string name(entryName);
    if (const auto existing = servers.find(name); existing != servers.end()) {
        // The entry counts as ours only when it is an object whose "command" is a string equal to
        // this bridge path. Anything else under that name belongs to someone else.
        const bool ours = existing->is_object() && existing->contains("command") &&
                          existing->at("command").is_string() &&
                          existing->at("command").get_ref<const std::string&>() == bridgePath;
        if (!ours) {
            throw ClientError("An existing Claude server uses this name");
        }
    }
    // The entry is set to the definition as a whole; other servers and other root members stay as
    // they were.
    servers[name] = definition;
    root["mcpServers"] = std::move(servers);
    return json::prettySorted(root);
}

std::string otherAgentSnippet(std::string_view entryName, const json::Value& definition) {
    json::Value servers = json::Value::object();
    servers[std::string(entryName)] = definition;
    json::Value snippet = json::Value::object();
    snippet["mcpServers"] = std::move(servers);
    return json::prettySorted(snippet);
}

} // namespace quendra
