#include "core/RunningApps.h"

#include "core/Bundle.h"

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {

bool RunningApp::requestQuit() const noexcept {
    return process.signal(SIGTERM);
}

std::vector<RunningApp> runningApps(std::string_view identifier) {
    std::vector<RunningApp> apps;
    // Several processes may run from one bundle; read its Info.plist once.
    std::map<fs::path, std::optional<std::string>> identifiers;
    const uid_t user = ::getuid();
    for (const pid_t pid : process::allPIDs()) {
        auto descriptor = process::Descriptor::open(pid);
        if (!descriptor || process::realUser(pid) != user) {
            continue;
        }
        const auto program = process::executable(pid);
        if (!program) {
            continue;
        }
        const auto bundle = bundle::containing(*program);
        if (!bundle || program->parent_path() != bundle::programs(*bundle)) {
            continue;
        }
        auto known = identifiers.find(*bundle);
        if (known == identifiers.end()) {
            known = identifiers.emplace(*bundle, bundle::identifier(*bundle)).first;
        }
        // What was read describes this very process only while it still
        // runs; an id reused in between is passed over.
        if (known->second != identifier || descriptor->ended()) {
            continue;
        }
        apps.push_back(RunningApp{std::move(*descriptor), *bundle});
    }
    return apps;
}

} // namespace quendra
