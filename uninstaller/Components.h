#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The names by which the uninstaller knows the two components, and the fixed
// places under the home folder that belong to them.
namespace quendra::components {

// The kind words: what the stop action and cleanPreferences are given, and
// the values of the launch argument --component.
inline constexpr std::string_view server = "server";
inline constexpr std::string_view client = "client";

// "com.fernwick.quendra." + kind.
std::string identifier(std::string_view kind);

// "Quendra Server.app" or "Quendra Client.app".
std::string appName(std::string_view kind);

// Relative to the home folder.
inline constexpr const char* clientDataFolder = "Library/Application Support/Quendra Client";
inline constexpr const char* serverDataFolder = "Library/Application Support/Quendra";

// What a server data folder's config.json names as its engine.
inline constexpr std::string_view engineName = "quendra-knowledge-engine";

// What a component leaves beside its bundle and data, in the order they are
// removed: its preference file and saved state under the home folder, then
// what installing it wrote into the data home ($XDG_DATA_HOME, else
// ~/.local/share): the desktop entry, its icons in every size of the hicolor
// theme, and for the client the connection file's type. Only existing icons
// are listed; everything else is listed whether it exists or not.
std::vector<std::filesystem::path> traces(std::string_view kind, const std::filesystem::path& home);

} // namespace quendra::components
