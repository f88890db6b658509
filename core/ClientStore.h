#pragma once

#include "core/ConnectionProfile.h"
#include "core/UnixTime.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace quendra {

// The client's private folder: `profiles/<id>.json` (mode 0600 in a 0700
// folder) and the installed bridge `bin/QuendraBridge` (0700). It holds no
// state beyond its root; every operation goes to the folder and blocks.
class ClientStore {
public:
    explicit ClientStore(std::filesystem::path root) : root_(std::move(root)) {}

    // "<home>/Library/Application Support/Quendra Client".
    static ClientStore standard();

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    // The installed bridge: the program agent entries start and the key
    // store trusts.
    [[nodiscard]] std::filesystem::path bridge() const;

    // Throws ClientError "Invalid profile ID" unless the id is a lower-case
    // canonical UUID.
    [[nodiscard]] std::filesystem::path profileURL(std::string_view id) const;

    // A stored, validated profile. Every failure is passed on: ClientError,
    // json::DecodingError, std::filesystem::filesystem_error.
    [[nodiscard]] ConnectionProfile load(std::string_view id) const;

    // Every valid stored profile, sorted by label (code points of the NFC
    // forms, stable). Unreadable, undecodable or invalid entries are skipped;
    // a missing folder gives an empty list and creates nothing.
    [[nodiscard]] std::vector<ConnectionProfile> profiles() const;

    // Writes the profile without `bootstrap`, privately and atomically.
    void save(const ConnectionProfile& profile) const;

    // Copies the program to a temporary name in `bin` and renames it over
    // the installed bridge, so the old one stays until the new one is whole.
    // No temporary copy is left behind on any failure.
    void installBridge(const std::filesystem::path& program) const;

    // How the one-time key reaches the key store: value, account, trusted
    // bridge.
    using PutKey = std::function<void(std::string_view value, std::string_view account,
                                      const std::filesystem::path& bridge)>;

    // Connection files larger than this are refused unread.
    static constexpr std::size_t maximumImportSize = 32767;

    // Imports a connection file and returns the profile now in effect. An
    // enrolled profile of the same server is returned as stored, and nothing
    // is written; otherwise the one-time key (if any) goes to the key store
    // through `putKey` while `now()` is before `expires`, and the profile is
    // saved without it.
    ConnectionProfile importProfile(const std::filesystem::path& file, const PutKey& putKey,
                                    const UnixClock& now = unixSeconds) const;

    // The same, keeping the one-time key in the user's key store.
    ConnectionProfile importProfile(const std::filesystem::path& file) const;

private:
    std::filesystem::path root_;
};

} // namespace quendra
