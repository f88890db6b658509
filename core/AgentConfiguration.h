#pragma once

#include "core/Agent.h"
#include "core/ClientStore.h"
#include "core/ConnectionProfile.h"
#include "core/Json.h"
#include "core/Paths.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quendra {

// Where the agents' command-line tools are looked for after the user's own
// folders, and how long one run may take. Tests replace both so that tools
// installed on the machine cannot change their outcome.
struct AgentTools {
    std::vector<std::filesystem::path> systemFolders{"/opt/homebrew/bin", "/usr/local/bin"};
    double timeout = 30;
};

// The server definition that every agent entry of this profile carries:
// the store's bridge started with "--profile" and the profile id.
json::Value mcpConfiguration(const ConnectionProfile& profile, const ClientStore& store);

// Sets the agent up to start the bridge for an enrolled profile and returns
// the text to show: a confirmation, or for `other` the snippet to paste.
// Files of other programs are changed only after every check passed and a
// backup was taken; only this profile's entry or marked block changes.
// Blocking (the client calls it on a background task). Throws ClientError
// and the platform's file, JSON and process errors.
std::string configure(Agent agent, const ConnectionProfile& profile, const ClientStore& store,
                      const std::filesystem::path& home = homeDirectory(),
                      const AgentTools& tools = {});

} // namespace quendra
