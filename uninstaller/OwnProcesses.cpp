/*
 * Gives the stop operations their view of other processes: `ownProgram` and `snapshot` first
 * require that the process's real user is ours, then read its executable or its /proc argument and
 * environment blocks. `waitUntil` polls a condition against a deadline, and `allEnded` is the
 * condition used for descriptors already signalled.
 */
#include "uninstaller/OwnProcesses.h"

#include "core/ProcessTable.h"
#include "core/ReadFile.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace uninstall {

std::optional<fs::path> ownProgram(pid_t pid) {
    if (process::realUser(pid) != ::getuid()) {
        return std::nullopt;
    }
    return process::executable(pid);
}

bool waitUntil(std::chrono::milliseconds limit, std::chrono::milliseconds interval,
               const std::function<bool()>& done) {
    // A steady clock, so a change of the wall clock neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so even a zero limit tests it once; with 1000ms
    // and 200ms it is tested about six times, at 0, 200, …, 1000ms, before false.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

bool allEnded(const std::vector<process::Descriptor>& processes) {
    return std::all_of(processes.begin(), processes.end(),
                       [](const process::Descriptor& process) { return process.ended(); });
}

} // namespace uninstall

std::optional<ProcessSnapshot> UninstallCore::snapshot(pid_t pid) {
    // /proc has no folder for a zero or negative id.
    if (pid <= 0 || process::realUser(pid) != ::getuid()) {
        return std::nullopt;
    }
    const fs::path folder = fs::path("/proc") / std::to_string(pid);
    std::string arguments;
    std::string environment;
    try {
        // Each block is read only up to `maximumProcessBlock` bytes; `parseProcessSnapshot` then
        // checks their combined size against the same bounds.
        arguments = readFilePrefix(folder / "cmdline", maximumProcessBlock);
        environment = readFilePrefix(folder / "environ", maximumProcessBlock);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    // The id may have gone to another user's process while we read.
    if (process::realUser(pid) != ::getuid()) {
        return std::nullopt;
    }
    return parseProcessSnapshot(arguments, environment);
}

} // namespace quendra
