/*
 * Builds the current user's layout and derives the client store folder from the home folder alone,
 * so it never follows a changed server data folder.
 */
#include "uninstaller/UninstallTypes.h"

#include "core/Paths.h"
#include "uninstaller/Components.h"

namespace quendra {

UninstallLayout UninstallLayout::standard() {
    std::filesystem::path home = homeDirectory();
    std::filesystem::path data = home / components::serverDataFolder;
    return {std::move(home), std::move(data)};
}

std::filesystem::path UninstallLayout::clientData() const {
    return home_ / components::clientDataFolder;
}

} // namespace quendra
