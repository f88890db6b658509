#include "core/Enrollment.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/FileHelpers.h"
#include "core/Json.h"
#include "core/KeyStore.h"
#include "core/Paths.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/SSHConnection.h"
#include "core/ScopedFolder.h"
#include "core/ServerConfirmation.h"
#include "core/Unicode.h"
#include "core/Uuid.h"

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

// The identity key in `keyFile`: the one left by an earlier attempt that
// never finished, else a new one, which goes to the key store before the
// server ever sees its public half.
std::string identityIn(const fs::path& keyFile, const ConnectionProfile& profile,
                       const ClientStore& store, const ConnectOptions& options) {
    if (auto earlier = storedIdentity(profile)) {
        // ssh-keygen refuses a private key file that others may read.
        privateWrite(*earlier, keyFile);
        return std::move(*earlier);
    }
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
    KeyStore::put(key, identityAccount(profile), store.bridge());
    return key;
}

std::string publicKeyOf(const fs::path& keyFile, const ConnectOptions& options) {
    const CommandResult derived = command(options.keyTool, {"-y", "-f", keyFile.string()},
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

    const ScopedFolder work(temporaryDirectory() / newUuid());
    privateDirectory(work.path());
    const fs::path keyFile = work.path() / "key";
    std::string identity = identityIn(keyFile, profile, store, options);
    const std::string request = enrollmentRequest(publicKeyOf(keyFile, options));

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
