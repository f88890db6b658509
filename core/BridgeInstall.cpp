#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/FileHelpers.h"
#include "core/PrivateFiles.h"
#include "core/UniqueFd.h"
#include "core/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
void ClientStore::installBridge(const fs::path& program) const {
    const fs::path folder = root_ / "bin";
    privateDirectory(folder);

    const UniqueFd source = openForReading(program);
    const fs::path temporary = folder / newUuid();
    UniqueFd copy(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!copy) {
        throwFileError("Could not create", temporary, errno);
    }
    RemoveUnlessKept guard(temporary);
    copyContents(source.get(), copy.get(), program, temporary);
    // The mode asked for at creation is narrowed by the umask.
    if (::fchmod(copy.get(), 0700) != 0) {
        throwFileError("Could not set the permissions of", temporary, errno);
    }
    if (::fsync(copy.get()) != 0 || ::close(copy.release()) != 0) {
        throwFileError("Could not write", temporary, errno);
    }
    if (::rename(temporary.c_str(), bridge().c_str()) != 0) {
        throw ClientError("Could not install the agent connection helper");
    }
    guard.keep();
}

} // namespace quendra
