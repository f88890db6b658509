#pragma once

#include "core/RunningApps.h"
#include "shell/ApplicationOpener.h"
#include "tests/support/Waits.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Folders, launches and clean-up for the tests that start real bundles.
namespace quendra::shell::test {

// The bundle identifier of the probe app (tests/shell/probe).
inline const std::string probeIdentifier = "com.fernwick.quendra.test.probe";

// Gives the test process (and whatever it starts) home, temporary and XDG
// folders of its own, restoring the old values when it goes.
class PrivateFolders {
public:
    PrivateFolders();
    ~PrivateFolders();
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

    [[nodiscard]] std::filesystem::path path(const std::string& name) const;
    [[nodiscard]] std::filesystem::path temporary() const { return path("tmp"); }

private:
    QTemporaryDir root_;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// Waits (handling events) until `condition` holds; false when it did not
// within the time.
bool eventually(const std::function<bool()>& condition,
                int milliseconds = quendra::test::conditionWait);

// Opens a bundle and waits (handling events) for what became of it.
LaunchResult launch(const std::filesystem::path& bundle,
                    const std::vector<std::string>& arguments = {},
                    int milliseconds = quendra::test::conditionWait);

// The running apps of the identifier that this test started: those with
// the test's own XDG_RUNTIME_DIR.
std::vector<RunningApp> ourApps(const std::string& identifier);

// Asks every running app of the identifier that this test started to quit and waits for the end;
// false when one is still running after the wait.
bool quitApps(const std::string& identifier, int milliseconds = quendra::test::conditionWait);

// The ids of the identifier's running apps that this test started.
std::vector<pid_t> runningPids(const std::string& identifier);

// A process's arguments, read from /proc.
QStringList commandLine(pid_t pid);

// The lines of a text file (none when it is missing).
QStringList lines(const std::filesystem::path& file);

// The path with symbolic links resolved.
std::filesystem::path resolved(const std::filesystem::path& path);

} // namespace quendra::shell::test
