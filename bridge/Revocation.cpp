/*
 * Asks the server to revoke this client by running ssh with a quendra-revoke command, first with
 * the stored identity key and then with the bootstrap key. One TerminationWatch spans both
 * attempts, terminating a running ssh on a signal and stopping further tries, and the last telling
 * failure becomes the thrown message.
 */
#include "bridge/Revocation.h"

#include "bridge/TerminationWatch.h"
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/Command.h"
#include "core/KeyStore.h"
#include "core/SSHConnection.h"
#include "core/ServerConfirmation.h"

#include <exception>
#include <optional>
#include <string>

namespace quendra::bridge {
namespace {

constexpr const char* notRevoked = "The server could not revoke this connection";
constexpr const char* noConfirmation =
    "The server is unavailable or needs Quendra Server 0.2.2 or later. Revoke this client in "
    "the server's Clients panel.";

// A key that cannot be read, for any reason, counts as absent, so its attempt is skipped instead
// of ending the revocation.
std::optional<std::string> keyOf(const std::string& account) {
    try {
        return KeyStore::get(account);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool confirmedWith(const ConnectionProfile& profile, const std::string& key, double timeout,
                   TerminationWatch& watch) {
    const SSHConnection connection(profile, key);
    std::vector<std::string> arguments = connection.arguments();
    // The remote command follows the connection's own ssh arguments; ssh is tracked from its start
    // to its finish so that a signal in between terminates it.
    arguments.emplace_back("quendra-revoke");
    return serverConfirmed(command(sshProgram, arguments,
                                   {.timeout = timeout,
                                    .onStart = [&](const ProcessHandle& ssh) { watch.track(ssh); },
                                    .onFinish =
                                        [&] {
                                            watch.untrack();
                                        }}));
}

} // namespace

void revokeAccess(std::string_view id, double timeout) {
    const ConnectionProfile profile = ClientStore::standard().load(id);
    TerminationWatch watch;
    // Thrown as is when neither key could be read; a later attempt's reason replaces an earlier
    // one.
    std::string pending = notRevoked;
    for (const char* kind : {"identity.", "bootstrap."}) {
        if (watch.stopping()) {
            break;
        }
        const auto key = keyOf(kind + profile.id);
        if (!key) {
            continue;
        }
        try {
            if (confirmedWith(profile, *key, timeout, watch)) {
                return;
            }
            // An attempt cut short by a stop request says nothing about the
            // server.
            if (!watch.stopping()) {
                pending = noConfirmation;
            }
        } catch (const std::exception& error) {
            if (!watch.stopping()) {
                pending = error.what();
            }
        }
    }
    throw ClientError(pending);
}

} // namespace quendra::bridge
