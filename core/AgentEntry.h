#pragma once

#include "core/Json.h"

#include <optional>
#include <string>
#include <string_view>

// The forms in which an agent's configuration names the bridge. The
// uninstaller recognises and removes exactly these forms again, so they are a
// contract between the two programs and must not drift.
namespace quendra {

// "quendra_" and the first group of the profile id, for example
// quendra_3f2a9c1e. Every agent names the server this way.
std::string agentEntryName(std::string_view profileId);

// One JSON string literal: quotes, the escapes JSON requires (and U+007F,
// which TOML forbids raw), "/" left plain. Also a valid TOML basic string.
std::string jsonString(std::string_view text);

// The server definition: {"command": bridge path, "args": ["--profile", id]},
// members in that order.
json::Value serverDefinition(std::string_view bridgePath, std::string_view profileId);

// Codex's config.toml with this profile's marked block put last: an earlier
// complete block of the profile is cut out, everything else stays byte for
// byte. Throws ClientError when a table of the entry name is left outside a
// complete block (written by hand, or a block whose end marker is gone).
std::string codexConfiguration(std::string_view current, std::string_view profileId,
                               std::string_view bridgePath);

// Claude Desktop's configuration (nothing when the file is absent) with the
// entry set to the definition under "mcpServers"; every other member stays.
// An existing entry of that name is replaced only when it already starts this
// bridge. Pretty-printed, keys sorted, "/" plain. Throws json::DecodingError
// for text that does not parse and ClientError for the wrong shapes.
std::string claudeDesktopConfiguration(const std::optional<std::string>& current,
                                       std::string_view entryName, const json::Value& definition,
                                       std::string_view bridgePath);

// The snippet the user pastes into any other MCP agent:
// {"mcpServers": {entry name: definition}}, pretty-printed, keys sorted.
std::string otherAgentSnippet(std::string_view entryName, const json::Value& definition);

} // namespace quendra
