#include "client/model/ChildPrograms.h"

#include "core/ProcessTable.h"
#include "core/ReadFile.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace quendra::client {
namespace {

// The parent's pid from /proc/<pid>/stat: the fourth field, counted after
// the program name in parentheses (which may itself hold spaces and
// parentheses).
std::optional<pid_t> parentOf(pid_t pid) {
    std::string stat;
    try {
        stat = readFile(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    const auto name = stat.rfind(')');
    if (name == std::string::npos || name + 4 >= stat.size()) {
        return std::nullopt;
    }
    // ") S 1234 ..."
    const auto start = stat.find(' ', name + 2);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    pid_t parent = 0;
    const char* first = stat.data() + start + 1;
    const auto [last, error] = std::from_chars(first, stat.data() + stat.size(), parent);
    if (error != std::errc() || last == first) {
        return std::nullopt;
    }
    return parent;
}

} // namespace

int signalChildPrograms(int signal) {
    const pid_t self = ::getpid();
    int reached = 0;
    for (const pid_t pid : process::allPIDs()) {
        if (parentOf(pid) != self) {
            continue;
        }
        const auto descriptor = process::Descriptor::open(pid);
        // Read again: what was read describes the process behind the
        // descriptor only while it has not ended.
        if (descriptor && parentOf(pid) == self && !descriptor->ended() &&
            descriptor->signal(signal)) {
            ++reached;
        }
    }
    return reached;
}

} // namespace quendra::client
