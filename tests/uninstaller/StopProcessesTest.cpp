// Stopping what still runs before anything is moved: the apps, a left-over
// server process, its services and the connection helpers, all played by
// the stand-in program from the places the real ones run from.
#include "core/Json.h"
#include "tests/support/TestFiles.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

// Every lock holder that fails any of the identity checks must lead to this whole message, with no
// signal sent.
const std::string notIdentifiedText = "The server lock is held by a process that could not be "
                                      "safely identified. Stop that instance before uninstalling.";
const std::string serviceStoppingText =
    "A Quendra service is still stopping. No server data was removed; wait and try again.";
// Half a second is enough for the tests whose processes ignore their signal: the failure comes
// once the wait has run out.
const StopLimits shortLimits{.apps = 500ms, .server = 500ms, .services = 500ms};
// Waits that end once the processes have: these limits are never reached.
const StopLimits patientLimits{.apps = 120s, .server = 120s, .services = 120s};

// A home with a server data folder D and the server's runtime folder R,
// whose interpreter is a link to a program outside it (as a virtual
// environment's is). Every program is the stand-in.
class StopTest : public ::testing::Test {
protected:
    // The runtime's python3 is a link to an interpreter outside the runtime, and
    // native-server.json records the runtime folder, which the stopping code reads to know which
    // programs belong to the server side.
    StopTest() {
        fs::create_directories(data_);
        placeStandin(folder_.path() / "system/python3.11");
        fs::create_directories(runtime_ / "python/bin");
        fs::create_symlink(folder_.path() / "system/python3.11", runtime_ / "python/bin/python3");
        placeStandin(runtime_ / "postgres/bin/postgres");
        placeStandin(runtime_ / "postgres/bin/postgresql");
        test::writeFile(
            data_ / "native-server.json",
            json::compactEscaped({{"runtime", runtime_.string()}, {"version", "0.2.3"}}));
    }

    static fs::path placeStandin(const fs::path& program) { return test::placeStandin(program); }

    // The home folder is folder/home, and data_ lies at the standard server data place inside it.
    [[nodiscard]] UninstallLayout layout() const { return {folder_.path() / "home", data_}; }

    // Every process of these tests is started through here, with the fixture's temporary folder.
    test::Standin run(const fs::path& program, test::Standin::Options options) {
        return test::Standin(program, folder_.path(), std::move(options));
    }

    // The server process as the server app starts it, holding the lock.
    test::Standin server(const std::string& dataArgument, bool shrug = false) {
        // The command line follows the server app's: server.py, run, --data, then the runtime and
        // payload folders, while the process holds data_/server.lock; with shrug it receives its
        // signal but keeps running.
        test::Standin process =
            run(runtime_ / "python/bin/python3",
                {.arguments = {(folder_.path() / "Resources/server.py").string(), "run", "--data",
                               dataArgument, "--runtime", runtime_.string(), "--payload",
                               (folder_.path() / "Resources/payload").string()},
                 .lock = data_ / "server.lock",
                 .shrug = shrug});
        // status.json names the process's pid, which the orphan check compares with the holder of
        // the lock.
        writeStatus(json::Value(process.pid()));
        return process;
    }

    // The pid is a json::Value so that cases can write text, fractions or numbers beyond 32 bits
    // in its place.
    void writeStatus(const json::Value& pid) {
        test::writeFile(
            data_ / "status.json",
            json::compactEscaped({{"pid", pid}, {"message", "Running"}, {"services", {}}}));
    }

    test::TemporaryFolder folder_;
    const fs::path data_ = folder_.path() / "home/Library/Application Support/Quendra";
    const fs::path runtime_ = folder_.path() / "Resources/runtime";
    const fs::path payload_ = folder_.path() / "Resources/payload";
};

