// The real server side from the packaged server resources, started with the
// server app's own command lines and left running without its app: the
// uninstaller finds it by its lock, status and command line, stops it and
// its services, and a whole uninstall then moves its data to the Trash.
//
// Every test runs alone (RUN_SERIAL): stopping the server component also asks
// every running app with the server's bundle identifier to quit.
#include "core/ClientStore.h"
#include "core/FileHelpers.h"
#include "core/Json.h"
#include "core/ProcessTable.h"
#include "core/ReadFile.h"
#include "server/ServerCommands.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/FreePort.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/PathText.h"
#include "uninstaller/ProcessSnapshot.h"
#include "uninstaller/UninstallCore.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

// The packaged server resources given by the build; scripts are reported relative to this folder.
const fs::path resources = QUENDRA_SERVER_RESOURCES;
// Each of the three stop phases of stopComponents may wait up to 300 seconds.
const StopLimits serverLimits{.apps = 300s, .server = 300s, .services = 300s};

// Truncates or creates the file with mode 0600 and close-on-exec. Children get it only through the
// explicit stream list given to spawn. Throws if the file cannot be opened.
UniqueFd outputFile(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return fd;
}

// The live processes that carry the data folder in QUENDRA_STATE_DIR or
// after their first --data.
std::vector<pid_t> processesOf(const fs::path& data) {
    // Both sides are compared after paths::resolved, so a differently spelled path to the same
    // folder still matches.
    const std::string folder = paths::resolved(data);
    std::vector<pid_t> found;
    for (const pid_t pid : process::allPIDs()) {
        const auto snapshot = UninstallCore::snapshot(pid);
        // A process that has ended or cannot be read gives no snapshot and is skipped.
        if (!snapshot) {
            continue;
        }
        const auto& args = snapshot->args;
        // Only the first "--data" counts. A trailing "--data" with no value after it does not
        // match.
        const auto flag = std::find(args.begin(), args.end(), "--data");
        if ((snapshot->state && paths::resolved(*snapshot->state) == folder) ||
            (flag != args.end() && std::next(flag) != args.end() &&
             paths::resolved(*std::next(flag)) == folder)) {
            found.push_back(pid);
        }
    }
    return found;
}

// The scripts that the interpreter runs in the live processes of the data
// folder, relative to the server resources: what the uninstaller counts as
// services of the interpreter, by the command lines the server and the
// server app really use. PostgreSQL, a program of the runtime folder, is
// left out.
std::multiset<std::string> scriptsOf(const fs::path& data) {
    // A multiset, because the same script can run in several processes; the service script is
    // expected six times.
    std::multiset<std::string> scripts;
    for (const pid_t pid : processesOf(data)) {
        const auto program = process::executable(pid);
        const auto snapshot = UninstallCore::snapshot(pid);
        // Processes whose program or snapshot can no longer be read are skipped, as are PostgreSQL
        // processes.
        if (!program || !snapshot || program->native().ends_with("/postgres")) {
            continue;
        }
        const auto ran = pythonScript(snapshot->args);
        // A process of the folder that runs no Python script is counted as "(none)", so an
        // unexpected one shows up in the comparison.
        scripts.insert(ran ? fs::path(*ran).lexically_relative(resources).string() : "(none)");
    }
    return scripts;
}

