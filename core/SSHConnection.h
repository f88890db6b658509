#pragma once

#include "core/ConnectionProfile.h"
#include "core/ScopedFolder.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

inline constexpr const char* sshProgram = "/usr/bin/ssh";

// Everything one SSH connection to a server needs: a private folder with the
// private key and a known-hosts file that pins the server's host key, and
// the argument list for ssh that uses nothing but those two files (no
// configuration, no agent, no other key, no prompt, no shared connection).
// No remote command is part of it: the key chooses what runs on the server;
// a caller that needs one appends it. The folder, and with it the key on
// disk, lives exactly as long as this object.
class SSHConnection {
public:
    // Validates the profile and builds the folder with `identity` (the key
    // text as given) and `known_hosts`. Throws the profile's ClientError,
    // a ClientError for a temporary folder ssh would misread, or
    // std::filesystem::filesystem_error (the folder is then removed).
    SSHConnection(const ConnectionProfile& profile, std::string_view key);

    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    [[nodiscard]] const std::filesystem::path& directory() const noexcept {
        return directory_.path();
    }
    // The 32 arguments for ssh, the destination last.
    [[nodiscard]] const std::vector<std::string>& arguments() const noexcept { return arguments_; }

    // The MCP connection test: runs ssh with `arguments`, asks the MCP
    // service for its tools and returns how many there are (at least 1).
    // Throws ClientError when the service replies with an error, when ssh
    // ends first (with the tail of its error output) or when no tool list
    // has come within `limit`; ssh is never left running.
    int check(std::chrono::milliseconds limit = std::chrono::seconds(45)) const;

private:
    ScopedFolder directory_;
    std::vector<std::string> arguments_;
};

} // namespace quendra
