/*
 * Recognises and deletes the folder that holds a temporary copy of the uninstaller.
 * temporaryCopyFolder resolves both paths with weakly_canonical. It accepts the bundle's folder
 * only when that folder sits directly inside the temporary directory and is named with the prefix
 * followed by a canonical UUID. removeTemporaryCopy passes it the running bundle and removes the
 * folder it approves.
 */
#include "uninstaller/app/TemporaryCopy.h"

#include "core/Bundle.h"
#include "core/Paths.h"
#include "core/Uuid.h"

#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra {
namespace {

constexpr std::string_view prefix = "Quendra-Uninstall-";

// Any resolution error becomes none, so a path that cannot be resolved never matches.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code failed;
    fs::path result = fs::weakly_canonical(path, failed);
    if (failed) {
        return std::nullopt;
    }
    return result;
}

} // namespace

std::optional<fs::path> temporaryCopyFolder(const fs::path& bundle, const fs::path& temporary) {
    const auto folder = resolved(bundle.parent_path());
    const auto directory = resolved(temporary);
    // The parents are compared after resolving: a bundle at /tmp/<prefix><uuid>/App with temporary
    // directory /tmp passes, but a bundle one folder deeper does not.
    if (!folder || !directory || folder->parent_path() != *directory) {
        return std::nullopt;
    }
    const std::string name = folder->filename().string();
    if (!name.starts_with(prefix) ||
        !isCanonicalUuid(std::string_view(name).substr(prefix.size()))) {
        return std::nullopt;
    }
    return folder;
}

void removeTemporaryCopy() {
    const auto own = bundle::own();
    if (!own) {
        return;
    }
    if (const auto folder = temporaryCopyFolder(*own, temporaryDirectory())) {
        std::error_code ignored;
        // Errors land in `ignored`, and whatever could not be removed stays.
        fs::remove_all(*folder, ignored);
    }
}

} // namespace quendra
