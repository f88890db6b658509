#pragma once

#include "core/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// One server connection: what a connection file carries and what the client
// store keeps. Every SSH argument, known-hosts line, key store account and
// file path is built from a profile only after `validate` accepted it.
struct ConnectionProfile {
    std::int64_t version = 1;
    std::string id;    // lower-case canonical UUID
    std::string label; // may be empty
    std::string host;  // host name or IP address, IPv6 without brackets
    std::string user;
    std::int64_t port = 0;
    std::string hostKey;      // "ssh-ed25519 <Base64>"
    std::int64_t expires = 0; // Unix seconds; the one-time key is usable strictly before
    std::optional<std::string> bootstrap; // the one-time private key, only in a connection file
    std::optional<bool> enrolled;

    bool operator==(const ConnectionProfile&) const = default;

    // Throws ClientError naming the first rule that fails; changes nothing.
    void validate() const;

    // "user@host:port".
    [[nodiscard]] std::string endpoint() const;

    // Absent and false both mean not enrolled.
    [[nodiscard]] bool isEnrolled() const noexcept { return enrolled.value_or(false); }

    // The one-time key may be used only while `now` is strictly before `expires`.
    [[nodiscard]] bool keyUsableAt(std::int64_t now) const noexcept { return now < expires; }

    // The JSON form: the eight required keys in field order, then `bootstrap`
    // and `enrolled` only when present.
    [[nodiscard]] json::Value toJson() const;
    // That form written compact, unsorted, with "/" escaped.
    [[nodiscard]] std::string encode() const;

    // Reads the JSON form. A missing, null or mistyped required key, a number
    // that is not an exact 64-bit integer where one is required, or a
    // mistyped optional key throws json::DecodingError; unknown keys are
    // ignored, and null reads as absent for `bootstrap` and `enrolled`.
    static ConnectionProfile fromJson(const json::Value& value);
    static ConnectionProfile decode(std::string_view text);
};

// True for a canonical UUID written in lower case: the only form of id that
// names a profile (and so a file and a key store account).
bool isProfileId(std::string_view id);

} // namespace quendra