// The bundle's Info.plist names the identifier, and the returned path is the executable inside
// Contents/MacOS, which is what gets run.
fs::path makeApp(const fs::path& bundle, const std::string& identifier) {
    test::writeFile(bundle / "Contents/Info.plist",
                    "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier +
                        "</string></dict></plist>");
    return test::placeStandin(bundle / "Contents/MacOS/Quendra");
}

// Kinds of their own: the real identifiers would reach the apps of any
// other test that runs meanwhile.
TEST_F(StopTest, TheComponentsAppsAreAskedToQuitAndWaitedFor) {
    // A lowercase random UUID makes the identifier unique to this run.
    const std::string kind = "client-" + asciiLower(newUuid());
    const fs::path app =
        makeApp(folder_.path() / "Quendra Client.app", "com.fernwick.quendra." + kind);
    // The stranger's identifier only adds "x" to the end, so a match on the prefix alone would
    // wrongly count it.
    const fs::path other =
        makeApp(folder_.path() / "Other.app", "com.fernwick.quendra." + kind + "x");
    auto first = run(app, {});
    auto second = run(app, {});
    auto stranger = run(other, {});

    UninstallCore::stopComponents(kind, std::nullopt, layout(), patientLimits);
    // Both copies of the same app get TERM, and the wait lasts until each has ended.
    EXPECT_EQ(first.received(), "TERM\n");
    EXPECT_EQ(second.received(), "TERM\n");
    EXPECT_TRUE(first.ended());
    EXPECT_TRUE(second.ended());
    EXPECT_EQ(stranger.received(), "");
    EXPECT_FALSE(stranger.ended());
}

TEST_F(StopTest, AnAppThatDoesNotQuitStopsTheUninstall) {
    const std::string kind = "client-" + asciiLower(newUuid());
    auto stubborn =
        run(makeApp(folder_.path() / "Quendra Client.app", "com.fernwick.quendra." + kind),
            {.shrug = true});
    // The app receives TERM but keeps running; once the 500 ms limit for apps has passed, the run
    // fails with this message.
    EXPECT_EQ(test::failureText([&] {
                  UninstallCore::stopComponents(kind, std::nullopt, layout(), shortLimits);
              }),
              "Quendra is still stopping. Wait for it to quit, then try again. No databases were "
              "force-killed.");
    EXPECT_EQ(stubborn.received(), "TERM\n");
    // Only TERM was received, and the process still runs afterwards: nothing stronger was sent to
    // it.
    EXPECT_FALSE(stubborn.ended());
}

TEST_F(StopTest, ALeftOverServerIsIdentifiedAndStoppedByItsLock) {
    fs::create_directory_symlink(data_, folder_.path() / "data link");
    fs::create_directory_symlink(data_.parent_path(), folder_.path() / "parent link");
    // Its --data as the app gives it, through a link to the folder, and
    // through a link to the folder's parent.
    for (const fs::path& spelling :
         {data_, folder_.path() / "data link", folder_.path() / "parent link/Quendra"}) {
        // Each spelling gets a fresh server; --data is resolved through the links, so all three
        // lead to the data folder whose lock the process holds.
        auto process = server(spelling.string());
        UninstallCore::stopOrphanServer(layout(), 120s);
        EXPECT_EQ(process.received(), "TERM\n") << spelling;
        EXPECT_TRUE(process.ended()) << spelling;
    }
    // A lock left behind by a crash is free: nothing to stop.
    UninstallCore::stopOrphanServer(layout(), 120s);
}

