/*
 * Builds an UninstallCore from its layout and actions, and supplies the default actions, each a
 * lambda that forwards to the static member for that purpose, so tests can pass their own actions
 * in their place.
 */
#include "uninstaller/UninstallCore.h"

#include "uninstaller/Components.h"
#include "uninstaller/PathText.h"

namespace fs = std::filesystem;

namespace quendra {

namespace {

// Only the home and the server data folder are stored; clientData is derived from the home, so it
// takes the home's plain spelling with it.
UninstallLayout plainLayout(const UninstallLayout& layout) {
    return {paths::plain(layout.home()), paths::plain(layout.serverData)};
}

} // namespace

UninstallCore::UninstallCore(UninstallLayout layout, Trash trash, Stop stop,
                             Credentials credentials, Revoke revoke)
    : layout_(plainLayout(layout)), trash_(std::move(trash)), stop_(std::move(stop)),
      credentials_(std::move(credentials)), revoke_(std::move(revoke)) {}

UninstallCore::Stop UninstallCore::defaultStop() {
    return [](const std::string& kind, const std::optional<fs::path>& app,
              const UninstallLayout& layout) {
        stopComponents(kind, app, layout);
    };
}

UninstallCore::Credentials UninstallCore::defaultCredentials() {
    return [] {
        removeCredentials(KeyStore::service);
    };
}

UninstallCore::Revoke UninstallCore::defaultRevoke() {
    return [](const std::string& profileID, const fs::path& bridge) {
        return revokeClient(profileID, bridge);
    };
}

void UninstallCore::cleanPreferences(std::string_view kind) const {
    for (const fs::path& item : components::traces(kind, layout_.home())) {
        // A trace that is missing, or only a dangling link, is skipped; the Trash action is only
        // called for what is there.
        if (exists(item)) {
            trash_(item);
        }
    }
}

} // namespace quendra
