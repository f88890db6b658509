#pragma once

#include "core/Process.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quendra {

// The one sentence for an outside program that did not finish in time,
// whichever program it was.
inline constexpr const char* connectionTimedOut =
    "Connection timed out. Check that Remote Login is enabled and the server is reachable.";

// The most a program may write to each of its two streams. Far beyond what
// any caller accepts; it only keeps a runaway program from exhausting memory.
inline constexpr std::uintmax_t commandOutputLimit = std::uintmax_t{64} << 20;

struct CommandResult {
    std::int32_t code = 0; // exit status, or the number of the signal that ended it
    std::string output;    // standard output as UTF-8, ill-formed bytes as U+FFFD
    std::string error;     // standard error, the same way
};

struct CommandOptions {
    // Written to standard input, which is then closed; without it the
    // program sees end of input at once.
    std::optional<std::string> input{};
    // Seconds. Delivering the input may take this long, and the program
    // this long again after that.
    double timeout = 30;
    // Called once the program runs; the handle may be kept to terminate it
    // from another thread.
    std::function<void(const ProcessHandle&)> onStart{};
    // Called exactly once on every way out after onStart, after the program
    // has ended or been stopped.
    std::function<void()> onFinish{};
};

// Sets SIGPIPE to ignored for the whole program, so that writing to an
// outside program that has gone fails with EPIPE instead of ending us.
void ignoreBrokenPipes();

// Runs one outside program to its end: started directly (no shell, no PATH
// search) with our environment and working folder, its two output streams
// kept in files in memory (MemoryFile) that go with the call, whatever ends
// it or us. A non-zero status is a result, not an error. Throws ClientError
// (connectionTimedOut) when the time limit passes (the program is stopped
// with SIGTERM, then SIGKILL 0.2 s later), std::system_error when it cannot
// be started (onStart and onFinish are then not called), its input cannot
// be written or its output files cannot be made,
// std::filesystem::filesystem_error for output beyond commandOutputLimit.
CommandResult command(const std::filesystem::path& executable,
                      const std::vector<std::string>& arguments, CommandOptions options = {});

} // namespace quendra
