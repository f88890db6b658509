#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What passes between the uninstaller's window and model and the uninstall
// procedure. Plain values, copied; no behaviour beyond what is declared here.
namespace quendra {

// What the user chose to remove and keep, and the app bundles found or
// chosen. The initial selection chooses nothing and keeps everything.
struct UninstallSelection {
    bool server = false;
    bool client = false;
    // Only read when `server` is chosen.
    bool keepServerData = true;
    // Only read when `client` is chosen: profiles, keys and the client's
    // registration on its servers stay.
    bool keepClientConnections = true;
    std::optional<std::filesystem::path> serverApp{};
    std::optional<std::filesystem::path> clientApp{};
};

// Where the user's home folder and the server data folder lie. Paths are
// kept exactly as given: nothing is resolved or normalised.
class UninstallLayout {
    // Declared first: it is set before `serverData`.
    std::filesystem::path home_;

public:
    UninstallLayout(std::filesystem::path home, std::filesystem::path data)
        : home_(std::move(home)), serverData(std::move(data)) {}

    // The current user's: the home folder and the server's default data
    // folder under it.
    static UninstallLayout standard();

    [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }

    // The client store folder of this user; it never follows `serverData`.
    [[nodiscard]] std::filesystem::path clientData() const;

    std::filesystem::path serverData;
};

// What a finished uninstall reports: the steps done, in order, and what
// needs the user's attention.
struct UninstallResult {
    std::vector<std::string> steps;
    std::vector<std::string> warnings;
};

} // namespace quendra
