/*
 * Reads the system's process list, each process's program and real user id from /proc, and wraps a
 * pidfd taken with pidfd_open in Descriptor. A caller opens the Descriptor before reading anything
 * about a pid, then checks ended() to confirm that what it read still belongs to that process.
 */
#include "core/ProcessTable.h"

#include "core/ReadFile.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace fs = std::filesystem;

namespace quendra::process {
namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

// The whole name must be a positive number: "1234" gives 1234, while "self", "." or "12a" give
// none, as does a value that overflows pid_t.
std::optional<pid_t> pidOf(std::string_view name) {
    pid_t pid = 0;
    const auto* end = name.data() + name.size();
    const auto [last, error] = std::from_chars(name.data(), end, pid);
    if (error != std::errc() || last != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The error_code form turns a vanished or unreadable process into none instead of throwing.
// "/opt/a (deleted)" becomes "/opt/a".
std::optional<fs::path> linkTarget(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error) {
        return std::nullopt;
    }
    std::string text = target.native();
    if (text.ends_with(deletedSuffix)) {
        text.resize(text.size() - deletedSuffix.size());
    }
    return fs::path(std::move(text));
}

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

} // namespace

std::vector<pid_t> allPIDs() {
    std::vector<pid_t> pids;
    // A /proc that cannot be opened yields an empty list.
    const std::unique_ptr<DIR, DirectoryCloser> proc(::opendir("/proc"));
    if (!proc) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        if (const auto pid = pidOf(entry->d_name)) {
            pids.push_back(*pid);
        }
    }
    return pids;
}

std::optional<fs::path> executable(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    return linkTarget(fs::path("/proc") / std::to_string(pid) / "exe");
}

std::optional<fs::path> ownExecutable() {
    return linkTarget("/proc/self/exe");
}

std::optional<uid_t> realUser(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::string status;
    try {
        status = readFilePrefix(fs::path("/proc") / std::to_string(pid) / "status", 64 * 1024);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>"
    const auto line = status.find("\nUid:");
    if (line == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest(status);
    // Skips the five characters of "\nUid:"; from_chars then reads only the first, real id, as in
    // "\t1000\t1000…" giving 1000.
    rest.remove_prefix(line + 5);
    while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) {
        rest.remove_prefix(1);
    }
    uid_t uid = 0;
    const auto [last, error] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    if (error != std::errc() || last == rest.data()) {
        return std::nullopt;
    }
    return uid;
}

std::optional<Descriptor> Descriptor::open(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    UniqueFd descriptor(::pidfd_open(pid, 0));
    if (!descriptor) {
        return std::nullopt;
    }
    // pidfd_open gives descriptors that are close-on-exec already.
    return Descriptor(pid, std::make_shared<const UniqueFd>(std::move(descriptor)));
}

bool Descriptor::signal(int number) const noexcept {
    return ::pidfd_send_signal(descriptor_->get(), number, nullptr, 0) == 0;
}

bool Descriptor::ended() const noexcept {
    pollfd entry{descriptor_->get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // A process descriptor turns readable when its process exits.
    return ready != 0;
}

} // namespace quendra::process
