#pragma once

#include "core/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quendra {

// A close-on-exec pipe.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
// Throws std::system_error.
Pipe makePipe();

// Gives a forked child the state every child of ours starts with: default
// signal dispositions, an empty signal mask, and every descriptor beyond the
// standard streams close-on-exec. Async-signal-safe, for the time between
// fork and exec (also as a QProcess child modifier).
void resetChildState() noexcept;

// A shareable reference to a started child. Signals travel through its
// process descriptor, so they reach that child or nobody, never a later
// process that was given the same pid. Copies share the descriptor, which
// stays open while any copy lives; every member may be used from any thread.
class ProcessHandle {
public:
    ProcessHandle() = default;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // False when the child has already ended or there is none.
    bool signal(int number) const noexcept;
    bool terminate() const noexcept;

private:
    friend class Process;
    ProcessHandle(pid_t pid, std::shared_ptr<const UniqueFd> descriptor)
        : pid_(pid), descriptor_(std::move(descriptor)) {}

    pid_t pid_ = -1;
    std::shared_ptr<const UniqueFd> descriptor_;
};

// Where a child's standard streams come from: a descriptor of ours, or
// `inherit` for the caller's own stream of that number.
struct StandardStreams {
    static constexpr int inherit = -1;
    int input = inherit;
    int output = inherit;
    int error = inherit;
};

// One started child, owned: it is waited for here and nowhere else (no
// waitpid(-1), no ignored SIGCHLD), so its pid is never reused while we may
// still signal it. The child starts with default signal dispositions, an
// empty signal mask and no descriptors of ours beyond its three standard
// streams; it inherits our environment and working folder.
class Process {
public:
    // Starts `executable` exactly as given (no shell, no PATH search) with
    // `arguments` after argv[0], which is the executable path. Throws
    // std::system_error when the program cannot be started.
    static Process spawn(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments, StandardStreams streams = {});

    // The same, and the child is killed when the calling thread ends (the
    // kernel ties the parent-death signal to the thread that forked), so a
    // helper that shares our terminal streams never outlives us.
    static Process spawnTiedToCaller(const std::filesystem::path& executable,
                                     const std::vector<std::string>& arguments,
                                     StandardStreams streams = {});

    Process(Process&& other) noexcept = default;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // A child still running is killed and reaped: none is left behind.
    ~Process();

    [[nodiscard]] const ProcessHandle& handle() const noexcept { return handle_; }
    [[nodiscard]] pid_t pid() const noexcept { return handle_.pid(); }

    // Readable (POLLIN) once the child has ended; for callers that wait on
    // several things at once.
    [[nodiscard]] int descriptor() const noexcept;

    // Reaps the child if it has ended; never blocks.
    bool running();

    // The termination status once reaped: the exit status, or the number of
    // the signal that ended it.
    [[nodiscard]] std::optional<int> status() const noexcept { return status_; }

    // Waits up to `limit` for the end; the status if it came.
    std::optional<int> waitFor(std::chrono::nanoseconds limit);
    int wait();

    // Asks the child to terminate (SIGTERM), gives it `grace` to do so, then
    // kills it (SIGKILL); returns once it is reaped.
    int stop(std::chrono::nanoseconds grace = std::chrono::milliseconds(200));

private:
    Process(pid_t pid, UniqueFd descriptor);
    bool reap(bool block);

    ProcessHandle handle_;
    std::optional<int> status_;
};

} // namespace quendra
