#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// One browser request as read from its header block.
struct BrowserRequest {
    std::string method;  // "GET" or "POST"
    std::string target;  // the request-target exactly as sent
    std::string version; // "HTTP/1.1" or "HTTP/1.0"
    // Lower-cased names (each at most once) to trimmed values.
    std::map<std::string, std::string> headers;

    // The value of a header, or nothing when the browser did not send it.
    [[nodiscard]] const std::string* header(const std::string& lowerName) const;
};

// The largest header block (everything before the first CR LF CR LF).
inline constexpr std::size_t headerBlockLimit = 65536;

// Parses a header block. Returns nothing when the request line is unusable
// (answered with 405), which is decided before any header line is looked
// at. Throws ClientError for a block that is too long or not UTF-8 and for
// malformed or repeated header lines.
std::optional<BrowserRequest> parseRequestHead(std::string_view block);

// A decimal integer with an optional sign ("+5" is 5), ASCII digits only.
// Returns nothing for anything else, also when it does not fit.
std::optional<std::int64_t> parseDecimal(std::string_view text);

} // namespace quendra
