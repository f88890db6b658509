#pragma once

#include <string_view>

namespace quendra::bridge {

// Asks the server of profile `id` to revoke this client: with the identity
// key, and when that does not get a confirmation, with the one-time key,
// each attempt limited to `timeout` seconds. Returns once the server has
// confirmed; otherwise throws ClientError with the most telling reason seen.
// A termination signal ends the current attempt at once and tries no other
// key. Every connection folder and key file is gone when it returns.
void revokeAccess(std::string_view id, double timeout = 15);

} // namespace quendra::bridge
