/*
 * Locates a component's installed app by gathering candidate bundles in priority order and
 * returning the first that UninstallCore::validateApp accepts. The argument option comes first,
 * then the platform's running apps, then the two fixed application folders.
 */
#include "uninstaller/model/InstalledApp.h"

#include "uninstaller/Components.h"
#include "uninstaller/UninstallCore.h"
#include "uninstaller/model/LaunchOptions.h"

#include <exception>

namespace fs = std::filesystem;

namespace quendra {

std::optional<fs::path> installedApp(std::string_view component,
                                     const std::vector<std::string>& arguments,
                                     const UninstallLayout& layout, UninstallPlatform& platform) {
    const std::string identifier = components::identifier(component);
    const std::string name = components::appName(component);

    std::vector<fs::path> candidates;
    // For component "server" the option is "--server-app"; a relative value counts from the
    // current folder.
    if (const auto given = launch::option(arguments, "--" + std::string(component) + "-app")) {
        candidates.push_back(launch::location(*given));
    }
    // The candidates are moved out of the vector runningApps returned by value.
    for (fs::path& running : platform.runningApps(identifier)) {
        candidates.push_back(std::move(running));
    }
    candidates.push_back(fs::path("/Applications") / name);
    candidates.push_back(layout.home() / "Applications" / name);

    for (const fs::path& candidate : candidates) {
        try {
            // validateApp reports a failure by throwing, so reaching the return means the
            // candidate passed.
            UninstallCore::validateApp(candidate, identifier);
            return candidate;
        } catch (const std::exception&) {
            // Only the first that passes matters; the others say nothing.
        }
    }
    return std::nullopt;
}

} // namespace quendra
