/*
 * Starts and owns child processes through process descriptors (pidfds). spawn uses posix_spawn and
 * sets the signal and descriptor resets as spawn attributes and file actions. spawnTiedToCaller
 * forks by hand so the child can set a parent-death signal, and the child reports a failed exec
 * back over a close-on-exec pipe. Both turn the new pid into a pidfd at once, and Process uses
 * that pidfd for every signal, wait and poll. All waiting goes through reap, which caches the
 * status in status_, so later calls and the destructor see the child as already reaped.
 */
#include "core/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <system_error>

// The caller's environment, handed to posix_spawn and execve so the child inherits it.
extern char** environ;

namespace quendra {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string launchFailure(const std::filesystem::path& executable) {
    return "Could not start " + executable.string();
}

// argv for exec, built before any fork so the child allocates nothing.
class ArgumentVector {
public:
    ArgumentVector(const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments)
        : path_(executable.string()), arguments_(arguments) {
        pointers_.push_back(path_.data());
        for (auto& argument : arguments_) {
            pointers_.push_back(argument.data());
        }
        pointers_.push_back(nullptr);
    }
    [[nodiscard]] const char* path() const { return path_.c_str(); }
    char* const* get() { return pointers_.data(); }

private:
    std::string path_;
    std::vector<std::string> arguments_;
    // Points into path_ and arguments_ and ends with a null entry, so it is valid only while this
    // object stays where it was built.
    std::vector<char*> pointers_;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int e = ::posix_spawnattr_init(&attributes_); e != 0) {
            fail("Could not prepare a process", e);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (int e = ::posix_spawn_file_actions_init(&actions_); e != 0) {
            fail("Could not prepare a process", e);
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

void check(int error) {
    if (error != 0) {
        fail("Could not prepare a process", error);
    }
}

UniqueFd openDescriptor(pid_t pid) {
    UniqueFd descriptor(::pidfd_open(pid, 0));
    if (!descriptor) {
        // Without a descriptor we could not tell this child from a later
        // holder of its pid; it has not been reaped yet, so its pid is
        // still ours to kill and reap.
        const int error = errno;
        ::kill(pid, SIGKILL);
        // errno from pidfd_open was saved first because kill and waitpid may change it; waitpid is
        // retried on EINTR so the killed child is reaped before the throw.
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        fail("Could not watch a started process", error);
    }
    return descriptor;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void becomeChild(const char* path, char* const* argv, StandardStreams streams,
                              pid_t parent, int errorPipe) {
    // A parent that died before prctl took effect would never send the death signal; by then the
    // child has a different parent, which the pid taken before fork reveals, so the child exits
    // 127.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(127);
    }
    resetChildState();
    const int sources[] = {streams.input, streams.output, streams.error};
    for (int target = 0; target < 3; ++target) {
        const int source = sources[target];
        if (source == StandardStreams::inherit) {
            continue;
        }
        // dup2 onto the same number keeps the close-on-exec flag, so the stream would close at
        // exec; that case clears the flag instead. A copy made by dup2 onto another number starts
        // without the flag.
        if (source == target ? ::fcntl(target, F_SETFD, 0) != 0
                             : ::dup2(source, target) != target) {
            const int error = errno;
            (void)!::write(errorPipe, &error, sizeof error);
            ::_exit(127);
        }
    }
    ::execve(path, argv, environ);
    // execve returns only on failure; a successful exec would have closed the pipe's write end
    // instead.
    const int error = errno;
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

} // namespace

void resetChildState() noexcept {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP are skipped because their dispositions cannot be changed; the mask is
    // cleared too, since it survives exec.
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            ::sigaction(number, &defaultAction, nullptr);
        }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Everything of ours is close-on-exec already; this catches a
    // descriptor some library opened without it. Marking rather than
    // closing keeps a spawner's own error pipe (close-on-exec) working until
    // the exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        fail("Could not make a pipe", errno);
    }
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

bool ProcessHandle::signal(int number) const noexcept {
    // descriptor_ is null for a default-constructed handle and for one moved out of a Process;
    // pidfd_send_signal fails once the child has been reaped.
    if (!descriptor_ || !*descriptor_) {
        return false;
    }
    return ::pidfd_send_signal(descriptor_->get(), number, nullptr, 0) == 0;
}

bool ProcessHandle::terminate() const noexcept {
    return signal(SIGTERM);
}

// The shared const UniqueFd keeps the pidfd open for handle() copies that outlive this Process.
Process::Process(pid_t pid, UniqueFd descriptor)
    : handle_(pid, std::make_shared<const UniqueFd>(std::move(descriptor))) {}

Process Process::spawn(const std::filesystem::path& executable,
                       const std::vector<std::string>& arguments, StandardStreams streams) {
    ArgumentVector argv(executable, arguments);
    SpawnAttributes attributes;
    sigset_t all;
    ::sigfillset(&all);
    sigset_t none;
    ::sigemptyset(&none);
    // Gives the same starting state as resetChildState; the flags make posix_spawn apply both
    // settings.
    check(::posix_spawnattr_setsigdefault(attributes.get(), &all));
    check(::posix_spawnattr_setsigmask(attributes.get(), &none));
    check(::posix_spawnattr_setflags(attributes.get(),
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    SpawnFileActions actions;
    const int sources[] = {streams.input, streams.output, streams.error};
    for (int target = 0; target < 3; ++target) {
        if (sources[target] != StandardStreams::inherit) {
            check(::posix_spawn_file_actions_adddup2(actions.get(), sources[target], target));
        }
    }
    // File actions run in the order they were added, so the three streams are in place before
    // everything from 3 up, sources included, is closed.
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

    pid_t pid = -1;
    if (int e =
            ::posix_spawn(&pid, argv.path(), actions.get(), attributes.get(), argv.get(), environ);
        e != 0) {
        fail(launchFailure(executable), e);
    }
    return Process(pid, openDescriptor(pid));
}

Process Process::spawnTiedToCaller(const std::filesystem::path& executable,
                                   const std::vector<std::string>& arguments,
                                   StandardStreams streams) {
    ArgumentVector argv(executable, arguments);
    auto [readEnd, writeEnd] = makePipe();

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail(launchFailure(executable), errno);
    }
    if (pid == 0) {
        becomeChild(argv.path(), argv.get(), streams, parent, writeEnd.get());
    }
    Process process(pid, openDescriptor(pid));
    // The parent's write end must close, or read below would never see end of file after the
    // child's exec.
    writeEnd.reset();

    // The child reports a failed exec on the close-on-exec pipe; end of file
    // means the program is running.
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(readEnd.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // A full int means a stream setup or execve failed and the child exited 127; wait reaps it, so
    // the destructor later finds status_ set.
    if (n == static_cast<ssize_t>(sizeof error)) {
        process.wait();
        fail(launchFailure(executable), error);
    }
    return process;
}

Process::~Process() {
    // A child that was already reaped is left alone; reap may throw, which must not leave a
    // destructor.
    if (handle_.descriptor_ && !status_) {
        handle_.signal(SIGKILL);
        try {
            reap(true);
        } catch (const std::system_error&) {
            // Nothing more can be done for a child we cannot wait for.
        }
    }
}

int Process::descriptor() const noexcept {
    return handle_.descriptor_ ? handle_.descriptor_->get() : -1;
}

// With WNOHANG and no exit yet, waitid succeeds but leaves si_pid 0, which the zero-initialised
// info guarantees, so 0 means still running.
bool Process::reap(bool block) {
    if (status_) {
        return true;
    }
    siginfo_t info{};
    const int options = WEXITED | (block ? 0 : WNOHANG);
    int result = 0;
    while ((result = ::waitid(P_PIDFD, static_cast<id_t>(descriptor()), &info, options)) < 0 &&
           errno == EINTR) {
    }
    if (result < 0) {
        fail("Could not wait for a process", errno);
    }
    if (info.si_pid == 0) {
        return false;
    }
    // Killed or dumped: si_status is the signal's number.
    status_ = info.si_status;
    return true;
}

bool Process::running() {
    return !reap(false);
}

// Each round reaps without blocking, then sleeps in ppoll until the pidfd turns readable or the
// time left runs out; 1.5 s left gives timespec {1, 500000000}. A zero limit reaps once.
std::optional<int> Process::waitFor(std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reap(false)) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            return std::nullopt;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        pollfd watched{descriptor(), POLLIN, 0};
        if (::ppoll(&watched, 1, &timeout, nullptr) < 0 && errno != EINTR) {
            fail("Could not wait for a process", errno);
        }
    }
    return status_;
}

int Process::wait() {
    reap(true);
    return *status_;
}

// With the default grace: SIGTERM, up to 200 ms of waitFor, then SIGKILL and a blocking wait. A
// child that ends between these steps is reaped by the next wait.
int Process::stop(std::chrono::nanoseconds grace) {
    if (!running()) {
        return *status_;
    }
    handle_.signal(SIGTERM);
    if (auto ended = waitFor(grace)) {
        return *ended;
    }
    handle_.signal(SIGKILL);
    return wait();
}

} // namespace quendra
