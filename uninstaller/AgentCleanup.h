#pragma once

#include "core/Json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// Takes the client's MCP server entries out of the AI agents' configuration
// files when the client is uninstalled. An entry is ours only when it starts
// the installed bridge with exactly "--profile" and a profile id; everything
// else in a file stays, and a file is backed up before it is rewritten.
// Stateless: every member is static.
class AgentCleanup {
public:
    AgentCleanup() = delete;

    // Visits Codex's, Claude Desktop's, Claude Code's and Hermes's files under
    // `home`, in that order, and removes the entries that start the bridge of
    // the client store `clientRoot`. Returns one step text per rewritten file.
    // The first error ends the walk: files visited before it stay rewritten
    // (with their backups), later ones are not visited. Throws ClientError,
    // std::filesystem::filesystem_error and json::DecodingError.
    static std::vector<std::string> clean(const std::filesystem::path& home,
                                          const std::filesystem::path& clientRoot);

    // The readers return the file's new content, or nothing when no entry of
    // ours was in it, and throw ClientError for a file they will not edit.

    // Claude's JSON files: owned members of the top-level "mcpServers" go;
    // the rest comes out pretty-printed, keys sorted, "/" plain. A document
    // that does not parse throws json::DecodingError.
    static std::optional<std::string> json(std::string_view bytes, std::string_view bridge);
    // Codex's config.toml: owned marked blocks go, every other line stays.
    static std::optional<std::string> toml(std::string_view text, std::string_view bridge);
    // Hermes's config.yaml: owned entries of the "mcp_servers:" section go
    // with the lines up to the next entry; every other line stays.
    static std::optional<std::string> yaml(std::string_view text, std::string_view bridge);

    // True for an object whose "command" is the bridge path and whose "args"
    // are exactly "--profile" and a UUID (any profile, either letter case).
    static bool owned(const quendra::json::Value& value, std::string_view bridge);

    // A YAML value written plain, single-quoted or double-quoted, as text;
    // nothing for any other form (block or flow indicators, tabs, empty).
    static std::optional<std::string> scalar(std::string_view value);

    // The value of one JSON string literal (quotes included), or nothing.
    static std::optional<std::string> decodedString(std::string_view literal);
};

} // namespace quendra
