#include "core/SSHConnection.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/FileHelpers.h"
#include "core/McpHandshake.h"
#include "core/Process.h"
#include "core/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

// The key as ssh's identity file. ssh closes every descriptor it inherits
// beyond the standard three before it reads its files, so it is handed our
// /proc path of the file instead; it reads the file there more than once
// while it connects. Validating first means nothing is made for a profile
// that is refused.
MemoryFile identityFile(const ConnectionProfile& profile, std::string_view key) {
    profile.validate();
    return MemoryFile::sealed("quendra-identity", key);
}

// Both forms ssh looks up: "[host]:port" for a port other than 22, plain
// "host" for 22.
MemoryFile knownHostsFile(const ConnectionProfile& profile) {
    const std::string port = std::to_string(profile.port);
    return MemoryFile::sealed("quendra-known-hosts", "[" + profile.host + "]:" + port + " " +
                                                         profile.hostKey + "\n" + profile.host +
                                                         " " + profile.hostKey + "\n");
}

// A path as one value of an ssh option: in double quotes, with backslashes
// doubled and quotes escaped.
std::string optionValue(const fs::path& path) {
    std::string quoted = "\"";
    for (const char c : path.native()) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::vector<std::string> sshArguments(const ConnectionProfile& profile, const fs::path& identity,
                                      const fs::path& knownHosts) {
    return {"-T",
            "-F",
            "/dev/null",
            "-p",
            std::to_string(profile.port),
            "-i",
            identity.native(),
            "-o",
            "IdentityAgent=none",
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=yes",
            "-o",
            "UserKnownHostsFile=" + optionValue(knownHosts),
            "-o",
            "GlobalKnownHostsFile=/dev/null",
            "-o",
            "UpdateHostKeys=no",
            "-o",
            "ControlMaster=no",
            "-o",
            "ControlPath=none",
            "-o",
            "ConnectTimeout=10",
            "-o",
            "ServerAliveInterval=30",
            "-o",
            "ServerAliveCountMax=3",
            profile.user + "@" + profile.host};
}

void send(const UniqueFd& pipe, const std::string& text) {
    writeAll(pipe.get(), text, sshProgram);
}

// The last characters of ssh's error output; empty when it cannot be read.
// Only the end is read: the tail is all that is shown.
std::string errorTail(const MemoryFile& file, std::size_t characters) {
    constexpr off_t window = 256 * 1024;
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) {
        return {};
    }
    const off_t start = std::max<off_t>(0, st.st_size - window);
    std::string bytes(static_cast<std::size_t>(st.st_size - start), '\0');
    const ssize_t n = ::pread(file.descriptor(), bytes.data(), bytes.size(), start);
    if (n < 0) {
        return {};
    }
    bytes.resize(static_cast<std::size_t>(n));
    return unicode::lastCharacters(unicode::repairUtf8(bytes), characters);
}

// ssh's standard output as lines, read from a pipe as it comes. Complete
// lines are handed out once; an unfinished last line is handed out on every
// call until its line feed arrives (handling a line twice changes nothing).
class OutputLines {
public:
    explicit OutputLines(UniqueFd pipe) : pipe_(std::move(pipe)) {
        if (::fcntl(pipe_.get(), F_SETFL, O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "Could not read from ssh");
        }
    }

    std::vector<std::string> next() {
        char buffer[65536];
        while (!ended_) {
            const ssize_t n = ::read(pipe_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            if (n <= 0) {
                ended_ = true; // closed, or unreadable: no more output
                break;
            }
            append(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        std::vector<std::string> lines = std::move(complete_);
        complete_.clear();
        if (!pending_.empty() && !discarding_) {
            lines.push_back(unicode::repairUtf8(pending_));
        }
        return lines;
    }

    // Returns when output came, ssh ended or `timeout` passed.
    void wait(const Process& ssh, Clock::duration timeout) const {
        pollfd watched[2] = {{ssh.descriptor(), POLLIN, 0}, {pipe_.get(), POLLIN, 0}};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
        ::poll(watched, ended_ ? 1 : 2, static_cast<int>(std::max<decltype(ms)>(ms, 0)));
    }

private:
    void append(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            const auto piece = bytes.substr(0, end);
            if (!discarding_) {
                pending_.append(piece);
            }
            if (end == std::string_view::npos) {
                // A line beyond any sensible reply is dropped, not hoarded.
                if (pending_.size() > commandOutputLimit) {
                    pending_.clear();
                    discarding_ = true;
                }
                return;
            }
            if (!pending_.empty() && !discarding_) {
                complete_.push_back(unicode::repairUtf8(pending_));
            }
            pending_.clear();
            discarding_ = false;
            bytes.remove_prefix(end + 1);
        }
    }

    UniqueFd pipe_;
    bool ended_ = false;
    std::string pending_;
    bool discarding_ = false;
    std::vector<std::string> complete_;
};

// On every way out of the test: end of input for ssh, then ssh stopped
// (SIGTERM, SIGKILL 0.2 s later) and reaped.
class SessionEnd {
public:
    SessionEnd(UniqueFd& input, Process& ssh) : input_(input), ssh_(ssh) {}
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;
    ~SessionEnd() {
        input_.reset();
        try {
            ssh_.stop();
        } catch (const std::system_error&) {
            // ~Process kills and reaps it in any case.
        }
    }

private:
    UniqueFd& input_;
    Process& ssh_;
};

} // namespace

SSHConnection::SSHConnection(const ConnectionProfile& profile, std::string_view key)
    : identity_(identityFile(profile, key)), knownHosts_(knownHostsFile(profile)),
      arguments_(sshArguments(profile, identity_.path(), knownHosts_.path())) {}

int SSHConnection::check(std::chrono::milliseconds limit) const {
    ignoreBrokenPipes();
    const MemoryFile err("check.err");
    Pipe out = makePipe();
    Pipe input = makePipe();

    Process ssh = Process::spawn(sshProgram, arguments_,
                                 {input.read.get(), out.write.get(), err.descriptor()});
    input.read.reset();
    out.write.reset();
    OutputLines output(std::move(out.read));
    const SessionEnd end(input.write, ssh);

    McpHandshake handshake;
    send(input.write, McpHandshake::initializeRequest());
    const auto deadline = Clock::now() + limit;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        // Whether ssh had ended is taken before reading, so that all it
        // wrote is read before its end counts as a failure.
        const bool ended = !ssh.running();
        for (const std::string& line : output.next()) {
            if (const auto tools = handshake.read(line)) {
                return *tools;
            }
            if (handshake.followUpDue()) {
                send(input.write, McpHandshake::followUp());
                handshake.takeFollowUp();
            }
        }
        if (ended) {
            throw ClientError("SSH connection failed. " + errorTail(err, 1600));
        }
        output.wait(ssh, std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now));
    }
    throw ClientError("Quendra did not answer the MCP connection test within 45 seconds");
}

} // namespace quendra
