#include "core/ClientError.h"
#include "core/ProcessTable.h"
#include "uninstaller/LockFile.h"
#include "uninstaller/OwnProcesses.h"
#include "uninstaller/PathText.h"
#include "uninstaller/ServerFiles.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <csignal>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

const char* const notIdentified = "The server lock is held by a process that could not be safely "
                                  "identified. Stop that instance before uninstalling.";

// The server app's command line: the runtime's interpreter running the
// server.py beside the runtime folder with "run", for this data folder.
bool isServerProcess(pid_t pid, const std::string& runtime, const fs::path& data) {
    const auto snapshot = UninstallCore::snapshot(pid);
    const auto program = uninstall::ownProgram(pid);
    if (!snapshot || !program) {
        return false;
    }
    const fs::path runtimeFolder(paths::text(runtime));
    if (program->native() != paths::resolved(runtimeFolder / "python/bin/python3")) {
        return false;
    }
    const auto& args = snapshot->args;
    const std::string script = (runtimeFolder.parent_path() / "server.py").native();
    if (std::find(args.begin(), args.end(), script) == args.end() ||
        std::find(args.begin(), args.end(), "run") == args.end()) {
        return false;
    }
    const auto dataArgument = serverfiles::dataArgument(args);
    return dataArgument && paths::resolved(*dataArgument) == paths::resolved(data);
}

} // namespace

void UninstallCore::stopOrphanServer(const UninstallLayout& layout,
                                     std::chrono::milliseconds limit) {
    const fs::path lockPath = layout.serverData / "server.lock";
    if (!exists(lockPath)) {
        return;
    }
    noSymlink(lockPath);
    auto lock = LockFile::open(lockPath, false);
    if (!lock) {
        throw ClientError("Could not check the server lock");
    }
    if (lock->tryLock()) {
        return;
    }
    const json::Value status = serverfiles::readJson(layout.serverData / "status.json");
    const json::Value native = serverfiles::readJson(layout.serverData / "native-server.json");

    const auto pid = serverfiles::pid(status);
    const auto runtime = serverfiles::runtime(native);
    // Taken before the process is examined: if the id is reused meanwhile,
    // the descriptor reports the end and the newcomer is never signalled.
    const auto server = pid ? process::Descriptor::open(*pid) : std::nullopt;
    if (!server || !runtime || !isServerProcess(*pid, *runtime, layout.serverData) ||
        server->ended()) {
        throw ClientError(notIdentified);
    }
    if (!server->signal(SIGTERM)) {
        throw ClientError("Could not ask the server supervisor to stop");
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!uninstall::waitUntil(limit, 200ms, [&lock] { return lock->tryLock(); })) {
        throw ClientError("The server has not released its databases yet. No data was removed.");
    }
    // Having released the lock it is on its way out. Until it is gone it
    // still looks like one of its own services, and a second signal would
    // cut its clean exit short.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    static_cast<void>(uninstall::waitUntil(std::max(left, std::chrono::milliseconds(0)), 200ms,
                                           [&server] { return server->ended(); }));
}

} // namespace quendra
