// The Trash move, after the freedesktop.org Trash standard, so that file
// managers show the item and can put it back. The record that names where
// the item came from is written first, whole, under a name taken with
// O_EXCL; only then is the item renamed into "files" under the same name,
// never over anything already there. When the record cannot be written (a
// full disk) or the rename fails, the record is taken back and the item
// has not moved: no item ever lies in a Trash without its record.
#include "core/ClientError.h"
#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "uninstaller/PathText.h"
#include "uninstaller/TrashFolder.h"
#include "uninstaller/TrashLocation.h"
#include "uninstaller/TrashRecord.h"
#include "uninstaller/UninstallCore.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace quendra {
namespace {

[[noreturn]] void notMoved(const std::string& path, const std::string& reason) {
    throw ClientError("Could not move item to Trash: " + path + ": " + reason +
                      ". It is still where it was.");
}

[[noreturn]] void fail(int error) {
    throw std::system_error(error, std::generic_category());
}

// A record in a Trash's "info" folder, taken back when it goes unless kept.
class Record {
public:
    // Creates the record under a name of its own, whole and on disk; none
    // when the name is taken.
    static std::optional<Record> create(int info, std::string name, const std::string& text) {
        UniqueFd file(::openat(info, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) {
                return std::nullopt;
            }
            fail(errno);
        }
        Record record(info, std::move(name));
        writeAll(file.get(), text, record.name_);
        if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
            fail(errno);
        }
        return record;
    }
    Record(Record&& other) noexcept
        : info_(other.info_), name_(std::move(other.name_)),
          kept_(std::exchange(other.kept_, true)) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    Record& operator=(Record&&) = delete;
    ~Record() {
        if (!kept_) {
            ::unlinkat(info_, name_.c_str(), 0);
        }
    }
    void keep() noexcept { kept_ = true; }

private:
    Record(int info, std::string name) : info_(info), name_(std::move(name)) {}

    int info_;
    std::string name_;
    bool kept_ = false;
};

// Renames without replacing anything; the error number, 0 on success. A
// file system without that kind of rename gets a test of the name first.
int renameNew(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    struct stat status {};
    if (::fstatat(toFolder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// The name an item takes in the Trash: its own, then "<name>.2" and so on.
std::string trashName(const std::string& name, unsigned attempt) {
    return attempt == 1 ? name : name + "." + std::to_string(attempt);
}

} // namespace

fs::path UninstallCore::systemTrash(const fs::path& given) {
    const fs::path item = paths::plain(fs::absolute(given));
    noDotDot(item);
    noSymlink(item);
    const std::string path = paths::text(item);
    const std::string name = item.filename().native();
    if (name.empty()) {
        notMoved(path, "it is the root folder");
    }
    // The item is renamed out of the folder opened here: the one that every
    // check of the path reached.
    const UniqueFd parent(::open(item.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!parent || ::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throwFileError("Could not move item to Trash", path, errno);
    }
    const fs::path home = dataHome(homeDirectory()).lexically_normal();
    if (!home.is_absolute()) {
        notMoved(path, "the home folder is not an absolute path");
    }
    try {
        const fs::path folder = fs::canonical(item.parent_path());
        const std::optional<TrashFolder> trash = openTrashFolder(status.st_dev, folder, home);
        if (!trash) {
            notMoved(path, "its file system has no Trash");
        }
        // The home Trash records absolute paths, a file system's own Trash
        // paths from its top folder.
        const std::string origin =
            trash->top.empty() ? path : (folder / name).lexically_relative(trash->top).native();
        const std::string text = trashRecord(origin, std::time(nullptr));
        for (unsigned attempt = 1;; ++attempt) {
            const std::string moved = trashName(name, attempt);
            std::optional<Record> record =
                Record::create(trash->info.get(), moved + ".trashinfo", text);
            if (!record) {
                continue;
            }
            const int error = renameNew(parent.get(), name, trash->files.get(), moved);
            if (error == 0) {
                record->keep();
                return trash->path / "files" / moved;
            }
            if (error != EEXIST) {
                fail(error);
            }
        }
    } catch (const std::system_error& error) {
        notMoved(path, error.code().message());
    }
}

} // namespace quendra
