#pragma once

#include "core/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quendra::server {

// The parts of a status record that the app uses. A part whose value has
// the wrong type counts as absent; other keys are ignored.
struct StatusRecord {
    std::optional<std::string> message;
    // Service key to state text; present only when every value is a string.
    std::optional<std::map<std::string, std::string>> services;
    // The reporting supervisor's process id, when it fits a 32-bit int.
    std::optional<std::int32_t> pid;
};

// Reads a decoded status object (anything else gives an empty record).
StatusRecord readStatusRecord(const json::Value& object);

} // namespace quendra::server
