#include "core/Enrollment.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/FileHelpers.h"
#include "core/Json.h"
#include "core/KeyStore.h"
#include "core/KeyWorkFolder.h"
#include "core/MemoryFile.h"
#include "core/ReadFile.h"
#include "core/SSHConnection.h"
#include "core/ServerConfirmation.h"
#include "core/Unicode.h"

#include <exception>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra {
namespace {

constexpr std::size_t enrollmentErrorCharacters = 1500;

std::string identityAccount(const ConnectionProfile& profile) {
    return "identity." + profile.id;
}

std::string oneTimeAccount(const ConnectionProfile& profile) {
    return "bootstrap." + profile.id;
}

ConnectionProfile enrolledCopy(const ConnectionProfile& profile) {
    ConnectionProfile enrolled = profile;
    enrolled.bootstrap.reset();
    enrolled.enrolled = true;
    return enrolled;
}

// The tool count when the stored identity still gets through; nothing when
// there is none or the test fails for any reason, which only means that
// enrollment has to decide.
std::optional<int> verifiedToolCount(const ConnectionProfile& profile,
                                     const ConnectOptions& options, const std::string& key) {
    try {
        return SSHConnection(profile, key).check(options.checkLimit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> storedIdentity(const ConnectionProfile& profile) {
    try {
        return KeyStore::get(identityAccount(profile), true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A new identity key from ssh-keygen, which writes it to a file itself: the
// key lies in a key work folder from the moment it is made until it is
// read, and no longer.
std::string newKey(const ConnectOptions& options) {
    const KeyWorkFolder work;
    const fs::path keyFile = work.path() / "key";
    const CommandResult made =
        command(options.keyTool, {"-q", "-t", "ed25519", "-N", "", "-f", keyFile.string()},
                {.timeout = options.commandTimeout});
    if (made.code != 0) {
        throw ClientError(made.error);
    }
    std::string key = readFile(keyFile);
    if (!unicode::isValidUtf8(key)) {
        throw FileError("Could not read", keyFile,
                        std::make_error_code(std::errc::illegal_byte_sequence),
                        "Not valid UTF-8 text");
    }
    return key;
}

// The identity key: the one left by an earlier attempt that never finished,
// else a new one, which goes to the key store before the server ever sees
// its public half.
std::string identityKey(const ConnectionProfile& profile, const ClientStore& store,
                        const ConnectOptions& options) {
    if (auto earlier = storedIdentity(profile)) {
        return std::move(*earlier);
    }
    std::string key = newKey(options);
    KeyStore::put(key, identityAccount(profile), store.bridge());
    return key;
}

// ssh-keygen reads the key as ssh does, from a file in memory (mode 0600,
// which it requires of a private key file), so this copy is in no folder.
std::string publicKeyOf(const std::string& key, const ConnectOptions& options) {
    const MemoryFile keyFile = MemoryFile::sealed("identity", key);
    const CommandResult derived = command(options.keyTool, {"-y", "-f", keyFile.path().string()},
                                          {.timeout = options.commandTimeout});
    if (derived.code != 0) {
        throw ClientError("Could not read client public key");
    }
    return unicode::trimWhitespaceAndNewlines(derived.output);
}

// Enrolls with the one-time key and returns the identity key the server now
// accepts. The profile is stored as enrolled and the one-time key is gone
// once this returns.
std::string enroll(const ConnectionProfile& profile, const ClientStore& store,
                   const ConnectOptions& options) {
    if (profile.isEnrolled()) {
        // An enrolled client never falls back to the one-time key.
        throw ClientError("The server is unavailable or this client's access was revoked. Check "
                          "the server and Remote Login.");
    }
    if (!profile.keyUsableAt(options.now())) {
        throw ClientError("The enrollment download expired. Create a new download on the server.");
    }
    const std::string oneTimeKey = KeyStore::get(oneTimeAccount(profile), true);

    // What an enrollment killed while it made its key left behind.
    sweepAbandonedKeyWorkFolders();
    std::string identity = identityKey(profile, store, options);
    const std::string request = enrollmentRequest(publicKeyOf(identity, options));

    const CommandResult reply = [&] {
        const SSHConnection oneTime(profile, oneTimeKey);
        return command(sshProgram, oneTime.arguments(),
                       {.input = request, .timeout = options.commandTimeout});
    }();
    if (!serverConfirmed(reply)) {
        throw ClientError("Enrollment failed. " +
                          unicode::lastCharacters(reply.error, enrollmentErrorCharacters));
    }
    store.save(enrolledCopy(profile));
    KeyStore::remove(oneTimeAccount(profile));
    return identity;
}

} // namespace

std::string enrollmentRequest(std::string_view publicKey) {
    return json::compactEscaped({{"publicKey", std::string(publicKey)}}) + "\n";
}

int connect(const ConnectionProfile& profile, const ClientStore& store,
            const ConnectOptions& options) {
    if (const auto key = storedIdentity(profile)) {
        if (const auto tools = verifiedToolCount(profile, options, *key)) {
            // Writing the key again trusts the client and bridge installed now.
            KeyStore::put(*key, identityAccount(profile), store.bridge());
            store.save(enrolledCopy(profile));
            KeyStore::remove(oneTimeAccount(profile));
            return *tools;
        }
    }
    const std::string identity = enroll(profile, store, options);
    // From here a failure leaves the client enrolled: the next attempt
    // verifies this key and never enrolls again.
    return SSHConnection(enrolledCopy(profile), identity).check(options.checkLimit);
}

} // namespace quendra
