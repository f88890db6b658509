#pragma once

// The processes a test looks at through /proc: children, and any process
// that matches a condition.
#include "core/ReadFile.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quendra::test {

// Empty when the process is gone or not ours to read.
inline std::string processFile(const std::string& pid, const char* name) {
    try {
        return readFile("/proc/" + pid + "/" + name);
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

// The processes for which `match` holds, given a pid's /proc folder name.
template <typename Match> std::vector<pid_t> processesWhere(Match match) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && match(std::string(entry->d_name))) {
            found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

// The children of a process, running or not yet reaped.
inline std::vector<pid_t> childrenOf(pid_t parent) {
    return processesWhere([parent](const std::string& pid) {
        const std::string status = processFile(pid, "status");
        const auto at = status.find("\nPPid:");
        return at != std::string::npos && std::atoi(status.c_str() + at + 6) == parent;
    });
}

} // namespace quendra::test
