#include "core/ConnectionProfile.h"

#include "core/Base64.h"
#include "core/ClientError.h"
#include "core/Unicode.h"
#include "core/Uuid.h"

#include <vector>

namespace quendra {
namespace {

constexpr std::size_t kMaximumHostLength = 253;
constexpr std::size_t kMaximumUserLength = 64;
constexpr std::size_t kMaximumLabelCharacters = 100;
constexpr std::size_t kMaximumBootstrapCharacters = 8191;

constexpr std::string_view kKeyType = "ssh-ed25519";
// The SSH wire encoding of an Ed25519 public key: length-prefixed type name,
// then the length of the 32 key bytes.
constexpr std::string_view kKeyBlobPrefix{"\0\0\0\x0bssh-ed25519\0\0\0\x20", 19};
constexpr std::size_t kKeyBlobLength = 51;

constexpr std::string_view kBeginMarkerLine = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
constexpr std::string_view kEndMarker = "-----END OPENSSH PRIVATE KEY-----";

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both names reach ssh's argument list and the known-hosts file, so the
// whole value is checked: nothing may trail the allowed characters, not even
// a line feed.
bool isValidHost(std::string_view host) {
    if (host.empty() || host.size() > kMaximumHostLength) {
        return false;
    }
    if (!isAsciiLetter(host[0]) && !isAsciiDigit(host[0])) {
        return false;
    }
    for (char c : host.substr(1)) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != ':' && c != '-') {
            return false;
        }
    }
    return true;
}

bool isValidUser(std::string_view user) {
    if (user.empty() || user.size() > kMaximumUserLength) {
        return false;
    }
    if (!isAsciiLetter(user[0]) && user[0] != '_') {
        return false;
    }
    for (char c : user.substr(1)) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view piece = text.substr(0, space);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (space == std::string_view::npos) {
            break;
        }
        text.remove_prefix(space + 1);
    }
    return pieces;
}

bool isValidHostKey(std::string_view hostKey) {
    const auto pieces = splitAtSpaces(hostKey);
    if (pieces.size() != 2 || pieces[0] != kKeyType) {
        return false;
    }
    const auto blob = base64Decode(pieces[1]);
    return blob && blob->size() == kKeyBlobLength && blob->starts_with(kKeyBlobPrefix);
}

bool isValidBootstrap(std::string_view key) {
    if (!key.starts_with(kBeginMarkerLine)) {
        return false;
    }
    // The end marker has to open a line of its own after the begin line;
    // whatever follows it is tolerated.
    const std::string endLine = "\n" + std::string(kEndMarker);
    if (key.find(endLine, kBeginMarkerLine.size() - 1) == std::string_view::npos) {
        return false;
    }
    return unicode::characterCount(key) <= kMaximumBootstrapCharacters;
}

} // namespace

bool isProfileId(std::string_view id) {
    return isCanonicalUuid(id) && asciiLower(id) == id;
}

void ConnectionProfile::validate() const {
    if (version != 1 || !isProfileId(id) || !isValidHost(host) || !isValidUser(user) || port < 1 ||
        port > 65535 || unicode::characterCount(label) > kMaximumLabelCharacters) {
        throw ClientError("Invalid Quendra connection profile");
    }
    if (!isValidHostKey(hostKey)) {
        throw ClientError("Invalid server identity in profile");
    }
    if (bootstrap && !isValidBootstrap(*bootstrap)) {
        throw ClientError("Invalid enrollment key");
    }
}

std::string ConnectionProfile::endpoint() const {
    return user + "@" + host + ":" + std::to_string(port);
}

} // namespace quendra
