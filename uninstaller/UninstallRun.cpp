/*
 * Runs an uninstall. The selection's app paths are put in their plain spelling, preflight checks
 * everything, then the client and after it the server are removed, each phase appending its steps
 * and warnings to the caller's result. Within a phase, running processes are stopped and access is
 * revoked before items go to the Trash through the injected action. A thrown failure ends the run,
 * and the earlier steps stay both done and recorded.
 */
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "uninstaller/AgentCleanup.h"
#include "uninstaller/Components.h"
#include "uninstaller/PathText.h"
#include "uninstaller/Preflight.h"
#include "uninstaller/UninstallCore.h"

#include <exception>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// Moves an optional item only when it is set and something is at it, and records the step only
// after the move returns, so a move that throws leaves no step claiming it.
void moveIfPresent(const UninstallCore::Trash& trash, const std::optional<fs::path>& item,
                   const char* step, UninstallResult& result) {
    if (item && UninstallCore::exists(*item)) {
        trash(*item);
        result.steps.emplace_back(step);
    }
}

} // namespace

UninstallResult UninstallCore::run(const UninstallSelection& selection,
                                   const Progress& progress) const {
    UninstallResult result;
    run(selection, progress, result);
    return result;
}

void UninstallCore::run(const UninstallSelection& selection, const Progress& progress,
                        UninstallResult& result) const {
    // Emptied first so a reused result holds only this run's steps; on a throw it keeps what was
    // done before.
    result = {};
    // The layout was given its plain spelling when this object was made.
    UninstallSelection chosen = selection;
    for (auto* app : {&chosen.serverApp, &chosen.clientApp}) {
        if (*app) {
            *app = paths::plain(**app);
        }
    }
    // Preflight sees the same plain paths that the removals later act on.
    preflight(chosen, layout_);
    if (chosen.client) {
        removeClient(chosen, progress, result);
    }
    if (chosen.server) {
        removeServer(chosen, progress, result);
    }
    result.steps.emplace_back("External backups and unrelated SSH/agent settings were preserved");
}

void UninstallCore::removeClient(const UninstallSelection& selection, const Progress& progress,
                                 UninstallResult& result) const {
    progress("Stopping the menu-bar client…");
    stop_(std::string(components::client), selection.clientApp, layout_);

    progress("Removing Quendra connections from agent settings…");
    for (auto& step : AgentCleanup::clean(layout_.home(), layout_.clientData())) {
        result.steps.push_back(std::move(step));
    }

    const ClientStore store(layout_.clientData());
    // When connections are kept, the profiles, their registrations on servers and the key store
    // items are left alone.
    if (!selection.keepClientConnections) {
        progress("Revoking client access where the server is reachable…");
        for (const ConnectionProfile& profile : store.profiles()) {
            const std::string fromPanel =
                "Revoke " + profile.label + " from its server's Clients panel";
            // A revoke that returns false or throws becomes a warning naming the profile, and the
            // loop goes on, so one unreachable server does not stop the uninstall.
            try {
                if (!revoke_(profile.id, store.bridge())) {
                    result.warnings.push_back(fromPanel +
                                              "; that server was unavailable or needs updating.");
                }
            } catch (const std::exception& error) {
                result.warnings.push_back(fromPanel + ": " + error.what());
            }
        }
        progress("Removing saved Quendra keys from Keychain…");
        credentials_();
    }

    // Taken before the helpers' folder moves: a program moved while it runs
    // goes on running from its new place.
    const std::vector<pid_t> helpers = helperPIDs(store.bridge());
    std::vector<fs::path> programs{store.bridge()};
    if (const fs::path folder = layout_.clientData() / "bin"; exists(folder)) {
        // The bin folder's new place in the Trash gives the program path that running helpers now
        // show, so stopHelpers can match them at either place.
        programs.push_back(trash_(folder) / "QuendraBridge");
        result.steps.emplace_back("Client connection helpers moved to Trash");
    }
    stopHelpers(helpers, programs);

    moveIfPresent(trash_, selection.clientApp, "Client app moved to Trash", result);
    if (selection.keepClientConnections) {
        result.steps.emplace_back("Saved client profiles and Keychain keys kept");
    } else {
        moveIfPresent(trash_, layout_.clientData(),
                      "Saved client profiles moved to Trash and Quendra Keychain keys removed",
                      result);
    }
    cleanPreferences(components::client);
    result.steps.emplace_back("Restart your agents to discard cached Quendra settings");
}

void UninstallCore::removeServer(const UninstallSelection& selection, const Progress& progress,
                                 UninstallResult& result) const {
    progress("Stopping Quendra Server and its services…");
    stop_(std::string(components::server), selection.serverApp, layout_);

    progress("Revoking this server's client SSH access…");
    // Revoked after the server is stopped and before its data folder is moved, since the
    // client-access records are read from that folder.
    revokeServerKeys();

    moveIfPresent(trash_, selection.serverApp, "Server app and bundled runtimes moved to Trash",
                  result);
    if (selection.keepServerData) {
        result.steps.emplace_back("Server vault, databases and settings kept");
    } else {
        moveIfPresent(trash_, layout_.serverData, "Server data moved to Trash", result);
    }
    cleanPreferences(components::server);
}

} // namespace quendra
