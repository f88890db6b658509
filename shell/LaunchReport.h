#pragma once

#include "core/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The handshake through which a launcher learns what became of an app it
// started: the launcher leaves the write end of a pipe open across exec and
// names it in QUENDRA_LAUNCH_FD; the started program's shell reports once
// whether it became the running instance or handed over to one already
// running, and closes the pipe. End of file without a report means no
// application was launched.
namespace quendra::shell {

inline constexpr const char* launchReportVariable = "QUENDRA_LAUNCH_FD";

struct LaunchReport {
    enum class Outcome { launched, handedOver };
    Outcome outcome = Outcome::launched;
    // The bundle now running for that launch, symbolic links resolved: the
    // started program's own, or the one it handed over to.
    std::filesystem::path bundle;

    bool operator==(const LaunchReport&) const = default;
};

// One line of compact JSON.
std::string encodeLaunchReport(const LaunchReport& report);

// None for anything but a well-formed report with an absolute bundle path.
std::optional<LaunchReport> decodeLaunchReport(std::string_view text);

// Takes the descriptor that QUENDRA_LAUNCH_FD names out of the environment
// (the variable is removed either way) and makes it close-on-exec. Only the
// write end of a pipe is taken: a variable naming anything else gives none,
// so a stray value never makes us write into an unrelated file. Call before
// any thread starts.
UniqueFd takeLaunchReportDescriptor();

// Writes the report and closes the descriptor. A launcher that has gone
// away is no error (and raises no SIGPIPE).
void sendLaunchReport(UniqueFd descriptor, const LaunchReport& report) noexcept;

} // namespace quendra::shell
