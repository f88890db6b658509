#include "shell/DetachedLaunch.h"

#include "core/Process.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace quendra::shell {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

// A copy numbered 3 or above, so that putting /dev/null on the standard
// streams in the child cannot overwrite it.
UniqueFd aboveStandardStreams(int fd) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy) {
        fail("Could not prepare a process", errno);
    }
    return copy;
}

// argv and envp built before the fork, so the children allocate nothing.
class ExecVectors {
public:
    ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::string& variable, int inherited)
        : strings_{program.string()} {
        strings_.insert(strings_.end(), arguments.begin(), arguments.end());
        argumentCount_ = strings_.size();
        const std::string prefix = variable + "=";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).substr(0, prefix.size()) != prefix) {
                strings_.emplace_back(*entry);
            }
        }
        strings_.push_back(prefix + std::to_string(inherited));
        for (std::size_t i = 0; i < strings_.size(); ++i) {
            if (i == argumentCount_) {
                pointers_.push_back(nullptr);
            }
            pointers_.push_back(strings_[i].data());
        }
        pointers_.push_back(nullptr);
    }
    [[nodiscard]] const char* path() const { return strings_.front().c_str(); }
    char* const* argv() { return pointers_.data(); }
    char* const* envp() { return pointers_.data() + argumentCount_ + 1; }

private:
    std::vector<std::string> strings_;
    std::size_t argumentCount_ = 0;
    std::vector<char*> pointers_;
};

void report(int errorPipe, int error) {
    (void)!::write(errorPipe, &error, sizeof error);
}

// In the second child: only async-signal-safe calls until exec.
[[noreturn]] void becomeProgram(ExecVectors& vectors, int devNull, int inherited, int errorPipe) {
    resetChildState();
    for (int target = 0; target < 3; ++target) {
        if (::dup2(devNull, target) != target) {
            report(errorPipe, errno);
            ::_exit(127);
        }
    }
    if (::fcntl(inherited, F_SETFD, 0) != 0) {
        report(errorPipe, errno);
        ::_exit(127);
    }
    ::execve(vectors.path(), vectors.argv(), vectors.envp());
    report(errorPipe, errno);
    ::_exit(127);
}

} // namespace

void startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   int inherited, const std::string& variable) {
    const std::string what = "Could not start " + program.string();
    UniqueFd child = aboveStandardStreams(inherited);
    ExecVectors vectors(program, arguments, variable, child.get());
    UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!opened) {
        fail(what, errno);
    }
    const UniqueFd devNull = aboveStandardStreams(opened.get());
    opened.reset();
    Pipe errors = makePipe();
    UniqueFd errorWrite = aboveStandardStreams(errors.write.get());
    errors.write.reset();

    const pid_t first = ::fork();
    if (first < 0) {
        fail(what, errno);
    }
    if (first == 0) {
        // A signal that reached this short-lived middle child must not run
        // our handlers, which write into the parent's quit pipe.
        resetChildState();
        ::setsid();
        const pid_t second = ::fork();
        if (second < 0) {
            report(errorWrite.get(), errno);
            ::_exit(127);
        }
        if (second == 0) {
            becomeProgram(vectors, devNull.get(), child.get(), errorWrite.get());
        }
        ::_exit(0);
    }
    int ignored = 0;
    while (::waitpid(first, &ignored, 0) < 0 && errno == EINTR) {
    }
    // Our write end goes, so end of file comes once the program's own copy
    // closes on its exec.
    errorWrite.reset();
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(errors.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        fail(what, error);
    }
}

} // namespace quendra::shell
