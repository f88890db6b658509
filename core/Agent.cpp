/*
 * Maps each agent kind to its display name and back; the display name also serves as the id.
 */
#include "core/Agent.h"

namespace quendra {

std::optional<Agent> Agent::fromRawValue(std::string_view displayName) {
    // A linear scan over the five kinds. The match is exact and case-sensitive, so "claude
    // desktop" names no agent.
    for (Agent agent : allCases) {
        if (agent.rawValue() == displayName) {
            return agent;
        }
    }
    return std::nullopt;
}

std::string_view Agent::rawValue() const noexcept {
    switch (value_) {
    case codex:
        return "ChatGPT Desktop / Codex";
    case claude:
        return "Claude Desktop";
    case claudeCode:
        return "Claude Code";
    case hermes:
        return "Hermes";
    case other:
        return "Other MCP agent";
    }
    return {};
}

} // namespace quendra
