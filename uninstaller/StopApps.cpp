/*
 * Stops the running apps of one component. Each app is asked to quit, and the stop refuses at once
 * when any of them declines. It then waits up to `limits.apps` for all of them to end, checking
 * every 200ms. For the server, the orphaned server and then its services are stopped after that,
 * each with its own limit.
 */
#include "core/ClientError.h"
#include "core/RunningApps.h"
#include "uninstaller/Components.h"
#include "uninstaller/OwnProcesses.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {

void UninstallCore::stopComponents(const std::string& kind, const std::optional<fs::path>& /*app*/,
                                   const UninstallLayout& layout, const StopLimits& limits) {
    const std::vector<RunningApp> apps = runningApps(components::identifier(kind));
    for (const RunningApp& app : apps) {
        if (!app.requestQuit()) {
            std::string name = kind;
            // Turns the kind into a title for the message, so "server" reads "Server".
            if (!name.empty()) {
                name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            }
            throw ClientError("Quit Quendra " + name + " before uninstalling");
        }
    }
    const auto allEnded = [&apps] {
        return std::all_of(apps.begin(), apps.end(),
                           [](const RunningApp& app) { return app.hasEnded(); });
    };
    // On time-out this refuses; nothing is signalled or killed here.
    if (!uninstall::waitUntil(limits.apps, 200ms, allEnded)) {
        throw ClientError("Quendra is still stopping. Wait for it to quit, then try again. No "
                          "databases were force-killed.");
    }
    // Orphan processes are looked for only after every app has ended.
    if (kind == components::server) {
        stopOrphanServer(layout, limits.server);
        stopOrphanServices(layout, limits.services);
    }
}

} // namespace quendra
