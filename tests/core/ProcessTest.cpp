#include "core/Process.h"

#include "core/FileHelpers.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

using test::TemporaryFolder;

const fs::path child = QUENDRA_TEST_CHILD;

using Spawner = Process (*)(const fs::path&, const std::vector<std::string>&, StandardStreams);

struct SpawnWay {
    const char* name;
    Spawner spawn;
};

const SpawnWay spawnWays[] = {{"spawn", &Process::spawn},
                              {"spawnTiedToCaller", &Process::spawnTiedToCaller}};

void PrintTo(const SpawnWay& way, std::ostream* out) {
    *out << way.name;
}

class ProcessSpawnTest : public ::testing::TestWithParam<SpawnWay> {};

INSTANTIATE_TEST_SUITE_P(BothWays, ProcessSpawnTest, ::testing::ValuesIn(spawnWays),
                         [](const auto& way) { return std::string(way.param.name); });

// Our own state must not leak into the child: a blocked signal, ignored
// signals and a descriptor opened without close-on-exec.
TEST_P(ProcessSpawnTest, ChildStartsWithCleanSignalsAndOnlyTheStandardStreams) {
    TemporaryFolder folder;
    const fs::path outPath = folder.path() / "state";
    privateWrite("", outPath);
    const UniqueFd out = openForWriting(outPath);
    const UniqueFd leaked(::open("/dev/null", O_RDONLY));

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe {};
    struct sigaction oldTerm {};
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    ::sigaction(SIGTERM, &ignore, &oldTerm);
    sigset_t blockInt;
    sigemptyset(&blockInt);
    sigaddset(&blockInt, SIGINT);
    sigset_t oldMask;
    ::pthread_sigmask(SIG_BLOCK, &blockInt, &oldMask);

    int status = -1;
    {
        Process process = GetParam().spawn(child, {"state"}, {.output = out.get()});
        status = process.wait();
    }
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(outPath), "blocked=0 pipe=default term=default int=default fds=0,1,2\n");
}

TEST_P(ProcessSpawnTest, StatusIsTheExitStatusOrTheEndingSignal) {
    const struct {
        const char* script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -USR1 $$", SIGUSR1}, {"kill -9 $$", 9}};
    for (const auto& c : cases) {
        Process process = GetParam().spawn("/bin/sh", {"-c", c.script}, {});
        EXPECT_EQ(process.wait(), c.status) << c.script;
        EXPECT_EQ(process.status(), c.status) << c.script;
    }
}

TEST_P(ProcessSpawnTest, MissingOrUnsearchedExecutableThrowsTheLaunchError) {
    // "true" exists on PATH, but names are never searched there.
    for (const char* name : {"/nonexistent/program", "true"}) {
        try {
            GetParam().spawn(name, {}, {});
            ADD_FAILURE() << name << " started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << name;
        }
    }
}

TEST(ProcessTest, StopKillsAChildThatShrugsOffTheTerminateRequest) {
    TemporaryFolder folder;
    Pipe ready = makePipe();
    Process process = Process::spawn(child, {"shrug-term", (folder.path() / "marker").string()},
                                     {.output = ready.write.get()});
    ready.write.reset();
    char word[6] = {};
    ASSERT_EQ(::read(ready.read.get(), word, 6), 6);

    const auto start = Clock::now();
    EXPECT_EQ(process.stop(200ms), SIGKILL);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 150s) << "the child would go on for 300 s";
    EXPECT_EQ(readFile(folder.path() / "marker"), "term\n");
}

TEST(ProcessTest, StopReturnsAtOnceWhenTheChildHeedsTerminate) {
    Process process = Process::spawn("/bin/sleep", {"300"});
    const auto start = Clock::now();
    EXPECT_EQ(process.stop(300s), SIGTERM);
    EXPECT_LT(Clock::now() - start, 150s) << "it waited for the grace";
}

TEST(ProcessTest, HandleOutlivingTheChildNeverSignalsAnotherProcess) {
    ProcessHandle handle;
    {
        Process process = Process::spawn("/bin/sleep", {"30"});
        handle = process.handle();
        EXPECT_GT(handle.pid(), 0);
        EXPECT_TRUE(handle.signal(0));
        // Dropping a running child kills and reaps it.
    }
    EXPECT_FALSE(handle.terminate());
    EXPECT_FALSE(ProcessHandle().terminate());
}

TEST(ProcessTest, HandleTerminatesTheChildFromAnotherThread) {
    Process process = Process::spawn("/bin/sleep", {"30"});
    std::jthread([handle = process.handle()] { EXPECT_TRUE(handle.terminate()); }).join();
    EXPECT_EQ(process.waitFor(120s), SIGTERM);
}

TEST(ProcessTest, WaitForGivesUpAtTheLimitAndLeavesTheChildRunning) {
    Process process = Process::spawn("/bin/sleep", {"30"});
    EXPECT_EQ(process.waitFor(50ms), std::nullopt);
    EXPECT_TRUE(process.running());
}

TEST(ProcessTest, TiedChildDiesWithTheThreadThatStartedIt) {
    std::optional<Process> process;
    std::jthread([&process] {
        process.emplace(Process::spawnTiedToCaller("/bin/sleep", {"300"}, {}));
    }).join();
    ASSERT_TRUE(process);
    EXPECT_EQ(process->waitFor(120s), SIGKILL);
}

} // namespace
} // namespace quendra
