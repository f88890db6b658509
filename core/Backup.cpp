#include "core/Backup.h"

#include "core/FileHelpers.h"
#include "core/UniqueFd.h"
#include "core/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {

void backup(const fs::path& file) {
    UniqueFd source;
    try {
        source = openForReading(file);
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory ||
            error.code() == std::errc::not_a_directory) {
            return;
        }
        throw;
    }
    const fs::path copy =
        file.parent_path() / (file.filename().string() + ".quendra-backup-" + newUuid());
    // Created 0600 and exclusively: the copy may hold another program's
    // secrets, and an existing entry of that name is never written through.
    UniqueFd target(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target) {
        throwFileError("Could not create", copy, errno);
    }
    RemoveUnlessKept partial(copy);
    copyContents(source.get(), target.get(), file, copy);
    // The creation mode passed through the umask; the copy must be 0600 exactly.
    if (::fchmod(target.get(), 0600) != 0) {
        throwFileError("Could not set the permissions of", copy, errno);
    }
    if (::close(target.release()) != 0) {
        throwFileError("Could not write", copy, errno);
    }
    partial.keep();
}

} // namespace quendra
