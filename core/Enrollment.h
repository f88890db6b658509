#pragma once

#include "core/ClientStore.h"
#include "core/ConnectionProfile.h"
#include "core/UnixTime.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quendra {

// What `connect` takes as "now", how long each outside step may run and
// the key tool it runs; tests shorten the limits and put a stand-in in place
// of the tool.
struct ConnectOptions {
    UnixClock now = unixSeconds;
    std::filesystem::path keyTool = "/usr/bin/ssh-keygen";
    // Each ssh-keygen run and the enrollment exchange, in seconds.
    double commandTimeout = 30;
    // Each MCP connection test.
    std::chrono::milliseconds checkLimit = std::chrono::seconds(45);
};

// Brings a stored profile (without its one-time key) to enrolled and
// answering, and returns how many MCP tools the server offers (at least 1).
//
// A stored identity that the server accepts is only verified. Otherwise,
// unless the profile is already enrolled, the client enrolls once with the
// one-time key: it makes (or reuses) its own Ed25519 key, sends the public
// half to the server's enrollment handler, records the profile as enrolled,
// drops the one-time key and verifies the new key. Every key store read may
// ask the user. Blocks for up to several minutes; throws ClientError with the
// text to show, or the platform's error. No key file or folder of it remains
// when it returns, and none outlives the program however it ends (a folder
// that ssh-keygen wrote a key to and that a killed program left goes with
// the next sweep).
int connect(const ConnectionProfile& profile, const ClientStore& store,
            const ConnectOptions& options = {});

// The enrollment request: {"publicKey": <the key line>} written compactly,
// then a line feed.
std::string enrollmentRequest(std::string_view publicKey);

} // namespace quendra
