#include "bridge/AgentSession.h"

#include "bridge/TerminationSignals.h"
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/KeyStore.h"
#include "core/Process.h"
#include "core/SSHConnection.h"

#include <cerrno>
#include <poll.h>
#include <system_error>

namespace quendra::bridge {
namespace {

struct SessionEnd {
    int status = 0;
    int stopSignal = 0; // set when asked to stop before ssh ran
};

// Waits for ssh's end on this thread; every termination signal meanwhile
// becomes a request to ssh to terminate.
void waitPassingStops(Process& ssh, SignalReader& stops) {
    pollfd watched[2] = {{ssh.descriptor(), POLLIN, 0}, {stops.descriptor(), POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "Could not wait for ssh");
        }
        if ((watched[1].revents & POLLIN) != 0) {
            while (stops.take()) {
                ssh.handle().terminate();
            }
        }
        if (watched[0].revents != 0) {
            return;
        }
    }
}

SessionEnd runSession(std::string_view id) {
    const ClientStore store = ClientStore::standard();
    const ConnectionProfile profile = store.load(id);
    if (!profile.isEnrolled()) {
        throw ClientError("Open Quendra Client and connect this profile first");
    }
    const SSHConnection connection(profile, KeyStore::get("identity." + profile.id));

    SignalReader stops;
    if (const auto early = stops.take()) {
        return {.status = 0, .stopSignal = *early};
    }
    // Started from this thread, which waits for it to the end: if the
    // bridge is killed outright, the kernel kills ssh too.
    Process ssh = Process::spawnTiedToCaller(sshProgram, connection.arguments());
    waitPassingStops(ssh, stops);
    return {.status = ssh.wait(), .stopSignal = 0};
}

} // namespace

int carryAgentSession(std::string_view id) {
    const SessionEnd end = runSession(id);
    if (end.stopSignal != 0) {
        endBySignal(end.stopSignal);
    }
    return end.status;
}

} // namespace quendra::bridge
