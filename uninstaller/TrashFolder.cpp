#include "uninstaller/TrashFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

constexpr mode_t privateFolder = 0700;

[[noreturn]] void fail(int error) {
    throw std::system_error(error, std::generic_category());
}

// Makes the folder and its missing parents, each private.
void makeFolders(const fs::path& folder) {
    if (::mkdir(folder.c_str(), privateFolder) == 0 || errno == EEXIST) {
        return;
    }
    if (errno != ENOENT || !folder.has_relative_path()) {
        fail(errno);
    }
    makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), privateFolder) != 0 && errno != EEXIST) {
        fail(errno);
    }
}

// A folder in `parent`, made private when missing; never through a link.
UniqueFd subfolder(int parent, const char* name) {
    if (::mkdirat(parent, name, privateFolder) != 0 && errno != EEXIST) {
        return {};
    }
    return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The device of the folder, or of its nearest existing parent.
std::optional<dev_t> deviceOf(fs::path folder) {
    for (struct stat status{};; folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &status) == 0) {
            return status.st_dev;
        }
        if (!folder.has_relative_path()) {
            return std::nullopt;
        }
    }
}

// Opens "files" and "info" in a Trash folder; none when either cannot be
// made or is not a folder of its own (errno says why).
std::optional<TrashFolder> withContents(int trash, fs::path path, fs::path top) {
    UniqueFd files = subfolder(trash, "files");
    if (!files) {
        return std::nullopt;
    }
    UniqueFd info = subfolder(trash, "info");
    if (!info) {
        return std::nullopt;
    }
    return TrashFolder{std::move(path), std::move(top), std::move(files), std::move(info)};
}

// The home Trash. It may be a link to a folder, as file managers allow;
// anything else in its place is no folder.
TrashFolder homeTrash(const fs::path& trash) {
    makeFolders(trash);
    const UniqueFd folder(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        fail(errno == ENOENT ? ENOTDIR : errno);
    }
    auto opened = withContents(folder.get(), trash, {});
    if (!opened) {
        fail(errno);
    }
    return std::move(*opened);
}

// The folder at the top of the file system that holds `folder`.
fs::path topOf(fs::path folder, dev_t device) {
    for (struct stat parent{}; folder.has_relative_path() &&
                               ::stat(folder.parent_path().c_str(), &parent) == 0 &&
                               parent.st_dev == device;) {
        folder = folder.parent_path();
    }
    return folder;
}

// A user's Trash folder in `parent`: a real folder (never a link) of this
// user's own, made private when missing.
std::optional<TrashFolder> ownTrash(int parent, const std::string& name, fs::path path,
                                    const fs::path& top) {
    const UniqueFd folder = subfolder(parent, name.c_str());
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    return withContents(folder.get(), std::move(path), top);
}

// The file system's own Trash: the user's folder in a shared ".Trash" (a
// real folder with the sticky bit), else ".Trash-<uid>".
std::optional<TrashFolder> volumeTrash(const fs::path& top) {
    const UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return std::nullopt;
    }
    const std::string user = std::to_string(::geteuid());
    struct stat shared {};
    if (::fstatat(folder.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
        const UniqueFd sharedFolder(
            ::openat(folder.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFolder) {
            if (auto trash = ownTrash(sharedFolder.get(), user, top / ".Trash" / user, top)) {
                return trash;
            }
        }
    }
    const std::string own = ".Trash-" + user;
    return ownTrash(folder.get(), own, top / own, top);
}

} // namespace

std::optional<TrashFolder> openTrashFolder(dev_t device, const fs::path& folder,
                                           const fs::path& dataHome) {
    const fs::path home = (dataHome / "Trash").lexically_normal();
    if (deviceOf(home) == device) {
        return homeTrash(home);
    }
    return volumeTrash(topOf(folder, device));
}

} // namespace quendra
