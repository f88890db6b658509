#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quendra {

// A kind of AI agent that the client can set up to start the bridge. The
// display name is the agent's identity in the client's picker.
class Agent {
public:
    enum Case : std::uint8_t { codex, claude, claudeCode, hermes, other };

    // Implicit, so that `Agent agent = Agent::hermes;` reads naturally.
    constexpr Agent(Case value) noexcept : value_(value) {} // NOLINT(google-explicit-constructor)

    // Every kind, in the order the agent picker lists them.
    static const std::array<Agent, 5> allCases;

    // The agent named by exactly this display name; any other text names none.
    static std::optional<Agent> fromRawValue(std::string_view displayName);

    [[nodiscard]] constexpr Case value() const noexcept { return value_; }
    // The display name, for example "Claude Desktop".
    [[nodiscard]] std::string_view rawValue() const noexcept;
    [[nodiscard]] std::string_view id() const noexcept { return rawValue(); }

    friend constexpr bool operator==(Agent, Agent) noexcept = default;

private:
    Case value_;
};

inline constexpr std::array<Agent, 5> Agent::allCases{
    Agent::codex, Agent::claude, Agent::claudeCode, Agent::hermes, Agent::other};

} // namespace quendra

template <> struct std::hash<quendra::Agent> {
    std::size_t operator()(quendra::Agent agent) const noexcept {
        return std::hash<int>()(static_cast<int>(agent.value()));
    }
};