// Each case starts a lock holder that passes every check but one, and none of them may get a
// signal, not even the unrelated process that status.json may name.
TEST_F(StopTest, ALockHolderThatIsNotIdentifiedIsNeverSignalled) {
    const fs::path otherRuntime = folder_.path() / "Other/runtime";
    placeStandin(otherRuntime / "python/bin/python3");
    auto unrelated = run(placeStandin(folder_.path() / "bin/unrelated"), {});
    const fs::path script = folder_.path() / "Resources/server.py";
    const fs::path python = runtime_ / "python/bin/python3";
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directories(elsewhere);

    struct Case {
        std::string name;
        fs::path program;
        std::vector<std::string> arguments;
        std::function<void(pid_t holder)> files;
        std::string expected;
    };
    // status gives a case action that writes a fixed pid whatever the holder's is, so only the
    // status record is wrong.
    const auto status = [this](const json::Value& pid) {
        return [=, this](pid_t) {
            writeStatus(pid);
        };
    };
    // holderStatus writes the holder's own pid, so in those cases only the command line or the
    // interpreter differs from the server's.
    const auto holderStatus = [this](pid_t holder) {
        writeStatus(json::Value(holder));
    };
    const std::vector<std::string> good{script.string(), "run", "--data", data_.string()};
    const std::vector<Case> cases{
        {"status names an unrelated program", python, good, status(json::Value(unrelated.pid())),
         notIdentifiedText},
        {"first --data names another folder",
         python,
         {script.string(), "run", "--data", elsewhere.string(), "--data", data_.string()},
         holderStatus,
         notIdentifiedText},
        {"no run",
         python,
         {script.string(), "--data", data_.string()},
         holderStatus,
         notIdentifiedText},
        {"another server.py",
         python,
         {(elsewhere / "server.py").string(), "run", "--data", data_.string()},
         holderStatus,
         notIdentifiedText},
        {"another runtime's interpreter", otherRuntime / "python/bin/python3", good, holderStatus,
         notIdentifiedText},
        {"pid is text", python, good, status(json::Value("1")), notIdentifiedText},
        {"pid is not whole", python, good, status(json::Value(1.5)), notIdentifiedText},
        {"pid beyond 32 bits", python, good, status(json::Value(std::int64_t{1} << 33)),
         notIdentifiedText},
        {"runtime is no text", python, good,
         [&](pid_t holder) {
             // The status is correct, but the runtime in the record is a number and not a folder.
             writeStatus(json::Value(holder));
             test::writeFile(data_ / "native-server.json", R"({"runtime": 7})");
         },
         notIdentifiedText},
        {"status is missing", python, good, [&](pid_t) { fs::remove(data_ / "status.json"); },
         "file error: "},
        {"status is no JSON", python, good,
         [&](pid_t) { test::writeFile(data_ / "status.json", "pid"); }, "other error: "},
    };
    // The record is written again for every case, because the runtime case overwrites it.
    for (const Case& entry : cases) {
        test::writeFile(data_ / "native-server.json",
                        json::compactEscaped({{"runtime", runtime_.string()}}));
        auto holder =
            run(entry.program, {.arguments = entry.arguments, .lock = data_ / "server.lock"});
        entry.files(holder.pid());
        const std::string failure =
            test::failureText([&] { UninstallCore::stopOrphanServer(layout(), 500ms); });
        // Only the beginning of the last two messages is fixed; the rest comes from the failed
        // read or parse.
        EXPECT_TRUE(failure.starts_with(entry.expected)) << entry.name << ": " << failure;
        EXPECT_EQ(holder.received(), "") << entry.name;
        EXPECT_EQ(unrelated.received(), "") << entry.name;
        // The holder is stopped so the next case can take the lock.
        holder.process().stop();
    }
}

TEST_F(StopTest, ALinkInPlaceOfTheLockIsRefused) {
    auto process = server(data_.string());
    // The process still holds the lock file, now named real.lock, while server.lock becomes a link
    // to it; the link is refused before any signal, and the tree is left as it was.
    fs::rename(data_ / "server.lock", data_ / "real.lock");
    fs::create_symlink(data_ / "real.lock", data_ / "server.lock");
    const auto state = test::treeState(data_);
    EXPECT_EQ(test::failureText([&] { UninstallCore::stopOrphanServer(layout(), 500ms); }),
              "A symbolic link needs manual review: " + (data_ / "server.lock").string());
    EXPECT_EQ(process.received(), "");
    EXPECT_EQ(test::treeState(data_), state);
}

