#include "core/KeyWorkFolder.h"

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "core/Uuid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quendra {
namespace {

constexpr std::string_view prefix = "quendra-keygen-";

// Making a folder and locking it are two steps, and a sweep in another
// program may take the folder in between; then it is made again under a
// new name.
constexpr int attempts = 3;

bool isKeyWorkName(std::string_view name) {
    return name.starts_with(prefix) && isCanonicalUuid(name.substr(prefix.size()));
}

// $XDG_RUNTIME_DIR when it names a folder of ours that nobody else may use.
std::optional<fs::path> runtimeFolder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (value == nullptr || value[0] != '/' || ::stat(value, &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        return std::nullopt;
    }
    return fs::path(value);
}

UniqueFd openFolder(const fs::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A folder entry opened as a folder, never through a symbolic link.
UniqueFd openFolderAt(int parent, const std::string& name) {
    return UniqueFd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an open folder, without "." and "..".
std::vector<std::string> entryNames(int folder) {
    std::vector<std::string> names;
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        return names;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return names;
    }
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(entries);
    return names;
}

// Removes the folder `name` of `parent`, open as `folder`, with its files.
// Everything goes through the descriptors, so nothing that took the name
// meanwhile is hit; a folder inside (never one of ours) is left, and keeps
// the folder.
void removeFolder(int parent, const std::string& name, int folder) {
    for (const auto& entry : entryNames(folder)) {
        ::unlinkat(folder, entry.c_str(), 0);
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(folder, &opened) == 0 &&
        ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

void sweep(const fs::path& place) {
    const UniqueFd parent = openFolder(place);
    if (!parent) {
        return;
    }
    for (const auto& name : entryNames(parent.get())) {
        if (!isKeyWorkName(name)) {
            continue;
        }
        const UniqueFd folder = openFolderAt(parent.get(), name);
        struct stat st {};
        if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) {
            continue;
        }
        // Held by a live owner: not ours to take.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        removeFolder(parent.get(), name, folder.get());
    }
}

} // namespace

KeyWorkFolder::KeyWorkFolder() {
    const fs::path place = runtimeFolder().value_or(temporaryDirectory());
    parent_ = openFolder(place);
    if (!parent_) {
        throwFileError("Could not open", place, errno);
    }
    for (int attempt = 1;; ++attempt) {
        name_ = std::string(prefix) + newUuid();
        if (::mkdirat(parent_.get(), name_.c_str(), 0700) != 0) {
            throwFileError("Could not create", place / name_, errno);
        }
        folder_ = openFolderAt(parent_.get(), name_);
        if (!folder_) {
            const int error = errno;
            ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
            throwFileError("Could not open", place / name_, error);
        }
        struct stat st {};
        int error = ENOENT; // a sweep has removed it already
        if (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno;
        } else if (::fstat(folder_.get(), &st) == 0 && st.st_nlink > 0) {
            break;
        }
        ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
        folder_.reset();
        if (attempt == attempts) {
            throwFileError("Could not lock", place / name_, error);
        }
    }
    path_ = place / name_;
    // mkdirat is subject to the umask; the folder must be ours alone exactly.
    if (::fchmod(folder_.get(), 0700) != 0) {
        const int error = errno;
        removeFolder(parent_.get(), name_, folder_.get());
        throwFileError("Could not make private", path_, error);
    }
}

KeyWorkFolder::~KeyWorkFolder() {
    // The lock goes with the descriptor, after the folder: a sweep never
    // finds it unlocked while it is in use.
    removeFolder(parent_.get(), name_, folder_.get());
}

void sweepAbandonedKeyWorkFolders() {
    if (const auto runtime = runtimeFolder()) {
        sweep(*runtime);
    }
    sweep(temporaryDirectory());
}

} // namespace quendra
