#pragma once

#include "core/UniqueFd.h"

#include <filesystem>
#include <string>

namespace quendra {

// A private folder for the moments a key has to be a file: ssh-keygen writes
// a key it makes to files of its own naming. It is made in $XDG_RUNTIME_DIR
// when that is a folder of ours that only we may use (it lives in memory and
// goes when the user logs out), else in the temporary folder, named
// "quendra-keygen-<UUID>", mode 0700.
//
// The folder is locked (flock on its own descriptor) for exactly as long as
// this object lives. Whatever ends the program, even SIGKILL, the kernel
// drops the lock with the descriptor, so an unlocked folder of this name has
// no owner any more and the next sweep removes it.
class KeyWorkFolder {
public:
    // Throws FileError.
    KeyWorkFolder();
    KeyWorkFolder(const KeyWorkFolder&) = delete;
    KeyWorkFolder& operator=(const KeyWorkFolder&) = delete;
    // Removes the folder with the files in it, ignoring errors.
    ~KeyWorkFolder();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    std::string name_;
    UniqueFd parent_;
    UniqueFd folder_; // holds the lock
};

// Removes the key work folders whose owner is gone, in both places they are
// made. Only real folders (never a symbolic link) named exactly so, owned by
// us and not locked are touched, and only through their own descriptors;
// errors are ignored.
void sweepAbandonedKeyWorkFolders();

} // namespace quendra
