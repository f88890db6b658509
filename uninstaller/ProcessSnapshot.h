#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// What the uninstaller reads of another process to identify it.
struct ProcessSnapshot {
    // The arguments in order; the first is the program name as started.
    std::vector<std::string> args;
    // QUENDRA_STATE_DIR from its environment.
    std::optional<std::string> state;

    bool operator==(const ProcessSnapshot&) const = default;
};

// Bounds of what is read: the argument block (count, arguments and
// environment) and the number of arguments.
inline constexpr std::size_t minimumProcessBlock = 5;
inline constexpr std::size_t maximumProcessBlock = 8'388'607;
inline constexpr std::size_t maximumProcessArguments = 4095;

// Reads a snapshot from the two blocks the kernel shows (/proc/<pid>/cmdline
// and /proc/<pid>/environ). Nothing when the blocks together are out of
// bounds, there are no arguments or too many, the last argument is not ended
// by a zero byte, or an argument is not UTF-8. Environment entries are
// decoded with invalid bytes replaced.
std::optional<ProcessSnapshot> parseProcessSnapshot(std::string_view arguments,
                                                    std::string_view environment);

// The script that a Python interpreter started with these arguments (the
// program name first) runs: the first argument after the interpreter's own
// options. None when it runs a command (-c), a module (-m) or its standard
// input, or only prints something (--help, --version).
std::optional<std::string> pythonScript(const std::vector<std::string>& args);

} // namespace quendra
