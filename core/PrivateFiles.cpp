/*
 * Creates private folders and replaces files without ever exposing partial contents.
 * privateDirectory makes each missing ancestor with mode 0700 and then forces the target folder
 * itself to 0700. privateWrite first ensures the parent folder this way. It then writes to a
 * hidden temporary file beside the target, syncs and closes it, and renames it over the target, so
 * readers see either the old file or the whole new one.
 */
#include "core/PrivateFiles.h"

#include "core/FileHelpers.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quendra {

void privateDirectory(const fs::path& folder) {
    const fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder);
    // Walk down from the first missing ancestor so that every folder created
    // here is created 0700 from the start.
    std::vector<fs::path> missing;
    // For /a/b/c where only /a exists, missing becomes [/a/b/c, /a/b], and the loop below creates
    // /a/b and then /a/b/c. The root check stops at "/", whose parent is itself.
    for (fs::path p = absolute; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may create the same folder in between.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            throwFileError("Could not create the folder", *it, errno);
        }
    }
    // An existing entry that is not a folder is no private folder: report
    // it, and leave its mode alone.
    struct stat st {};
    if (::stat(absolute.c_str(), &st) != 0) {
        throwFileError("Could not create the folder", absolute, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        throwFileError("Could not create the folder", absolute, ENOTDIR);
    }
    // The mode is applied to an existing folder too, so a looser folder is tightened to 0700.
    if (::chmod(absolute.c_str(), 0700) != 0) {
        throwFileError("Could not set the permissions of", absolute, errno);
    }
}

void privateWrite(std::string_view bytes, const fs::path& file) {
    const fs::path target = file.is_absolute() ? file : fs::absolute(file);
    privateDirectory(target.parent_path());

    // For /x/id the pattern is /x/.id.XXXXXX. Keeping it in the same folder keeps the rename
    // within one filesystem.
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        throwFileError("Could not create", target, errno);
    }
    RemoveUnlessKept temporary(pattern);
    writeAll(fd.get(), bytes, target);
    if (::fchmod(fd.get(), 0600) != 0) {
        throwFileError("Could not set the permissions of", target, errno);
    }
    if (::fsync(fd.get()) != 0) {
        throwFileError("Could not write", target, errno);
    }
    // The descriptor is released first so UniqueFd does not close it a second time. The result is
    // checked because a write error may only show up at close.
    if (::close(fd.release()) != 0) {
        throwFileError("Could not write", target, errno);
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        throwFileError("Could not replace", target, errno);
    }
    // keep() is reached only after the rename succeeds. Any earlier throw leaves the temporary
    // file to RemoveUnlessKept.
    temporary.keep();
}

} // namespace quendra
