#include "uninstaller/TrashLocation.h"

namespace fs = std::filesystem;

namespace quendra {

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
    return name == "Trash" || name.starts_with(".Trash-") ||
           trash.parent_path().filename() == ".Trash";
}

} // namespace quendra
