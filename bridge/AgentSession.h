#pragma once

#include <string_view>

namespace quendra::bridge {

// Carries an agent's MCP connection for the enrolled profile `id`: ssh runs
// with the bridge's own standard streams, and the bridge only waits, passing
// termination signals on to it. Returns ssh's termination status (its exit
// code, or the number of the signal that ended it) once ssh has ended and
// the connection's folder, key included, is gone. Throws for any failure
// before ssh runs. A stop request that came before ssh could be started
// ends the program by that signal, after cleaning up.
int carryAgentSession(std::string_view id);

} // namespace quendra::bridge
