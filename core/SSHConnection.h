#pragma once

#include "core/ConnectionProfile.h"
#include "core/MemoryFile.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

inline constexpr const char* sshProgram = "/usr/bin/ssh";

// Everything one SSH connection to a server needs: the private key and a
// known-hosts file that pins the server's host key, and the argument list
// for ssh that uses nothing but those two files (no configuration, no agent,
// no other key, no prompt, no shared connection). No remote command is part
// of it: the key chooses what runs on the server; a caller that needs one
// appends it. Both files live in memory only, for exactly as long as this
// object (see MemoryFile): no copy of the key is ever written to a folder,
// so none is left behind whatever ends the program.
class SSHConnection {
public:
    // Validates the profile and builds the two files: the key text as
    // given, and the pinned host key. Throws the profile's ClientError or
    // std::system_error.
    SSHConnection(const ConnectionProfile& profile, std::string_view key);

    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    // The 32 arguments for ssh, the destination last.
    [[nodiscard]] const std::vector<std::string>& arguments() const noexcept { return arguments_; }

    // The MCP connection test: runs ssh with `arguments`, asks the MCP
    // service for its tools and returns how many there are (at least 1).
    // Throws ClientError when the service replies with an error, when ssh
    // ends first (with the tail of its error output) or when no tool list
    // has come within `limit`; ssh is never left running.
    int check(std::chrono::milliseconds limit = std::chrono::seconds(45)) const;

private:
    MemoryFile identity_;
    MemoryFile knownHosts_;
    std::vector<std::string> arguments_;
};

} // namespace quendra