TEST_F(StopTest, AServerThatKeepsItsLockStopsTheUninstall) {
    // With shrug the server gets TERM but keeps its lock, so after 500 ms the run fails and no
    // data is touched.
    auto process = server(data_.string(), true);
    EXPECT_EQ(test::failureText([&] { UninstallCore::stopOrphanServer(layout(), 500ms); }),
              "The server has not released its databases yet. No data was removed.");
    EXPECT_EQ(process.received(), "TERM\n");
}

TEST_F(StopTest, TheServicesOfTheDataFolderAreStopped) {
    fs::create_directory_symlink(data_, folder_.path() / "data link");
    const fs::path other = folder_.path() / "other data";
    const std::string state = "QUENDRA_STATE_DIR=";
    // Services are matched in different ways: postgres by its --data argument, postgresql by the
    // state variable, and the MCP service by the runtime's interpreter running the payload's
    // script with the folder reached through a link.
    auto postgres =
        run(runtime_ / "postgres/bin/postgres", {.arguments = {"--data", data_.string()}});
    // One whose exit takes a while: it is waited for until it has ended,
    // not only until it no longer looks like a service.
    auto postgresql = run(runtime_ / "postgres/bin/postgresql",
                          {.environment = {state + data_.string()}, .linger = true});
    // A local agent's MCP service: the interpreter, the folder through a link.
    auto mcp = run(runtime_ / "python/bin/python3",
                   {.arguments = {(payload_ / "mcp_server.py").string()},
                    .environment = {state + (folder_.path() / "data link").string()}});
    // foreign names another folder, laterData names the data folder only in its second --data (the
    // first one counts), and outsider is a postgres program outside the runtime.
    auto foreign =
        run(runtime_ / "postgres/bin/postgres", {.environment = {state + other.string()}});
    auto laterData = run(runtime_ / "postgres/bin/postgres",
                         {.arguments = {"--data", other.string(), "--data", data_.string()}});
    auto outsider = run(placeStandin(folder_.path() / "bin/postgres"),
                        {.environment = {state + data_.string()}});

    UninstallCore::stopOrphanServices(layout(), 120s);
    // postgres is sent INT, every other service TERM.
    EXPECT_EQ(postgres.received(), "INT\n");
    EXPECT_EQ(postgresql.received(), "TERM\n");
    EXPECT_EQ(mcp.received(), "TERM\n");
    for (auto* process : {&postgres, &postgresql, &mcp}) {
        EXPECT_TRUE(process->ended());
    }
    for (auto* process : {&foreign, &laterData, &outsider}) {
        EXPECT_EQ(process->received(), "");
        EXPECT_FALSE(process->ended());
    }
}

