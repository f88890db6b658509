/*
 * Maps the arguments after the program name to a mode and profile ID by matching exactly two fixed
 * shapes; any other count or spelling throws the usage text.
 */
#include "bridge/BridgeArguments.h"

#include "core/ClientError.h"

namespace quendra::bridge {

BridgeRequest parseArguments(std::span<const std::string_view> arguments) {
    if (arguments.size() == 2 && arguments[0] == "--profile") {
        return {BridgeMode::connect, std::string(arguments[1])};
    }
    if (arguments.size() == 3 && arguments[0] == "--revoke" && arguments[1] == "--profile") {
        return {BridgeMode::revoke, std::string(arguments[2])};
    }
    throw ClientError(usageText);
}

} // namespace quendra::bridge
