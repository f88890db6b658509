#include "core/Command.h"

#include "core/ClientError.h"
#include "core/FileHelpers.h"
#include "core/MemoryFile.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

std::chrono::nanoseconds limitOf(double seconds) {
    // Anything past ten years is as good as forever, and keeps the
    // conversion to nanoseconds from overflowing.
    constexpr double longest = 10.0 * 365 * 24 * 3600;
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, longest);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(clamped));
}

// Stops the program if it still runs, then calls onFinish: once, on every
// way out after the start.
class Finish {
public:
    Finish(Process& process, const std::function<void()>& onFinish)
        : process_(process), onFinish_(onFinish) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    ~Finish() {
        if (!done_) {
            try {
                run();
            } catch (...) {
                // Already leaving with an error; that one is the news.
            }
        }
    }
    void run() {
        done_ = true;
        process_.stop();
        if (onFinish_) {
            onFinish_();
        }
    }

private:
    Process& process_;
    const std::function<void()>& onFinish_;
    bool done_ = false;
};

// Writes all of `input` without ever blocking past the deadline: a program
// that never reads must not hold us beyond the time limit.
void deliver(const UniqueFd& pipe, const std::string& input, Clock::time_point deadline) {
    if (::fcntl(pipe.get(), F_SETFL, O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "Could not write to the program");
    }
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(pipe.get(), input.data() + written, input.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            throw std::system_error(errno, std::generic_category(),
                                    "Could not write to the program");
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw ClientError(connectionTimedOut);
        }
        pollfd watched{pipe.get(), POLLOUT, 0};
        const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        if (::poll(&watched, 1, wait) < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(),
                                    "Could not write to the program");
        }
    }
}

// Reads one output file back, refusing one beyond the limit instead of
// taking it into memory.
std::string outputOf(const MemoryFile& file) {
    std::string bytes = readFilePrefix(file.path(), commandOutputLimit + 1);
    if (bytes.size() > commandOutputLimit) {
        throw FileError("Could not read", file.path(),
                        std::make_error_code(std::errc::file_too_large),
                        "The program wrote more than 64 MiB");
    }
    return bytes;
}

// Text that is already valid is kept as it is, without a copy.
std::string decoded(std::string bytes) {
    return unicode::isValidUtf8(bytes) ? std::move(bytes) : unicode::repairUtf8(bytes);
}

} // namespace

void ignoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

CommandResult command(const fs::path& executable, const std::vector<std::string>& arguments,
                      CommandOptions options) {
    ignoreBrokenPipes();
    const auto limit = limitOf(options.timeout);

    // The output goes to files in memory, which nothing outlives; declared
    // in the reverse of the order they must go: onFinish, then the files.
    const MemoryFile out("out");
    const MemoryFile err("err");
    Pipe input = makePipe();

    Process process = Process::spawn(executable, arguments,
                                     {input.read.get(), out.descriptor(), err.descriptor()});
    input.read.reset();
    Finish finish(process, options.onFinish);
    if (options.onStart) {
        options.onStart(process.handle());
    }

    if (options.input) {
        deliver(input.write, *options.input, Clock::now() + limit);
    }
    input.write.reset();

    const auto status = process.waitFor(limit);
    if (!status) {
        process.stop();
        throw ClientError(connectionTimedOut);
    }
    CommandResult result;
    result.code = *status;
    result.output = decoded(outputOf(out));
    result.error = decoded(outputOf(err));
    finish.run();
    return result;
}

} // namespace quendra
