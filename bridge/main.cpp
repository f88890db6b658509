// QuendraBridge: the program an AI agent starts as its MCP server.
//   QuendraBridge --profile ID            carry the agent's connection over ssh
//   QuendraBridge --revoke --profile ID   ask the server to revoke this client
#include "bridge/AgentSession.h"
#include "bridge/BridgeArguments.h"
#include "bridge/FailureLine.h"
#include "bridge/Revocation.h"
#include "bridge/TerminationSignals.h"

#include <exception>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // First of all: libsecret starts threads, and a signal delivered to one
    // of them would end the bridge with ssh and its key file left behind.
    quendra::bridge::blockTerminationSignals();
    using namespace quendra::bridge;
    try {
        const std::vector<std::string_view> arguments(argv + 1, argv + argc);
        const BridgeRequest request = parseArguments(arguments);
        if (request.mode == BridgeMode::revoke) {
            revokeAccess(request.id);
            return 0;
        }
        return carryAgentSession(request.id);
    } catch (const std::exception& error) {
        reportFailure(error.what());
        return 1;
    }
}
