#include "core/ClientError.h"
#include "core/ProcessTable.h"
#include "uninstaller/OwnProcesses.h"
#include "uninstaller/PathText.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {

std::vector<pid_t> UninstallCore::helperPIDs(const fs::path& bridge) {
    const std::string program = paths::resolved(bridge);
    std::vector<pid_t> found;
    for (const pid_t pid : process::allPIDs()) {
        if (pid == ::getpid()) {
            continue;
        }
        if (const auto running = uninstall::ownProgram(pid); running && *running == program) {
            found.push_back(pid);
        }
    }
    return found;
}

void UninstallCore::stopHelpers(const std::vector<pid_t>& pids,
                                const std::vector<fs::path>& programs,
                                std::chrono::milliseconds limit) {
    std::vector<std::string> allowed;
    for (const auto& path : programs) {
        allowed.push_back(paths::resolved(path));
    }
    // A program that was moved while it runs is reported at its new place,
    // which is why that place is among the allowed ones.
    const auto runsAllowed = [&allowed](const process::Descriptor& helper) {
        const auto program = uninstall::ownProgram(helper.pid());
        return program &&
               std::find(allowed.begin(), allowed.end(), program->native()) != allowed.end() &&
               !helper.ended();
    };
    std::vector<process::Descriptor> helpers;
    for (const pid_t pid : pids) {
        // Taken before the program is checked: a reused id is never hit.
        if (auto helper = process::Descriptor::open(pid); helper && runsAllowed(*helper)) {
            // A helper that ended meanwhile needs no signal.
            static_cast<void>(helper->signal(SIGTERM));
            helpers.push_back(std::move(*helper));
        }
    }
    if (!uninstall::waitUntil(limit, 100ms, [&helpers] { return uninstall::allEnded(helpers); })) {
        throw ClientError("A Quendra agent helper is still running. Close its agent and run the "
                          "uninstaller again.");
    }
}

} // namespace quendra
