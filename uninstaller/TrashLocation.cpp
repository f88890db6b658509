/*
 * Works out where the home Trash lies and checks where a Trash move said an item went. Both read
 * XDG_DATA_HOME and take it only when it starts with '/', so the data home used here and the
 * environment other libraries read agree.
 */
#include "uninstaller/TrashLocation.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace quendra {

fs::path dataHome(const fs::path& home) {
    const char* value = std::getenv("XDG_DATA_HOME");
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return home / ".local/share";
}

void ignoreRelativeDataHome() {
    const char* value = std::getenv("XDG_DATA_HOME");
    if (value != nullptr && value[0] != '/') {
        ::unsetenv("XDG_DATA_HOME");
    }
}

bool isTrashLocation(const fs::path& location) {
    const fs::path normal = location.lexically_normal();
    if (!location.is_absolute() || normal != location || !normal.has_filename()) {
        return false;
    }
    const fs::path files = normal.parent_path();
    if (files.filename() != "files") {
        return false;
    }
    const fs::path trash = files.parent_path();
    const std::string name = trash.filename().string();
    // For "/home/u/.Trash/1000/files/a" the folder above "1000" is ".Trash", so it passes; the
    // name of the user's folder itself is not checked.
    return name == "Trash" || name.starts_with(".Trash-") ||
           trash.parent_path().filename() == ".Trash";
}

} // namespace quendra
