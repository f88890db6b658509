#pragma once

#include "core/ProcessTable.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace quendra {

// An app that runs: a process of ours whose program lies in an app
// bundle's Contents/MacOS.
struct RunningApp {
    process::Descriptor process;
    std::filesystem::path bundle;

    // The app's normal quit request (its quit path turns SIGTERM into a
    // Quit). False when it cannot be delivered.
    [[nodiscard]] bool requestQuit() const noexcept;

    // True once the app is gone or a zombie.
    [[nodiscard]] bool hasEnded() const noexcept { return process.ended(); }
};

// The running apps of the real user whose bundle's CFBundleIdentifier is
// exactly `identifier`, in the order the system lists them. A bundle that is
// gone (deleted while its app runs) is known by the Info.plist that its app
// keeps open, as the apps' shell does; a moved one by its new place.
std::vector<RunningApp> runningApps(std::string_view identifier);

} // namespace quendra