// The runtime's interpreter is the system's: only what runs the server
// side's own code counts, never another program of the user's on it.
TEST_F(StopTest, ServicesAreTheServerSidesOwnProgramsOnly) {
    const std::string state = "QUENDRA_STATE_DIR=" + data_.string();
    const fs::path interpreter = runtime_ / "python/bin/python3";
    const std::string service = (payload_ / "service.py").string();
    // The seven services as the server process starts them.
    std::vector<test::Standin> services;
    services.push_back(run(runtime_ / "postgres/bin/postgres",
                           {.arguments = {"--data", data_.string()}, .environment = {state}}));
    // Each interpreter service runs service.py after the flags -E, -s, -B and -u, with its name
    // and --data; the dashboard also gets a port.
    for (const std::string name : {"qdrant", "neo4j", "api", "dashboard", "worker", "watcher"}) {
        std::vector<std::string> arguments{"-E",    "-s", "-B",     "-u",
                                           service, name, "--data", data_.string()};
        if (name == "dashboard") {
            arguments.insert(arguments.end(), {"--port", "58090"});
        }
        services.push_back(run(interpreter, {.arguments = arguments, .environment = {state}}));
    }
    // The MCP line the server app copies for a local agent.
    services.push_back(run(interpreter, {.arguments = {(payload_ / "mcp_server.py").string()},
                                         .environment = {state}}));

    // The user's own programs on the same interpreter and data folder.
    const fs::path system = folder_.path() / "system/python3.11";
    const std::string tool = (folder_.path() / "home/mytool.py").string();
    std::vector<test::Standin> others;
    // All of these run the same interpreter file through its real path and share the state
    // variable, so only the script counts: a relative name, the user's tool, flags whose value
    // swallows the next word (-X dev, -W service), -c, -m, a path that leaves the payload through
    // "..", and a bare "mcp_server.py".
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"mytool.py", "--data", data_.string()},
             {tool, "--data", data_.string()},
             {"-E", "-X", "dev", tool, service, "--data", data_.string()},
             {"-W", service, tool, "--data", data_.string()},
             {"-c", "import runpy", service, "--data", data_.string()},
             {"-Bm", "mytool", service, "--data", data_.string()},
             {(payload_ / "../mytool.py").string(), "--data", data_.string()},
             {"mcp_server.py"},
         }) {
        others.push_back(run(system, {.arguments = arguments, .environment = {state}}));
    }

    UninstallCore::stopOrphanServices(layout(), 20s);
    for (std::size_t index = 0; index < services.size(); ++index) {
        // Index 0 is postgres, the only one sent INT.
        EXPECT_EQ(services[index].received(), index == 0 ? "INT\n" : "TERM\n") << index;
        EXPECT_TRUE(services[index].ended()) << index;
    }
    for (std::size_t index = 0; index < others.size(); ++index) {
        EXPECT_EQ(others[index].received(), "") << index;
        EXPECT_FALSE(others[index].ended()) << index;
    }
}

TEST_F(StopTest, AServiceThatKeepsRunningStopsTheUninstall) {
    // postgres receives INT and ignores it, so once the 500 ms limit has passed the run fails
    // without removing any data.
    auto service = run(runtime_ / "postgres/bin/postgres",
                       {.arguments = {"--data", data_.string()}, .shrug = true});
    EXPECT_EQ(test::failureText([&] { UninstallCore::stopOrphanServices(layout(), 500ms); }),
              serviceStoppingText);
    EXPECT_EQ(service.received(), "INT\n");
}

TEST_F(StopTest, TheRuntimeRecordMustNameAFolder) {
    // An array, a null runtime and a missing runtime all count as a record to review by hand,
    // while text that is not JSON fails as a parse error.
    for (const std::string text : {R"(["runtime"])", R"({"runtime": null})", R"({})"}) {
        test::writeFile(data_ / "native-server.json", text);
        EXPECT_EQ(test::failureText([&] { UninstallCore::stopOrphanServices(layout(), 500ms); }),
                  "The server runtime location needs manual review")
            << text;
    }
    test::writeFile(data_ / "native-server.json", "runtime");
    EXPECT_TRUE(test::failureText([&] {
                    UninstallCore::stopOrphanServices(layout(), 500ms);
                }).starts_with("other error: "));
    // Without the record there is nothing to look for.
    fs::remove(data_ / "native-server.json");
    // With no record there are no services to look for, and the call returns without failing.
    UninstallCore::stopOrphanServices(layout(), 500ms);
}