// `server.py run`, started as the server app starts it (working folder
// R/payload), with all seven services running.
class PackagedServer {
public:
    // Up to five attempts, each with a fresh Workspace port. Only a stderr mentioning "Address
    // already in use" leads to another attempt; any other failure throws at once with the server's
    // stderr.
    PackagedServer(const fs::path& data, const fs::path& scratch) {
        const auto arguments = server::serverRunArguments(
            QString::fromStdString(resources.string()), QString::fromStdString(data.string()));
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::vector<std::string> words{
                "-C", (resources / "payload").string(),
                "QUENDRA_WORKSPACE_PORT=" + std::to_string(test::freePort()),
                "PYTHONDONTWRITEBYTECODE=1", (resources / "runtime/python/bin/python3").string()};
            for (const QString& argument : arguments) {
                words.push_back(argument.toStdString());
            }
            // Both output files are truncated on every attempt, so the stderr that is checked
            // belongs to the current attempt only.
            errors_ = scratch / "server.err";
            const UniqueFd output = outputFile(scratch / "server.out");
            const UniqueFd error = outputFile(errors_);
            // Standard input is inherited; output and errors go to the files opened just above.
            process_.emplace(Process::spawn("/usr/bin/env", words,
                                            {StandardStreams::inherit, output.get(), error.get()}));
            // The result is "running" only when all seven services report Running under this
            // process's pid.
            const std::string state = waitForServices(data);
            if (state == "running") {
                return;
            }
            process_->stop();
            if (readFile(errors_).find("Address already in use") == std::string::npos) {
                throw std::runtime_error("the server did not start (" + state +
                                         "): " + readFile(errors_));
            }
        }
        throw std::runtime_error("no free Workspace port");
    }

    // Only reached after the constructor returned, which only happens once a process has been
    // placed and reported running.
    Process& process() { return *process_; }

private:
    // Polls status.json until the process ends ("ended"), the dashboard fails ("failed") or all
    // services run ("running"). If the wait ends otherwise, the state stays "starting".
    std::string waitForServices(const fs::path& data) {
        std::string state = "starting";
        test::eventually(
            [&] {
                if (!process_->running()) {
                    state = "ended";
                    return true;
                }
                try {
                    const json::Value status = json::parse(readFile(data / "status.json"));
                    // A status file written by an earlier attempt or run carries another pid, so
                    // it is ignored.
                    if (status.at("pid") != process_->pid()) {
                        return false;
                    }
                    const auto& services = status.at("services");
                    if (const auto dashboard = services.find("dashboard");
                        dashboard != services.end() && *dashboard == "Failed") {
                        state = "failed";
                        return true;
                    }
                    // Needs exactly seven service entries, each one "Running".
                    const bool all = services.size() == 7 &&
                                     std::all_of(services.begin(), services.end(),
                                                 [](const auto& s) { return s == "Running"; });
                    state = all ? "running" : state;
                    return all;
                } catch (const std::exception&) {
                    return false;
                }
            },
            300s);
        return state;
    }

    fs::path errors_;
    std::optional<Process> process_;
};

// HOME and XDG_DATA_HOME point into the test's own folder for the fixture's lifetime, so the
// uninstaller's Trash and home paths stay inside it. folder_ is declared first because every later
// member is built from its path.
class RealServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Fails the test if any process still carries the data folder in its command line or
        // state.
        EXPECT_EQ(processesOf(data_), std::vector<pid_t>{}) << "left running";
    }

    test::TemporaryFolder folder_;
    const fs::path home_ = folder_.path() / "home";
    const ScopedEnv homeEnv_{"HOME", home_.c_str()};
    const ScopedEnv dataHome_{"XDG_DATA_HOME", (folder_.path() / "data-home").c_str()};
    const fs::path data_ = home_ / "Library/Application Support/Quendra";
    const UninstallLayout layout_{home_, data_};
};

