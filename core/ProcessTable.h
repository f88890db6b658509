#pragma once

#include "core/UniqueFd.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

// The system's process table as /proc shows it. A process that is not our
// child is reached through a process descriptor taken before anything about
// it is read, so a signal never hits a later process that was given the same
// pid, and what was read can be checked to still describe that process.
namespace quendra::process {

// The ids of all processes the system lists, in /proc's order.
std::vector<pid_t> allPIDs();

// The program a process runs, as the kernel names it, without the
// " (deleted)" the kernel appends once that file was removed or replaced;
// none for a process that is gone, a zombie, or not ours to read.
std::optional<std::filesystem::path> executable(pid_t pid);

// The same for the running program.
std::optional<std::filesystem::path> ownExecutable();

// The real user id of a process; none when it is gone.
std::optional<uid_t> realUser(pid_t pid);

// A process descriptor of a process we did not start. Copies share the
// descriptor; every member may be used from any thread.
class Descriptor {
public:
    // None when the process is already gone.
    static std::optional<Descriptor> open(pid_t pid);

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // False when the signal cannot be delivered (the process has been reaped,
    // or we may not signal it).
    [[nodiscard]] bool signal(int number) const noexcept;

    // True once the process has ended: gone or a zombie. Something read of
    // the process after `open` describes it only while this is false.
    [[nodiscard]] bool ended() const noexcept;

private:
    Descriptor(pid_t pid, std::shared_ptr<const UniqueFd> descriptor)
        : pid_(pid), descriptor_(std::move(descriptor)) {}

    pid_t pid_;
    std::shared_ptr<const UniqueFd> descriptor_;
};

} // namespace quendra::process
