// The Trash move, through GIO's g_file_trash, which follows the
// freedesktop.org Trash standard: an item of the home's file system
// goes to the home Trash in the data home, any other to its own file
// system's Trash, and an item that cannot go to a Trash stays where it was.
// Built as a library of its own so the rest of the engine links no GIO.
#include "core/ClientError.h"
#include "core/FileHelpers.h"
#include "core/GLibOwned.h"
#include "core/Paths.h"
#include "core/ReadFile.h"
#include "uninstaller/PathText.h"
#include "uninstaller/TrashLocation.h"
#include "uninstaller/UninstallCore.h"

#include <cerrno>
#include <gio/gio.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quendra {
namespace {

constexpr std::string_view infoSuffix = ".trashinfo";

// A Trash folder (the one holding "files" and "info") and the folder that
// the paths in its records are relative to.
struct TrashFolder {
    fs::path folder;
    fs::path top;
};

// Where g_file_trash may put the item: the home Trash, and the Trash folders
// of the file system that holds it, at that file system's top folder.
std::vector<TrashFolder> trashFolders(const fs::path& item, const fs::path& dataHome) {
    std::vector<TrashFolder> folders{{(dataHome / "Trash").lexically_normal(), "/"}};
    std::error_code error;
    fs::path top = fs::weakly_canonical(item.parent_path(), error);
    struct stat status {};
    if (error || ::stat(top.c_str(), &status) != 0) {
        return folders;
    }
    for (struct stat parent{}; top.has_relative_path() &&
                               ::stat(top.parent_path().c_str(), &parent) == 0 &&
                               parent.st_dev == status.st_dev;) {
        top = top.parent_path();
    }
    const std::string user = std::to_string(::geteuid());
    folders.push_back({top / ".Trash" / user, top});
    folders.push_back({top / (".Trash-" + user), top});
    return folders;
}

// The names of the records in a Trash folder.
std::set<std::string> records(const fs::path& trash) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(trash / "info", error), end; !error && entry != end;
         entry.increment(error)) {
        if (std::string name = entry->path().filename().string(); name.ends_with(infoSuffix)) {
            names.insert(std::move(name));
        }
    }
    return names;
}

// Whether a Trash record says its item came from `original`.
bool recordsOrigin(const fs::path& record, const TrashFolder& trash, const std::string& original) {
    std::string text;
    try {
        text = readFile(record);
    } catch (const std::exception&) {
        return false;
    }
    constexpr std::string_view key = "\nPath=";
    const auto start = text.find(key);
    if (start == std::string::npos) {
        return false;
    }
    const auto end = text.find('\n', start + key.size());
    const std::string escaped = text.substr(start + key.size(), end - start - key.size());
    const glib::String path(g_uri_unescape_string(escaped.c_str(), nullptr));
    if (!path) {
        return false;
    }
    const fs::path origin(path.get());
    return (origin.is_absolute() ? origin : trash.top / origin) == fs::path(original);
}

} // namespace

fs::path UninstallCore::systemTrash(const fs::path& item) {
    noSymlink(item);
    const std::string path = paths::text(item);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        throwFileError("Could not move item to Trash", path, errno);
    }
    const ClientError notMoved("Could not move item to Trash: " + path);
    // GLib reads the data home once per process and takes a relative
    // XDG_DATA_HOME as relative to the working folder, where the item would
    // land in a Trash of nobody's. The uninstaller's main takes such a value
    // out of the environment first; a process that did not stays as it is.
    const fs::path home = dataHome(homeDirectory()).lexically_normal();
    if (!home.is_absolute() || fs::path(g_get_user_data_dir()).lexically_normal() != home) {
        throw notMoved;
    }

    const glib::Object<GFile> file(g_file_new_for_path(path.c_str()));
    const glib::String original(g_file_get_path(file.get()));
    if (!original) {
        throw notMoved;
    }
    const std::vector<TrashFolder> trashes = trashFolders(original.get(), home);
    std::vector<std::set<std::string>> before;
    for (const TrashFolder& trash : trashes) {
        before.push_back(records(trash.folder));
    }
    glib::Error error;
    if (g_file_trash(file.get(), nullptr, error.out()) == FALSE) {
        throw ClientError(error.get()->message);
    }

    // g_file_trash does not say where the item went: it is the entry of
    // "files" named by the one new record of its origin.
    std::vector<fs::path> moved;
    for (std::size_t index = 0; index < trashes.size(); ++index) {
        const TrashFolder& trash = trashes[index];
        for (const std::string& name : records(trash.folder)) {
            if (before[index].contains(name) ||
                !recordsOrigin(trash.folder / "info" / name, trash, original.get())) {
                continue;
            }
            const fs::path place =
                trash.folder / "files" / name.substr(0, name.size() - infoSuffix.size());
            if (::lstat(place.c_str(), &status) == 0) {
                moved.push_back(place);
            }
        }
    }
    if (moved.size() != 1 || !isTrashLocation(moved.front())) {
        throw notMoved;
    }
    return moved.front();
}

} // namespace quendra
