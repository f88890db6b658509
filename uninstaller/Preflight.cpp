#include "uninstaller/Preflight.h"

#include "core/ClientError.h"
#include "uninstaller/Components.h"
#include "uninstaller/PathText.h"
#include "uninstaller/ServerFiles.h"
#include "uninstaller/UninstallCore.h"

#include <initializer_list>
#include <optional>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// Folders that hold far more than Quendra's data.
bool isSharedFolderName(const std::string& name) {
    return paths::canonicallyEqual(name, "Library") ||
           paths::canonicallyEqual(name, "Application Support");
}

bool isUnsafeDataFolder(const fs::path& data, const fs::path& home) {
    const std::string given = paths::text(data);
    const std::string standardData = paths::standardized(data);
    const std::string standardHome = paths::standardized(home);
    // "/." or "Library/." name the same folders as "/" and "Library".
    return paths::canonicallyEqual(standardData, standardHome) ||
           paths::canonicallyBelow(standardHome, standardData) || given == "/" ||
           isSharedFolderName(paths::lastComponent(given)) ||
           isSharedFolderName(paths::lastComponent(standardData));
}

// An app that is no longer where it was chosen (a run that stopped
// part-way moved it) has nothing left to check, and its removal passes it
// over.
bool present(const std::optional<fs::path>& app) {
    return app && UninstallCore::exists(*app);
}

// The checks go through the file system, where a ".." follows the links
// before it, while the location refusals compare text: a path with ".." has
// two meanings and is refused, whichever item it names.
void noDotDotIn(std::initializer_list<std::optional<fs::path>> items) {
    for (const auto& item : items) {
        if (item) {
            UninstallCore::noDotDot(*item);
        }
    }
}

bool identifiesAsServerData(const json::Value& config) {
    if (!config.is_object()) {
        return false;
    }
    const auto engine = config.find("engine");
    if (engine == config.end() || !engine->is_object()) {
        return false;
    }
    const auto name = engine->find("name");
    return name != engine->end() && name->is_string() &&
           name->get_ref<const std::string&>() == components::engineName;
}

void checkServer(const UninstallSelection& selection, const UninstallLayout& layout) {
    const fs::path& data = layout.serverData;
    UninstallCore::noSymlink(data);
    if (present(selection.serverApp)) {
        UninstallCore::validateApp(*selection.serverApp,
                                   components::identifier(components::server));
    }
    if (isUnsafeDataFolder(data, layout.home())) {
        throw ClientError("Refusing an unsafe server data location");
    }
    noDotDotIn({layout.home(), data, selection.serverApp});
    if (selection.serverApp && paths::canonicallyBelow(paths::standardized(data),
                                                       paths::standardized(*selection.serverApp))) {
        throw ClientError(
            "Back up and move server data outside the app bundle before uninstalling");
    }
    // Byte for byte: a folder whose name only looks like the standard one
    // in another Unicode form is another folder here, and must identify
    // itself like any custom one.
    const bool standard = paths::standardized(data) ==
                          paths::standardized(layout.home() / components::serverDataFolder);
    if (!standard && UninstallCore::exists(data) &&
        !identifiesAsServerData(serverfiles::readJson(data / "config.json"))) {
        throw ClientError("The custom folder does not identify itself as Quendra server data");
    }
}

void checkClient(const UninstallSelection& selection, const UninstallLayout& layout) {
    UninstallCore::noSymlink(layout.clientData());
    if (present(selection.clientApp)) {
        UninstallCore::validateApp(*selection.clientApp,
                                   components::identifier(components::client));
    }
    noDotDotIn({layout.home(), selection.clientApp});
}

} // namespace

void preflight(const UninstallSelection& selection, const UninstallLayout& layout) {
    if (selection.server) {
        checkServer(selection, layout);
    }
    if (selection.client) {
        checkClient(selection, layout);
    }
    if (!selection.server && !selection.client) {
        throw ClientError("Select Server, Client, or both");
    }
}

} // namespace quendra
