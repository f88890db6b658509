#pragma once

#include "client/gateway/WorkspaceGateway.h"
#include "core/ConnectionProfile.h"
#include "core/UniqueFd.h"
#include "tests/support/Waits.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quendra::test {

// A profile that passes validation and points ssh at 127.0.0.1:`port`.
ConnectionProfile profileFor(std::uint16_t sshPort, std::string user = "quendra",
                             std::string hostKey = {});

// A variable the test wrappers (with-sshd, with-workspace) set; a test run
// without them fails with a message that says so.
std::string requiredEnvironment(const char* name);

// A loopback port on which nothing listens, so ssh fails at once.
std::uint16_t closedPort();

// A connection to the gateway on 127.0.0.1:`port`, with time-outs that only
// guard against a hung gateway.
UniqueFd connectTo(std::uint16_t port);

// Sends `request` and reads until the gateway closes the connection.
std::string ask(std::uint16_t port, std::string_view request);

// Reads until the peer closes the connection (or the guard's time passes).
std::string readToEnd(int socket);

void sendAll(int socket, std::string_view bytes);

// The exact bytes the gateway writes for a response.
std::string expectedResponse(int status, std::string_view headers, std::string_view body);

// The 502 page for `message`.
std::string expectedErrorPage(std::string_view message);

inline const std::string refusalText =
    "Open Quendra from the client's menu bar icon to access this workspace.";
inline const std::string cannotOpen = "Cannot open the workspace. Check that Quendra Server 0.2.1 "
                                      "or later is running and this client's access is active.";

// Stops a gateway when the scope ends. Declared after a thread that waits
// on the gateway, it ends that thread's request before the thread is
// joined, also when a failed assertion leaves the test early.
class StopOnExit {
public:
    explicit StopOnExit(WorkspaceGateway& gateway) : gateway_(gateway) {}
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;
    ~StopOnExit() { gateway_.stop(); }

private:
    WorkspaceGateway& gateway_;
};

// Entries of a folder (empty when it does not exist).
std::size_t entryCount(const std::filesystem::path& folder);

// An executable shell script in the test's home folder that stands in for
// ssh: `body` follows the interpreter line.
std::filesystem::path standInProgram(const std::string& name, const std::string& body);

// Descriptors this process has open.
std::size_t openDescriptors();

// Child processes of this process (running or not yet reaped).
std::size_t childProcesses();

} // namespace quendra::test
