#pragma once

#include "client/gateway/WorkspaceGateway.h"
#include "core/Agent.h"
#include "core/AgentConfiguration.h"
#include "core/ClientStore.h"
#include "core/ConnectionProfile.h"
#include "core/Enrollment.h"

#include <functional>
#include <string>

namespace quendra::client {

// The blocking work the model hands to background threads, and how its
// gateways reach the server. The app keeps the defaults; tests shorten time
// limits and keep agent tools installed on the machine out of the way.
struct ClientWork {
    std::function<int(const ConnectionProfile&, const ClientStore&)> connect =
        [](const ConnectionProfile& profile, const ClientStore& store) {
            return quendra::connect(profile, store);
        };
    std::function<std::string(Agent, const ConnectionProfile&, const ClientStore&)> configure =
        [](Agent agent, const ConnectionProfile& profile, const ClientStore& store) {
            return quendra::configure(agent, profile, store);
        };
    GatewayTunnel tunnel;
};

} // namespace quendra::client
