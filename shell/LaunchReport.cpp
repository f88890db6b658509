/*
 * Carries the launch report from the started program back to its launcher. At start,
 * takeLaunchReportDescriptor pulls the pipe's number out of the environment and keeps it only if
 * it is the write end of a pipe. Once the outcome is known, sendLaunchReport encodes the report as
 * one JSON line and writes it with SIGPIPE held back. The descriptor is taken by value, so it
 * closes when that call returns, giving the launcher end of file after the line.
 * decodeLaunchReport is the launcher's side of the same format.
 */
#include "shell/LaunchReport.h"

#include "core/Json.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendra::shell {
namespace {

// The wire names of the two outcomes, shared by encode and decode so the two sides always agree.
constexpr std::string_view launched = "launched";
constexpr std::string_view handedOver = "handedOver";

// Writes with SIGPIPE held back for this thread, and takes away the one a
// closed reader raised, so a launcher that went away cannot end us.
void writeWithoutSigpipe(int fd, std::string_view bytes) noexcept {
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // Notes whether a SIGPIPE was already pending, so only one raised by our own write gets
    // consumed.
    sigset_t pendingBefore;
    ::sigpending(&pendingBefore);
    const bool alreadyPending = ::sigismember(&pendingBefore, SIGPIPE) == 1;

    bool broken = false;
    // Loops over short writes and retries EINTR.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other error stops the write; only EPIPE can have left a SIGPIPE pending.
            broken = errno == EPIPE;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (broken && !alreadyPending) {
        // A zero timeout takes the pending signal without waiting, so restoring the mask does not
        // deliver it.
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

std::string encodeLaunchReport(const LaunchReport& report) {
    json::Value value = json::Value::object();
    value["outcome"] = report.outcome == LaunchReport::Outcome::launched ? launched : handedOver;
    value["bundle"] = report.bundle.string();
    return json::compactPlain(value) + "\n";
}

// Extra fields are ignored. A parse error, a missing or non-string field, an unknown outcome name
// or a relative path all give none.
std::optional<LaunchReport> decodeLaunchReport(std::string_view text) {
    json::Value value;
    try {
        value = json::parse(text);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
    const auto outcome = value.find("outcome");
    const auto bundle = value.find("bundle");
    if (outcome == value.end() || bundle == value.end() || !outcome->is_string() ||
        !bundle->is_string()) {
        return std::nullopt;
    }
    LaunchReport report;
    const auto name = outcome->get<std::string>();
    if (name == launched) {
        report.outcome = LaunchReport::Outcome::launched;
    } else if (name == handedOver) {
        report.outcome = LaunchReport::Outcome::handedOver;
    } else {
        return std::nullopt;
    }
    report.bundle = bundle->get<std::string>();
    if (!report.bundle.is_absolute()) {
        return std::nullopt;
    }
    return report;
}

UniqueFd takeLaunchReportDescriptor() {
    const char* value = std::getenv(launchReportVariable);
    if (value == nullptr) {
        return {};
    }
    // The variable is removed before validation, so even a rejected value is not passed on to
    // programs started later.
    const std::string text = value;
    ::unsetenv(launchReportVariable);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // For example, "5x" fails the end check and "2" fails fd < 3, so a standard stream is never
    // taken.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || fd < 3) {
        return {};
    }
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY || ::fstat(fd, &status) != 0 ||
        !S_ISFIFO(status.st_mode)) {
        return {};
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(fd);
}

void sendLaunchReport(UniqueFd descriptor, const LaunchReport& report) noexcept {
    if (!descriptor) {
        return;
    }
    // Encoding can throw, for example when allocation fails.
    try {
        writeWithoutSigpipe(descriptor.get(), encodeLaunchReport(report));
    } catch (const std::exception&) {
        // A report that cannot be made reads as none: the launcher sees end
        // of file, which is the truth.
    }
}

} // namespace quendra::shell
