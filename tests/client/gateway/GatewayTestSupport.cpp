/*
 * Shared helpers for the gateway tests. A global gtest environment points HOME, TMPDIR and the XDG
 * folders at a fresh temporary tree for the whole test process. Builders produce profiles and the
 * exact bytes the gateway is expected to write. Blocking loopback socket helpers send a request
 * and read until the peer closes: ask chains connectTo, sendAll and readToEnd. The counting
 * helpers read /proc, so a test can compare descriptors and child processes before and after a
 * gateway runs.
 */
#include "GatewayTestSupport.h"

#include "core/Paths.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quendra::test {
namespace {

// Every test process gets a home and temporary folder of its own, removed
// when it ends; nothing touches the real account.
class PrivateHome : public ::testing::Environment {
public:
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards the pattern string holds the
    // created folder's path; a failed ASSERT returns from SetUp early.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quendra-gw-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The six variables set below each point at one of these subfolders, overwriting any
        // inherited value, so the folders must exist before a test writes there.
        for (const char* name : {"home", "tmp", "data", "config", "cache", "run"}) {
            std::filesystem::create_directory(root_ / name);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    // Removal errors are ignored, so a leftover entry a test made unremovable does not fail the
    // whole run at exit.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

// Registered while static objects are built, so gtest owns the environment and runs its SetUp
// before the first test; the returned pointer is never used.
[[maybe_unused]] const auto* const privateHome =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Port 0 lets bind choose a free port; both address and port are converted to network byte order
// here.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

// Only user, port and host key vary between tests; an empty hostKey selects the fixed ed25519 key
// line, and every other field is the same for each call.
ConnectionProfile profileFor(std::uint16_t sshPort, std::string user, std::string hostKey) {
    ConnectionProfile profile;
    profile.version = 1;
    profile.id = "0f8b7c1e-2d3a-4b5c-9d6e-7f8091a2b3c4";
    profile.label = "Test server";
    profile.host = "127.0.0.1";
    profile.user = std::move(user);
    profile.port = sshPort;
    profile.hostKey =
        hostKey.empty()
            ? "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f"
            : std::move(hostKey);
    profile.expires = 0;
    profile.enrolled = true;
    return profile;
}

// On a missing variable it records a non-fatal failure and returns an empty string, so the calling
// test goes on and fails at its checks instead of dereferencing null.
std::string requiredEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        ADD_FAILURE() << name << " is not set: run this test through its wrappers "
                      << "(tests/support/with-sshd, support/with-workspace)";
        return {};
    }
    return value;
}

// The static socket is created once per process and stays open, so every call returns the same
// port and that port stays reserved; bind to port 0 lets the kernel choose it and getsockname
// reads back which one.
std::uint16_t closedPort() {
    // Bound but never listening: connections to it are refused.
    static const UniqueFd holder = [] {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(0);
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return socket;
    }();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A failed connect is recorded with its errno text, but the socket is still returned, so the
// following reads simply fail.
UniqueFd connectTo(std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0)
        << std::strerror(errno);
    // Only a guard against a hung gateway: a 5 MB reply through ssh in the
    // sanitizer build on a loaded machine can take long to start.
    const timeval limit{300, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return socket;
}

// send may accept only part of the buffer, so the loop drops what was sent and sends the rest;
// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
// test process.
void sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count <= 0) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

// Returns what has arrived once recv reports the peer's close (0) or any error but EINTR,
// including the receive time-out from connectTo, so a hung gateway gives a partial reply rather
// than a hang.
std::string readToEnd(int socket) {
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(count));
    }
}

// The socket is closed when the function returns.
std::string ask(std::uint16_t port, std::string_view request) {
    const UniqueFd socket = connectTo(port);
    sendAll(socket.get(), request);
    return readToEnd(socket.get());
}

// headers must be whole lines each ending in CR LF; they follow the fixed lines, then an empty
// line and the body, whose byte count becomes Content-Length.
std::string expectedResponse(int status, std::string_view headers, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Quendra\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nReferrer-Policy: no-referrer\r\n" + std::string(headers) + "\r\n" +
           std::string(body);
}

// For the message "x" the body is "Quendra", an empty line, "x", an empty line and the closing
// sentence, with the plain-text and no-store headers.
std::string expectedErrorPage(std::string_view message) {
    return expectedResponse(
        502, "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n",
        "Quendra\n\n" + std::string(message) +
            "\n\nCheck the server, then choose Open Quendra from the menu bar to try again.");
}

// A missing folder sets error in the constructor, so the loop never runs and 0 is returned; an
// error partway stops the count there.
std::size_t entryCount(const std::filesystem::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// The temporary ofstream is flushed and closed at the end of its statement, before the owner-only
// read, write and execute permissions are set.
std::filesystem::path standInProgram(const std::string& name, const std::string& body) {
    const std::filesystem::path script = homeDirectory() / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// The directory iterator holds a descriptor of its own while walking, so counts are meaningful
// only when compared with each other.
std::size_t openDescriptors() {
    return entryCount("/proc/self/fd");
}

// Counts every process whose stat line names this process as parent; an exited but unreaped child
// still has a stat entry, so it is counted too.
std::size_t childProcesses() {
    std::size_t count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Entries such as self or sys are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: comm may hold spaces, so read after ")".
        const std::size_t close = line.rfind(')');
        // A process that ended between listing and reading leaves the line empty, so it is skipped
        // here.
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        if (parent == self) {
            ++count;
        }
    }
    return count;
}

} // namespace quendra::test
