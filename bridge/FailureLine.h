#pragma once

#include <string_view>

namespace quendra::bridge {

// Writes "Quendra: <text>" and a line feed to standard error, the one way
// the bridge reports a failure. Never throws; a closed standard error loses
// the line.
void reportFailure(std::string_view text) noexcept;

} // namespace quendra::bridge
