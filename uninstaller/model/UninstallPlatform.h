#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quendra {

// A confirmation the user answers with one of two buttons.
struct UninstallAlert {
    QString message;
    QString informative;
    QString confirm; // the first button
    QString cancel;  // the second
};

// The desktop services the uninstall model asks for, behind one narrow
// interface so that tests can stand in for them. All calls come from the
// main thread.
class UninstallPlatform {
public:
    virtual ~UninstallPlatform() = default;

    // The bundles of the running apps with this identifier, in the order
    // the system lists them.
    virtual std::vector<std::filesystem::path> runningApps(std::string_view identifier) = 0;

    // Lets the user pick one app bundle, modally (no title, prompt or start
    // folder of ours); none when the user cancels.
    virtual std::optional<std::filesystem::path> chooseAppBundle() = 0;

    // Shows the alert modally, in warning style; true only when the user
    // pressed its first button.
    virtual bool confirm(const UninstallAlert& alert) = 0;

protected:
    UninstallPlatform() = default;
    UninstallPlatform(const UninstallPlatform&) = default;
    UninstallPlatform& operator=(const UninstallPlatform&) = default;
};

} // namespace quendra
