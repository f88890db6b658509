#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quendra::bridge {

inline constexpr const char* usageText = "Usage: QuendraBridge --profile <connection ID>";

enum class BridgeMode {
    connect, // carry an agent's MCP connection
    revoke,  // ask the server to revoke this client
};

struct BridgeRequest {
    BridgeMode mode = BridgeMode::connect;
    std::string id; // as given; the client store judges it
};

// The arguments after the program name must be exactly `--profile ID` or
// `--revoke --profile ID`. Anything else throws ClientError(usageText).
BridgeRequest parseArguments(std::span<const std::string_view> arguments);

} // namespace quendra::bridge