TEST_F(RealServerTest, ALeftOverServerAndItsServicesAreStopped) {
    fs::create_directories(data_);
    PackagedServer server(data_, folder_.path());
    // A local agent's MCP service, started with the server app's copied line.
    Pipe input = makePipe();
    const UniqueFd mcpOutput = outputFile(folder_.path() / "mcp.out");
    const std::string line = server::mcpCommandLine(QString::fromStdString(resources.string()),
                                                    QString::fromStdString(data_.string()))
                                 .toStdString();
    Process mcp = Process::spawn("/bin/sh", {"-c", line},
                                 {input.read.get(), mcpOutput.get(), mcpOutput.get()});
    // Closes the parent's copy of the read end after the spawn, so only the child holds it.
    input.read.reset();
    const fs::path script = resources / "payload/mcp_server.py";
    // Waits until a process of the data folder runs the MCP script, so the snapshot below already
    // includes it.
    ASSERT_TRUE(test::eventually([&] {
        const auto pids = processesOf(data_);
        return std::any_of(pids.begin(), pids.end(), [&](pid_t pid) {
            const auto snapshot = UninstallCore::snapshot(pid);
            return snapshot && std::find(snapshot->args.begin(), snapshot->args.end(),
                                         script.string()) != snapshot->args.end();
        });
    }));

    const std::multiset<std::string> scripts = scriptsOf(data_);
    EXPECT_EQ(scripts, (std::multiset<std::string>{"payload/mcp_server.py", "payload/service.py",
                                                   "payload/service.py", "payload/service.py",
                                                   "payload/service.py", "payload/service.py",
                                                   "payload/service.py", "server.py"}));

    // No app path is given, so only the leftover server and its services are found and stopped.
    UninstallCore::stopComponents("server", std::nullopt, layout_, serverLimits);
    EXPECT_EQ(server.process().waitFor(120s), 0) << "the server ends cleanly";
    // The stop reaches PostgreSQL as SIGINT, which its log records.
    EXPECT_NE(readFile(data_ / "logs/postgres.log").find("received SIGINT"), std::string::npos);
    EXPECT_TRUE(mcp.waitFor(120s).has_value()) << "the MCP service was stopped";
    EXPECT_EQ(processesOf(data_), std::vector<pid_t>{});
    // Nothing is left to stop the next time.
    UninstallCore::stopComponents("server", std::nullopt, layout_, serverLimits);
}

TEST_F(RealServerTest, AWholeUninstallOfBothWhileTheServerRuns) {
    fs::create_directories(data_);
    PackagedServer server(data_, folder_.path());
    // The client store lives under the layout's client data folder, and one sample profile is
    // saved in it.
    const ClientStore store(layout_.clientData());
    store.save(samples::profile());
    // A connection helper that an agent started.
    test::Standin helper(test::placeStandin(store.bridge()), folder_.path(), {});
    fs::create_directories(home_ / "Library/Preferences");
    std::ofstream(home_ / "Library/Preferences/com.fernwick.quendra.server.plist") << "prefs";

    std::vector<std::string> progress;
    // The default core uses the real Trash and the real stops, including asking apps to quit,
    // which is why these tests run alone.
    const UninstallCore core(layout_);
    const UninstallResult result =
        core.run({.server = true, .client = true, .keepServerData = false},
                 [&](const std::string& text) { progress.push_back(text); });
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Stopping the menu-bar client…",
                            "Removing Quendra connections from agent settings…",
                            "Stopping Quendra Server and its services…",
                            "Revoking this server's client SSH access…",
                        }));
    // keepClientConnections is left unset here, so the profiles and keys are kept while the
    // helpers are still moved.
    EXPECT_EQ(result.steps, (std::vector<std::string>{
                                "Client connection helpers moved to Trash",
                                "Saved client profiles and Keychain keys kept",
                                "Restart your agents to discard cached Quendra settings",
                                "Server data moved to Trash",
                                "External backups and unrelated SSH/agent settings were preserved",
                            }));
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
    EXPECT_EQ(server.process().waitFor(120s), 0);
    // The helper was stopped with a single TERM.
    EXPECT_EQ(helper.received(), "TERM\n");

    const fs::path trash = folder_.path() / "data-home/Trash/files";
    EXPECT_FALSE(fs::exists(data_));
    EXPECT_TRUE(fs::exists(trash / "Quendra/config.json"));
    EXPECT_TRUE(fs::exists(trash / "bin/QuendraBridge"));
    EXPECT_TRUE(fs::exists(trash / "com.fernwick.quendra.server.plist"));
    // The saved profile is kept in place, as the "kept" step reports.
    EXPECT_EQ(store.profiles().size(), 1U);
}

} // namespace
} // namespace quendra
