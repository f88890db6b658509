#pragma once

#include "core/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the server side leaves in its data folder for the uninstaller to
// identify its processes, read as the stop operations need it.
namespace quendra::serverfiles {

// Reads a file whole and parses it. Throws the platform's error
// (std::filesystem::filesystem_error, json::DecodingError).
json::Value readJson(const std::filesystem::path& file);

// status.json's `pid`: a number that is exactly a 32-bit signed integer.
std::optional<std::int32_t> pid(const json::Value& status);

// native-server.json's `runtime` text.
std::optional<std::string> runtime(const json::Value& native);

// The element after the first "--data" of an argument list.
std::optional<std::string> dataArgument(const std::vector<std::string>& args);

} // namespace quendra::serverfiles
