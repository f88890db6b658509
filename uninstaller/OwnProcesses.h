#pragma once

#include "core/ProcessTable.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

// How the stop operations see other processes: only those of our own real
// user count, also when we run as root and /proc shows everyone's.
namespace quendra::uninstall {

// The program a process of our real user runs; none for anyone else's, a
// zombie or a process that is gone.
std::optional<std::filesystem::path> ownProgram(pid_t pid);

// Tests `done` at once and then every `interval` until it holds (true) or
// `limit` has passed (false).
bool waitUntil(std::chrono::milliseconds limit, std::chrono::milliseconds interval,
               const std::function<bool()>& done);

// Whether every one of the processes has ended. What was signalled is waited
// for this way, not by its program: a process on its way out no longer shows
// its program in /proc while it still runs.
bool allEnded(const std::vector<process::Descriptor>& processes);

} // namespace quendra::uninstall