// As root, a process whose real user is another's: /proc shows everything
// of it, and only the user test keeps it out.
TEST_F(StopTest, AnotherUsersServiceIsNeverCounted) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "only root can start a process of another user";
    }
    // The program is told through its environment where to put these files: ready shows that it
    // runs, and the test takes a missing signals file to mean that no signal arrived.
    const fs::path signals = folder_.path() / "foreign.signals";
    const fs::path ready = folder_.path() / "foreign.ready";
    const std::string program = (runtime_ / "postgres/bin/postgres").string();
    const std::string stateVariable = "QUENDRA_STATE_DIR=" + data_.string();
    const std::string signalsVariable = "STANDIN_SIGNALS=" + signals.string();
    const std::string readyVariable = "STANDIN_READY=" + ready.string();
    const pid_t child = ::fork();
    if (child == 0) {
        // Real user nobody; still root in effect, so it can run our files.
        if (::setresuid(65534, 0, 0) != 0) {
            ::_exit(126);
        }
        // These three variables are the whole environment, so the state variable points at data_
        // just as a real service's would.
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        char* const envp[] = {const_cast<char*>(stateVariable.c_str()),
                              const_cast<char*>(signalsVariable.c_str()),
                              const_cast<char*>(readyVariable.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    // Killed and reaped however the test ends.
    struct Reaped {
        // The destructor kills and reaps the child whether the test passes, fails or skips.
        pid_t pid;
        explicit Reaped(pid_t process) : pid(process) {}
        Reaped(const Reaped&) = delete;
        Reaped& operator=(const Reaped&) = delete;
        ~Reaped() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } const reaped(child);
    // Waiting for the ready file makes sure the child has exec'd the program and is no longer a
    // copy of the test.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(ready); }));
    // snapshot refuses a process whose real user is another.
    EXPECT_FALSE(UninstallCore::snapshot(child));
    const auto started = std::chrono::steady_clock::now();
    UninstallCore::stopOrphanServices(layout(), 300s);
    // The limit is 300 s, so ending well within 150 s shows the foreign process was never waited
    // for as a service.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 150s) << "it held up the wait";
    EXPECT_FALSE(fs::exists(signals));
}

TEST_F(StopTest, HelpersAreFoundAndStoppedByTheirProgram) {
    const fs::path store = folder_.path() / "home/Library/Application Support/Quendra Client";
    const fs::path bridge = placeStandin(store / "bin/QuendraBridge");
    const fs::path otherBridge = placeStandin(folder_.path() / "other store/bin/QuendraBridge");
    auto first = run(bridge, {.arguments = {"--profile", "x"}});
    // Its exit takes a while, and is waited for to the end.
    auto second = run(bridge, {.linger = true});
    auto foreign = run(otherBridge, {});

    // helperPIDs finds processes by the path of their program: both runs of bridge, not the bridge
    // of another store.
    auto pids = UninstallCore::helperPIDs(bridge);
    std::sort(pids.begin(), pids.end());
    std::vector<pid_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(pids, expected);

    // The folder goes to the Trash first; the helpers run on from there.
    const fs::path trashed = folder_.path() / "Trash/files/bin";
    fs::create_directories(trashed.parent_path());
    // After the rename the running helpers' program lies under the Trash path, which is why
    // stopHelpers is given both paths.
    fs::rename(store / "bin", trashed);
    // The foreign pid is added on purpose: stopHelpers checks each pid's program against the given
    // paths and leaves this one alone.
    pids.push_back(foreign.pid());
    UninstallCore::stopHelpers(pids, {bridge, trashed / "QuendraBridge"}, 120s);
    EXPECT_EQ(first.received(), "TERM\n");
    EXPECT_EQ(second.received(), "TERM\n");
    EXPECT_TRUE(first.ended());
    EXPECT_TRUE(second.ended());
    EXPECT_EQ(foreign.received(), "");
    EXPECT_FALSE(foreign.ended());

    // An empty list of pids returns without failing.
    UninstallCore::stopHelpers({}, {bridge}, 120s);
}

TEST_F(StopTest, AHelperThatKeepsRunningStopsTheUninstall) {
    const fs::path bridge = placeStandin(folder_.path() / "store/bin/QuendraBridge");
    auto helper = run(bridge, {.shrug = true});
    // The helper gets TERM and keeps running, so after 300 ms the run fails with this message.
    EXPECT_EQ(test::failureText([&] {
                  UninstallCore::stopHelpers(UninstallCore::helperPIDs(bridge), {bridge}, 300ms);
              }),
              "A Quendra agent helper is still running. Close its agent and run the uninstaller "
              "again.");
    EXPECT_EQ(helper.received(), "TERM\n");
}

} // namespace
} // namespace quendra
