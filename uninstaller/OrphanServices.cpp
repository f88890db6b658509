#include "core/ClientError.h"
#include "core/ProcessTable.h"
#include "uninstaller/OwnProcesses.h"
#include "uninstaller/PathText.h"
#include "uninstaller/ProcessSnapshot.h"
#include "uninstaller/ServerFiles.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

// Tells the services of one data folder: programs from its server's runtime
// folder, or that runtime's interpreter running the server side's own code,
// that carry the folder in QUENDRA_STATE_DIR or after their first --data.
// The interpreter alone says nothing: a virtual environment's is a link to
// the system's, which any program of the user's may run.
class ServiceTest {
public:
    ServiceTest(const std::string& runtime, const fs::path& data)
        : runtimeFolder_(paths::resolved(runtime)),
          interpreter_(paths::resolved(fs::path(runtimeFolder_) / "python/bin/python3")),
          payload_(paths::resolved(fs::path(paths::text(runtime)).parent_path() / "payload")),
          serverScript_(
              paths::resolved(fs::path(paths::text(runtime)).parent_path() / "server.py")),
          data_(paths::resolved(data)) {}

    // The program of the process when it is one of the services.
    [[nodiscard]] std::optional<fs::path> program(pid_t pid) const {
        if (pid == ::getpid()) {
            return std::nullopt;
        }
        auto program = uninstall::ownProgram(pid);
        if (!program) {
            return std::nullopt;
        }
        const bool interpreter = program->native() == interpreter_;
        if (!interpreter && !program->native().starts_with(runtimeFolder_ + "/")) {
            return std::nullopt;
        }
        const auto snapshot = UninstallCore::snapshot(pid);
        if (!snapshot || (interpreter && !runsOurCode(snapshot->args))) {
            return std::nullopt;
        }
        const auto dataArgument = serverfiles::dataArgument(snapshot->args);
        if ((snapshot->state && paths::resolved(*snapshot->state) == data_) ||
            (dataArgument && paths::resolved(*dataArgument) == data_)) {
            return program;
        }
        return std::nullopt;
    }

    // Whether the process behind the descriptor is still one of them.
    [[nodiscard]] bool belongs(const process::Descriptor& service) const {
        return program(service.pid()) && !service.ended();
    }

private:
    // Whether the interpreter runs a script of the payload beside the
    // runtime folder, or the server.py there. The server starts its
    // services, and the server app copies the MCP line, with the script's
    // absolute path; a relative one is not taken.
    [[nodiscard]] bool runsOurCode(const std::vector<std::string>& args) const {
        const auto script = pythonScript(args);
        if (!script || !fs::path(*script).is_absolute()) {
            return false;
        }
        const std::string path = paths::resolved(*script);
        return path == serverScript_ || paths::isBelow(path, payload_);
    }

    std::string runtimeFolder_;
    std::string interpreter_;
    std::string payload_;
    std::string serverScript_;
    std::string data_;
};

} // namespace

void UninstallCore::stopOrphanServices(const UninstallLayout& layout,
                                       std::chrono::milliseconds limit) {
    const fs::path nativeFile = layout.serverData / "native-server.json";
    if (!exists(nativeFile)) {
        return;
    }
    const auto runtime = serverfiles::runtime(serverfiles::readJson(nativeFile));
    if (!runtime) {
        throw ClientError("The server runtime location needs manual review");
    }
    const ServiceTest test(*runtime, layout.serverData);

    std::vector<process::Descriptor> targets;
    for (const pid_t pid : process::allPIDs()) {
        // Taken before the process is examined, so what is read describes
        // the process that is signalled.
        if (auto service = process::Descriptor::open(pid); service && test.belongs(*service)) {
            targets.push_back(std::move(*service));
        }
    }
    std::vector<process::Descriptor> signalled;
    for (const auto& service : targets) {
        const auto program = test.program(service.pid());
        if (!program || service.ended()) {
            continue;
        }
        // PostgreSQL takes an interrupt as its fast shutdown.
        static_cast<void>(
            service.signal(program->native().ends_with("/postgres") ? SIGINT : SIGTERM));
        signalled.push_back(service);
    }
    if (!uninstall::waitUntil(limit, 200ms,
                              [&signalled] { return uninstall::allEnded(signalled); })) {
        throw ClientError(
            "A Quendra service is still stopping. No server data was removed; wait and try again.");
    }
}

} // namespace quendra
