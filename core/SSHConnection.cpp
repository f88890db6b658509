#include "core/SSHConnection.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/FileHelpers.h"
#include "core/McpHandshake.h"
#include "core/Paths.h"
#include "core/PrivateFiles.h"
#include "core/Process.h"
#include "core/Unicode.h"
#include "core/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quendra {
namespace {

// ssh expands "%" tokens and "${VAR}" in these paths; "~" only at the start,
// which an absolute path never has. "%" can be written "%%"; "${" has no
// escape, so such a folder cannot be used at all.
fs::path connectionFolder(const ConnectionProfile& profile) {
    profile.validate();
    const fs::path temporary = fs::absolute(temporaryDirectory());
    if (temporary.native().find("${") != std::string::npos) {
        throw ClientError("The temporary folder cannot be used for SSH because its path contains "
                          "\"${\": " +
                          temporary.native());
    }
    return temporary / ("quendra-" + newUuid());
}

// A path as one value of an ssh option: "%" doubled against token
// expansion, then in double quotes with backslashes doubled and quotes
// escaped, so spaces and quotes stay inside the one value.
std::string optionValue(const fs::path& path) {
    std::string quoted = "\"";
    for (const char c : path.native()) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::vector<std::string> sshArguments(const ConnectionProfile& profile, const fs::path& identity,
                                      const fs::path& knownHosts) {
    // ssh checks that the -i file exists before it expands tokens, so a
    // path holding "%" can reach it only as an option value.
    const bool needsEscape = identity.native().find('%') != std::string::npos;
    return {"-T",
            "-F",
            "/dev/null",
            "-p",
            std::to_string(profile.port),
            needsEscape ? "-o" : "-i",
            needsEscape ? "IdentityFile=" + optionValue(identity) : identity.native(),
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
// Only the end of the file is read: the tail is all that is shown.
std::string errorTail(const fs::path& file, std::size_t characters) {
    constexpr off_t window = 256 * 1024;
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return {};
    }
    const off_t start = std::max<off_t>(0, st.st_size - window);
    std::string bytes(static_cast<std::size_t>(st.st_size - start), '\0');
    const ssize_t n = ::pread(fd.get(), bytes.data(), bytes.size(), start);
    if (n < 0) {
        return {};
    }
    bytes.resize(static_cast<std::size_t>(n));
    return unicode::lastCharacters(unicode::repairUtf8(bytes), characters);
}

// ssh's standard output as lines, read as it grows. Complete lines are
// handed out once; an unfinished last line is handed out on every call
// until its line feed arrives (handling a line twice changes nothing).
// Waking up goes by inotify, so a reply is seen as soon as it is written;
// without inotify the wait simply runs to its timeout.
class OutputLines {
public:
    explicit OutputLines(const fs::path& file)
        : file_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)),
          changes_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (!file_) {
            throwFileError("Could not open", file, errno);
        }
        if (changes_ && ::inotify_add_watch(changes_.get(), file.c_str(), IN_MODIFY) < 0) {
            changes_.reset();
        }
    }

    std::vector<std::string> next() {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(file_.get(), buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break; // an unreadable file counts as no new output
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

    // Returns when the output grew, ssh ended or `timeout` passed.
    void wait(const Process& ssh, Clock::duration timeout) const {
        pollfd watched[2] = {{ssh.descriptor(), POLLIN, 0}, {changes_.get(), POLLIN, 0}};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
        if (::poll(watched, changes_ ? 2 : 1, static_cast<int>(std::max<decltype(ms)>(ms, 0))) >
                0 &&
            (watched[1].revents & POLLIN) != 0) {
            char events[4096];
            while (::read(changes_.get(), events, sizeof events) > 0) {
            }
        }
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

    UniqueFd file_;
    UniqueFd changes_;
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
    : directory_(connectionFolder(profile)) {
    privateDirectory(directory());
    const fs::path identity = directory() / "identity";
    const fs::path knownHosts = directory() / "known_hosts";
    privateWrite(key, identity);
    const std::string port = std::to_string(profile.port);
    privateWrite("[" + profile.host + "]:" + port + " " + profile.hostKey + "\n" + profile.host +
                     " " + profile.hostKey + "\n",
                 knownHosts);
    arguments_ = sshArguments(profile, identity, knownHosts);
}

int SSHConnection::check(std::chrono::milliseconds limit) const {
    ignoreBrokenPipes();
    const fs::path outPath = directory() / "check.out";
    const fs::path errPath = directory() / "check.err";
    privateWrite("", outPath);
    privateWrite("", errPath);
    const UniqueFd out = openForWriting(outPath);
    const UniqueFd err = openForWriting(errPath);
    OutputLines output(outPath);
    Pipe input = makePipe();

    Process ssh = Process::spawn(sshProgram, arguments_, {input.read.get(), out.get(), err.get()});
    input.read.reset();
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
            throw ClientError("SSH connection failed. " + errorTail(errPath, 1600));
        }
        output.wait(ssh, std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now));
    }
    throw ClientError("Quendra did not answer the MCP connection test within 45 seconds");
}

} // namespace quendra
