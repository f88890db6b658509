/*
 * Names the two components and lists the files each leaves under the home folder and the data
 * home. traces builds the fixed preference, saved-state, desktop-entry and MIME paths from the
 * component's identifier, and adds the icons found by scanning every size folder of the hicolor
 * theme.
 */
#include "uninstaller/Components.h"

#include "uninstaller/TrashLocation.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra::components {
namespace {

std::vector<fs::path> icons(const fs::path& theme, const std::string& file) {
    std::vector<fs::path> found;
    std::error_code error;
    // A missing or unreadable theme folder ends the scan quietly with no icons; symlink_status
    // makes a dangling link count as found.
    for (fs::directory_iterator size(theme, error), end; !error && size != end;
         size.increment(error)) {
        const fs::path icon = size->path() / "apps" / file;
        std::error_code missing;
        if (fs::symlink_status(icon, missing).type() != fs::file_type::not_found) {
            found.push_back(icon);
        }
    }
    // Sorted so the list does not depend on directory order.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::string identifier(std::string_view kind) {
    return "com.fernwick.quendra." + std::string(kind);
}

std::string appName(std::string_view kind) {
    return kind == server ? "Quendra Server.app" : "Quendra Client.app";
}

std::vector<fs::path> traces(std::string_view kind, const fs::path& home) {
    const std::string id = identifier(kind);
    std::vector<fs::path> found{
        home / "Library/Preferences" / (id + ".plist"),
        home / "Library/Saved Application State" / (id + ".savedState"),
    };
    const fs::path data = quendra::dataHome(home);
    found.push_back(data / "applications" / (id + ".desktop"));
    for (auto& icon : icons(data / "icons/hicolor", id + ".png")) {
        found.push_back(std::move(icon));
    }
    if (kind == client) {
        found.push_back(data / "mime/packages" / (id + ".xml"));
    }
    return found;
}

} // namespace quendra::components
