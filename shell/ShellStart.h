#pragma once

#include "core/UniqueFd.h"

#include <string>
#include <vector>

namespace quendra::shell {

// What a later launch forwards so that the window it raises may take focus
// (the desktop's focus-stealing prevention asks for proof of a user action).
struct ActivationTokens {
    std::string activationToken; // XDG_ACTIVATION_TOKEN (Wayland)
    std::string startupId;       // DESKTOP_STARTUP_ID (X11)
};

// What an app's main hands to its shell before the Qt application object
// exists: that object takes the arguments it recognises out of argv, and on
// X11 the startup id out of the environment.
class ShellStart {
public:
    // Installs the quit signal handlers (first, so no SIGTERM is lost), then
    // copies argv, takes the launch report descriptor out of the environment
    // and reads the activation tokens. Call first thing in main.
    static ShellStart capture(int argc, const char* const* argv);

    ShellStart(ShellStart&&) noexcept = default;
    ShellStart& operator=(ShellStart&&) noexcept = default;
    ShellStart(const ShellStart&) = delete;
    ShellStart& operator=(const ShellStart&) = delete;

    // Every element of argv as given, the program first.
    [[nodiscard]] const std::vector<std::string>& arguments() const { return arguments_; }
    [[nodiscard]] const ActivationTokens& tokens() const { return tokens_; }
    // The launcher's report pipe (none when nobody waits for a report); the
    // shell takes it once.
    UniqueFd takeLaunchReport() { return std::move(launchReport_); }

private:
    ShellStart() = default;

    std::vector<std::string> arguments_;
    ActivationTokens tokens_;
    UniqueFd launchReport_;
};

} // namespace quendra::shell
