#include "core/ClientStore.h"

#include "core/KeyStore.h"

#include "core/ClientError.h"
#include "core/Paths.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace fs = std::filesystem;

namespace quendra {

ClientStore ClientStore::standard() {
    return ClientStore(homeDirectory() / "Library/Application Support/Quendra Client");
}

fs::path ClientStore::bridge() const {
    return root_ / "bin/QuendraBridge";
}

fs::path ClientStore::profileURL(std::string_view id) const {
    if (!isProfileId(id)) {
        throw ClientError("Invalid profile ID");
    }
    return root_ / "profiles" / (std::string(id) + ".json");
}

ConnectionProfile ClientStore::load(std::string_view id) const {
    ConnectionProfile profile = ConnectionProfile::decode(readFile(profileURL(id)));
    profile.validate();
    return profile;
}

std::vector<ConnectionProfile> ClientStore::profiles() const {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(root_ / "profiles", error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path().filename());
    }
    if (error) {
        return {};
    }

    std::vector<ConnectionProfile> found;
    for (const auto& name : entries) {
        try {
            const fs::path file = profileURL(name.stem().string());
            // Only the profile's own file counts: "<id>.bak" beside
            // "<id>.json" would otherwise list the same profile twice.
            if (file.filename() != name) {
                continue;
            }
            found.push_back(load(name.stem().string()));
        } catch (const std::exception&) {
            // A damaged or foreign entry is not a connection.
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return unicode::lessByCodePoints(a.label, b.label);
    });
    return found;
}

void ClientStore::save(const ConnectionProfile& profile) const {
    ConnectionProfile stored = profile;
    stored.bootstrap.reset();
    privateWrite(stored.encode(), profileURL(stored.id));
}

ConnectionProfile ClientStore::importProfile(const fs::path& file, const PutKey& putKey,
                                             const UnixClock& now) const {
    const std::string bytes = readFilePrefix(file, maximumImportSize + 1);
    if (bytes.size() > maximumImportSize) {
        throw ClientError("Profile is too large");
    }
    ConnectionProfile profile = ConnectionProfile::decode(bytes);
    profile.validate();

    std::optional<ConnectionProfile> stored;
    try {
        stored = load(profile.id);
    } catch (const std::exception&) {
        // No usable stored profile: the import writes a fresh one.
    }
    if (stored) {
        if (stored->host != profile.host || stored->port != profile.port ||
            stored->user != profile.user || stored->hostKey != profile.hostKey) {
            throw ClientError("This profile ID already belongs to a different server");
        }
        if (stored->isEnrolled()) {
            return *stored;
        }
    }

    if (profile.bootstrap) {
        if (!profile.keyUsableAt(now())) {
            throw ClientError(
                "This download expired. Download a fresh client from your server console.");
        }
        putKey(*profile.bootstrap, "bootstrap." + profile.id, bridge());
    }
    profile.bootstrap.reset();
    save(profile);
    return profile;
}

ConnectionProfile ClientStore::importProfile(const fs::path& file) const {
    return importProfile(file, &KeyStore::put);
}

} // namespace quendra
