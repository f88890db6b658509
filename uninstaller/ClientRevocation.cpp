/*
 * Asks the installed bridge to revoke a client profile and deletes the client's saved keys under a
 * keychain service. The bridge is run only when it is an executable regular file, and its exit
 * status is the result. Key removal lists the service's accounts and erases only the client's,
 * stopping at the first failure.
 */
#include "core/ClientError.h"
#include "core/Command.h"
#include "core/KeyStore.h"
#include "core/Uuid.h"
#include "uninstaller/UninstallCore.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

bool isExecutableFile(const fs::path& program) {
    struct stat status {};
    return ::stat(program.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(program.c_str(), X_OK) == 0;
}

// identity.<UUID> and bootstrap.<UUID> are the client's; any other account
// under the service is left alone.
bool isClientKey(std::string_view account) {
    const auto dot = account.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view kind = account.substr(0, dot);
    // Only the first dot splits: "identity.<uuid>" qualifies, while "identity" without a dot,
    // "session.<uuid>" or a non-canonical id after the dot does not.
    return (kind == "identity" || kind == "bootstrap") && isCanonicalUuid(account.substr(dot + 1));
}

} // namespace

bool UninstallCore::revokeClient(const std::string& profileID, const fs::path& bridge,
                                 double timeout) {
    // A missing, non-regular or non-executable bridge returns false without running any command.
    if (!isExecutableFile(bridge)) {
        return false;
    }
    // The bridge's own output is not read: its exit status is the answer.
    return command(bridge, {"--revoke", "--profile", profileID}, {.timeout = timeout}).code == 0;
}

void UninstallCore::removeCredentials(std::string_view service) {
    const auto found = KeyStore::accounts(service);
    // No account under the service means there is nothing to remove; any other failed lookup is
    // reported as a locked keychain.
    if (found.status == KeyStore::Status::itemNotFound) {
        return;
    }
    if (found.status != KeyStore::Status::success) {
        throw ClientError(
            "Unlock your login Keychain, then run the uninstaller again to remove saved keys");
    }
    for (const std::string& account : found.accounts) {
        if (!isClientKey(account)) {
            continue;
        }
        KeyStore::Query query = KeyStore::query(account);
        query.service = service;
        const auto status = KeyStore::erase(query);
        // An item that is already gone counts as removed.
        if (status != KeyStore::Status::success && status != KeyStore::Status::itemNotFound) {
            throw ClientError("A Quendra key could not be removed. Unlock Keychain and try again.");
        }
    }
}

} // namespace quendra
