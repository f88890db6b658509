/*
 * Guards the uninstaller runs on the items it is about to touch, each throwing ClientError naming
 * the path when it refuses. Existence is tested with `stat`, which follows links. Links are
 * refused with `lstat`, and ".." segments are refused. `validateApp` combines the link check with
 * the extension, bundle identifier and read-only volume tests.
 */
#include "core/Bundle.h"
#include "core/ClientError.h"
#include "uninstaller/PathText.h"
#include "uninstaller/UninstallCore.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace quendra {

bool UninstallCore::exists(const fs::path& item) {
    struct stat status {};
    // `stat` follows links, so a link whose target is missing counts as absent.
    return ::stat(paths::text(item).c_str(), &status) == 0;
}

void UninstallCore::noSymlink(const fs::path& item) {
    // Without its trailing separator, or lstat would follow the link.
    const std::string path = paths::text(item);
    struct stat status {};
    // A failing `lstat`, as for a missing item, passes; only an item that exists and is a link is
    // refused.
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        throw ClientError("A symbolic link needs manual review: " + path);
    }
}

void UninstallCore::noDotDot(const fs::path& item) {
    if (paths::hasDotDot(item)) {
        throw ClientError("A path with \"..\" needs manual review: " + paths::text(item));
    }
}

void UninstallCore::validateApp(const fs::path& app, std::string_view id) {
    noSymlink(app);
    const std::string path = paths::text(app);
    const fs::path bundle(path);
    // The comparison is exact, so "X.APP" is refused.
    if (bundle.extension() != ".app" || bundle::identifier(bundle) != id) {
        throw ClientError("Choose the matching Quendra app: " + path);
    }
    struct statvfs volume {};
    // A failing `statvfs` does not refuse; only a volume that reports itself read-only does.
    if (::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        throw ClientError(
            "That app is on a read-only disk image. Choose the installed copy in Applications.");
    }
}

} // namespace quendra
