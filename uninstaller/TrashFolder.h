#pragma once

#include "core/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace quendra {

// A freedesktop.org Trash folder, open for one move: its "files" and "info"
// folders, and how its records name where an item came from.
struct TrashFolder {
    // The folder that holds "files" and "info".
    std::filesystem::path path;
    // The top folder of the file system whose own Trash this is: records
    // name their items relative to it. Empty for the home Trash, whose
    // records hold absolute paths.
    std::filesystem::path top;
    UniqueFd files;
    UniqueFd info;
};

// The Trash for an item on file system `device` that lies in `folder` (its
// path with every link resolved): the home Trash in `dataHome` when it is on
// that file system, else that file system's ".Trash/<uid>" or
// ".Trash-<uid>" at its top folder. What is missing of it is made, private.
// None when the item's file system offers no Trash; throws std::system_error
// when the home Trash cannot be used (a file or a dangling link in its
// place: "Not a directory").
std::optional<TrashFolder> openTrashFolder(dev_t device, const std::filesystem::path& folder,
                                           const std::filesystem::path& dataHome);

} // namespace quendra
