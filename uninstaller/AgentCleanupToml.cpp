#include "core/AgentEntry.h"
#include "core/ClientError.h"
#include "core/Uuid.h"
#include "uninstaller/AgentCleanup.h"
#include "uninstaller/AgentFileText.h"

#include <span>

namespace quendra {
namespace {

constexpr std::string_view beginPrefix = "# BEGIN Quendra ";
constexpr std::string_view endPrefix = "# END Quendra ";

// A marked block is ours only in exactly the form the client writes: its one
// table named after the profile, started as the bridge for that profile. A
// block the user has reshaped (a second table, another quoting) stays.
bool ownedBlock(std::span<const std::string_view> inside, std::string_view id,
                std::string_view bridge) {
    std::vector<std::string_view> headers;
    std::optional<std::string> command;
    bool commandSeen = false;
    std::optional<std::vector<std::string>> args;
    bool argsSeen = false;
    for (const std::string_view line : inside) {
        if (agentfile::trimmed(line).starts_with('[')) {
            headers.push_back(line);
        }
        if (!commandSeen && line.starts_with("command = ")) {
            commandSeen = true;
            command = AgentCleanup::decodedString(line.substr(10));
        }
        if (!argsSeen && line.starts_with("args = ")) {
            argsSeen = true;
            args = agentfile::stringArray(line.substr(7));
        }
    }
    const std::string header = "[mcp_servers." + agentEntryName(id) + "]";
    return headers.size() == 1 && headers.front() == header && command == bridge &&
           args == std::vector<std::string>{"--profile", std::string(id)};
}

} // namespace

std::optional<std::string> AgentCleanup::toml(std::string_view text, std::string_view bridge) {
    const std::vector<std::string_view> lines = agentfile::splitLines(text);
    std::vector<std::string_view> kept;
    bool removed = false;
    std::size_t index = 0;
    while (index < lines.size()) {
        const std::string_view line = lines[index];
        if (!line.starts_with(beginPrefix)) {
            kept.push_back(line);
            ++index;
            continue;
        }
        const std::string_view id = line.substr(beginPrefix.size());
        std::size_t end = lines.size();
        if (isCanonicalUuid(id)) {
            const std::string endLine = std::string(endPrefix) + std::string(id);
            end = index + 1;
            while (end < lines.size() && lines[end] != endLine) {
                ++end;
            }
        }
        // Without both markers the block has no known extent; guessing one
        // could cut the user's own settings.
        if (end == lines.size()) {
            throw ClientError(
                "A Quendra config block is incomplete; agent settings were preserved");
        }
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(index);
        const auto last = lines.begin() + static_cast<std::ptrdiff_t>(end);
        if (ownedBlock(std::span(first + 1, last), id, bridge)) {
            removed = true;
        } else {
            // Kept whole and not looked into: marker lines inside a kept
            // block are the user's text, not blocks of their own.
            kept.insert(kept.end(), first, last + 1);
        }
        index = end + 1;
    }
    if (!removed) {
        return std::nullopt;
    }
    return agentfile::joinLines(kept);
}

} // namespace quendra
