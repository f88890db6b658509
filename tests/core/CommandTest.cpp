/*
 * Tests command, which runs a program directly with an argument list, feeds it optional input,
 * keeps its output and error streams in memory as UTF-8 with invalid bytes replaced, and reports
 * its exit status or the signal that ended it. A time limit stops a slow program and reports
 * connectionTimedOut. onStart receives a ProcessHandle while the program runs, and onFinish runs
 * once after it ends, also in the cases where the call then throws. The fixture gives each test an
 * empty TMPDIR and checks in TearDown that it is still empty.
 */
#include "core/Command.h"

#include "core/ClientError.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

using test::TemporaryFolder;

// The helper program's path comes from a macro set by the build.
const fs::path child = QUENDRA_TEST_CHILD;

// Runs a script through /bin/sh -c, for tests that need redirection or several commands; command
// itself passes arguments without any shell.
CommandResult shell(const std::string& script, CommandOptions options = {}) {
    return command("/bin/sh", {"-c", script}, std::move(options));
}

// Every call gets a TMPDIR of its own, so that anything left behind shows.
class CommandTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(tmp_.path())) << "something was left in " << tmp_.path();
    }

    TemporaryFolder tmp_;
    TemporaryFolder scratch_;
    // Declared after tmp_, so that folder exists when its path is taken. Members are destroyed in
    // reverse order, so TMPDIR is restored before the folder is deleted.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

TEST_F(CommandTest, NonZeroStatusAndErrorOutputAreAResult) {
    // A non-zero exit status and output on the error stream do not throw; both are returned in the
    // result.
    const CommandResult result = shell("printf x >&2; exit 3");
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "x");
}

TEST_F(CommandTest, ProgramEndedBySignalReportsItsNumber) {
    // When a signal ends the program, code holds the signal's number, even though some output was
    // already written.
    EXPECT_EQ(shell("printf partial; kill -USR1 $$").code, SIGUSR1);
}

TEST_F(CommandTest, ArgumentsArePassedAsTheyAreWithoutAShell) {
    // Each argument arrives exactly as given: $HOME is not expanded, * is not globbed, the quotes
    // are kept, and the empty argument is still passed.
    const CommandResult result =
        command("/bin/printf", {"%s|", "two words", "$HOME", "'q'\"", "*", ""});
    EXPECT_EQ(result.output, "two words|$HOME|'q'\"|*||");
}

TEST_F(CommandTest, InputArrivesExactlyAndIsThenClosed) {
    // The 1 MiB input, with a NUL inside and a line feed at the end, is larger than a pipe holds.
    // Writing it must therefore overlap with reading cat's output.
    std::string big(1 << 20, 'a');
    big[12345] = '\0';
    big.back() = '\n';
    const struct {
        const char* name;
        std::optional<std::string> input;
        std::string output;
    } cases[] = {
        {"none", std::nullopt, ""},
        {"empty", std::string(), ""},
        {"binary", std::string("one\0two\xff", 8), std::string("one\0two\xEF\xBF\xBD", 10)},
        {"beyond the pipe buffer", big, big}};
    for (const auto& c : cases) {
        // cat ends only once its input is closed.
        const CommandResult result = command("/bin/cat", {}, {.input = c.input, .timeout = 300});
        EXPECT_EQ(result.code, 0) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
    }
}

TEST_F(CommandTest, OutputIsDecodedWithInvalidBytesReplaced) {
    // \377 and \300 each become one U+FFFD. The cut-off sequence \342\202 at the end of the error
    // stream also becomes a single U+FFFD.
    const CommandResult result = shell(R"(printf 'a\377b\300'; printf '\342\202' >&2)");
    EXPECT_EQ(result.output, "a\xEF\xBF\xBD"
                             "b\xEF\xBF\xBD");
    EXPECT_EQ(result.error, "\xEF\xBF\xBD");
}

TEST_F(CommandTest, LargeOutputNeverStallsTheProgram) {
    // Far more than a pipe holds, on both streams.
    const CommandResult result =
        shell("head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2");
    EXPECT_EQ(result.output, std::string(3000000, 'o'));
    EXPECT_EQ(result.error, std::string(2000000, 'e'));
}

TEST_F(CommandTest, OutputBeyondTheLimitFailsClearly) {
    int finished = 0;
    try {
        // One byte over commandOutputLimit gives filesystem_error with file_too_large, and
        // onFinish still runs exactly once.
        shell("head -c " + std::to_string(commandOutputLimit + 1) + " /dev/zero", {.onFinish = [&] {
                  ++finished;
              }});
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
    }
    EXPECT_EQ(finished, 1);
}

TEST_F(CommandTest, SlowProgramIsStoppedAndReportsTheTimeOut) {
    const auto start = Clock::now();
    int finished = 0;
    try {
        // With a 1 s limit, sleep 300 is stopped. The upper bound of 150 s tells a stopped program
        // from one that ran to its end.
        command("/bin/sleep", {"300"}, {.timeout = 1, .onFinish = [&] {
                                            ++finished;
                                        }});
        ADD_FAILURE() << "no time-out";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.message(), connectionTimedOut);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 150s) << "it ran on";
    EXPECT_EQ(finished, 1);
}

