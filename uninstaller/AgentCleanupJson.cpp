#include "core/ClientError.h"
#include "uninstaller/AgentCleanup.h"

namespace quendra {

std::optional<std::string> AgentCleanup::json(std::string_view bytes, std::string_view bridge) {
    // Every value but our entries goes back as the agent wrote it, numbers
    // included.
    quendra::json::Value root = quendra::json::parseKeepingNumbers(bytes);
    if (!root.is_object()) {
        throw ClientError("Agent configuration must be a JSON object");
    }
    if (!root.contains("mcpServers")) {
        return std::nullopt;
    }
    const quendra::json::Value& servers = root.at("mcpServers");
    if (!servers.is_object()) {
        throw ClientError("Agent mcpServers is not a JSON object");
    }
    // Only the top-level table: the client adds its entries there, and a
    // server of a project section is the user's own doing.
    quendra::json::Value kept = quendra::json::Value::object();
    for (const auto& [name, value] : servers.items()) {
        if (!owned(value, bridge)) {
            kept[name] = value;
        }
    }
    if (kept.size() == servers.size()) {
        return std::nullopt;
    }
    root["mcpServers"] = std::move(kept);
    return quendra::json::prettySorted(root);
}

} // namespace quendra
