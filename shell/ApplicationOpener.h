#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendra::shell {

// What became of one launch.
struct LaunchResult {
    // The launch failed (the program could not be started): the system's
    // description.
    std::optional<QString> error;
    // The bundle now running for the launch, symbolic links resolved: the
    // started one, or the one already running that it handed over to. None
    // when no application reported (the program ended without a report).
    std::optional<std::filesystem::path> bundle;
};

// Opens an app bundle with arguments, as the desktop opens an app: the
// program that its Info.plist names in Contents/MacOS is started detached
// (see startDetached) with the write end of a report pipe whose number is in
// QUENDRA_LAUNCH_FD. Returns at once; `done` runs once, later, on the main
// thread, unless `context` is gone by then.
void openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                     QObject* context, std::function<void(const LaunchResult&)> done);

} // namespace quendra::shell