TEST_F(CommandTest, ProgramIgnoringTerminateIsKilledShortlyAfter) {
    const fs::path marker = scratch_.path() / "marker";
    const auto start = Clock::now();
    // The limit runs from the end of onStart: it starts once the child
    // takes SIGTERM its own way.
    const auto ready = [&](const ProcessHandle&) {
        for (const auto deadline = Clock::now() + 120s;
             !fs::exists(marker) && Clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
        }
    };
    EXPECT_THROW(
        command(child, {"shrug-term", marker.string()}, {.timeout = 0.5, .onStart = ready}),
        ClientError);
    const auto elapsed = Clock::now() - start;
    // 0.5 s limit, then 0.2 s between SIGTERM and SIGKILL; the child would
    // go on for 300 s.
    EXPECT_GE(elapsed, 700ms);
    EXPECT_LT(elapsed, 150s);
    EXPECT_EQ(readFile(marker), "term\n");
}

TEST_F(CommandTest, InputThatIsNeverReadIsBoundedByTheTimeLimit) {
    const auto start = Clock::now();
    int finished = 0;
    try {
        // sleep never reads its 4 MiB of input, so writing it would block for good. The time limit
        // still ends the call.
        command("/bin/sleep", {"300"},
                {.input = std::string(4 << 20, 'x'), .timeout = 0.5, .onFinish = [&] {
                     ++finished;
                 }});
        ADD_FAILURE() << "no time-out";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.message(), connectionTimedOut);
    }
    EXPECT_LT(Clock::now() - start, 150s);
    EXPECT_EQ(finished, 1);
}

TEST_F(CommandTest, InputRefusedByAnEndedProgramIsAnErrorAfterOnFinish) {
    int finished = 0;
    try {
        // /bin/true exits without reading, so writing the input fails with broken_pipe. The error
        // is thrown only after onFinish has run.
        command("/bin/true", {}, {.input = std::string(4 << 20, 'x'), .onFinish = [&] {
                                      ++finished;
                                  }});
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::broken_pipe);
    }
    EXPECT_EQ(finished, 1);
}

TEST_F(CommandTest, MissingExecutableThrowsWithoutCallingEitherCallback) {
    bool called = false;
    // A bare name such as true fails like a missing path, so names are not looked up on PATH.
    // Neither callback runs when the program cannot start.
    for (const char* name : {"/nonexistent/program", "true"}) {
        EXPECT_THROW(command(name, {},
                             {.onStart = [&](const ProcessHandle&) { called = true; },
                              .onFinish =
                                  [&] {
                                      called = true;
                                  }}),
                     std::system_error)
            << name;
    }
    EXPECT_FALSE(called);
}

// The output is kept in memory: while the program runs nothing of the call
// is in the temporary folder, so nothing would be left if we were killed,
// and a temporary folder that cannot be used plays no part.
TEST_F(CommandTest, NothingOfTheCallIsInTheTemporaryFolder) {
    bool empty = false;
    const CommandResult result =
        shell("echo out; echo err >&2", {.onStart = [&](const ProcessHandle&) {
                  empty = fs::is_empty(tmp_.path());
              }});
    EXPECT_TRUE(empty);
    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(result.error, "err\n");

    const fs::path file = scratch_.path() / "file";
    // TMPDIR now names a regular file, which cannot serve as a folder. The call still works,
    // because nothing is put in a temporary folder.
    privateWrite("x", file);
    ScopedEnv blocked("TMPDIR", file.c_str());
    EXPECT_EQ(shell("echo out").output, "out\n");
}

TEST_F(CommandTest, CallbacksComeInOrderOnTheCallingThread) {
    std::vector<std::string> events;
    const auto caller = std::this_thread::get_id();
    const CommandResult result =
        shell("printf done", {.onStart =
                                  [&](const ProcessHandle& handle) {
                                      EXPECT_GT(handle.pid(), 0);
                                      EXPECT_EQ(std::this_thread::get_id(), caller);
                                      events.push_back("start");
                                  },
                              .onFinish =
                                  [&] {
                                      EXPECT_EQ(std::this_thread::get_id(), caller);
                                      events.push_back("finish");
                                  }});
    EXPECT_EQ(result.output, "done");
    EXPECT_EQ(events, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(CommandTest, HandleFromOnStartEndsTheProgramFromAnotherThread) {
    std::jthread stopper;
    const CommandResult result =
        command("/bin/sleep", {"30"}, {.onStart = [&](const ProcessHandle& handle) {
                    // The handle is copied into another thread, and terminating through it ends
                    // sleep early. The result then reports SIGTERM as its code.
                    stopper = std::jthread([handle] { handle.terminate(); });
                }});
    stopper.join();
    EXPECT_EQ(result.code, SIGTERM);
}

TEST_F(CommandTest, BrokenPipeIsIgnoredFromTheFirstCallOn) {
    // After any single call, SIGPIPE is ignored for the whole process. Writing to a program that
    // has ended then fails with broken_pipe instead of killing the caller.
    command("/bin/true", {});
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_F(CommandTest, ConcurrentCallsKeepTheirOutputApart) {
    // Eight calls run at once, and each must return only the number it printed.
    std::vector<std::jthread> threads;
    std::vector<std::string> outputs(8);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        threads.emplace_back(
            [i, &outputs] { outputs[i] = command("/bin/echo", {std::to_string(i)}).output; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
    }
}

} // namespace
} // namespace quendra
