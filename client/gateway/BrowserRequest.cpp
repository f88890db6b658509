/*
 * Parses the header block of a browser request for the local gateway. The request line is checked
 * first and may yield nothing. Each following line is split at its first colon into a lower-cased
 * name and a trimmed value, and a malformed or repeated header throws. parseDecimal reads a signed
 * decimal integer, refusing any that overflow.
 */
#include "client/gateway/BrowserRequest.h"

#include "core/ClientError.h"
#include "core/Unicode.h"
#include "core/Uuid.h"

#include <limits>
#include <vector>

namespace quendra {
namespace {

// Keeps empty pieces and always returns at least one, so lines.front() below exists even for an
// empty block; "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

std::vector<std::string_view> nonEmptyParts(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Dropping empty pieces lets runs of spaces separate words, so "GET  /  HTTP/1.1" still gives
    // three words.
    for (std::string_view part : split(text, std::string_view(&separator, 1))) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

} // namespace

const std::string* BrowserRequest::header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? nullptr : &it->second;
}

std::optional<BrowserRequest> parseRequestHead(std::string_view block) {
    if (block.size() > headerBlockLimit || !unicode::isValidUtf8(block)) {
        throw ClientError("Invalid browser request");
    }
    const std::vector<std::string_view> lines = split(block, "\r\n");

    const std::vector<std::string_view> words = nonEmptyParts(lines.front(), ' ');
    if (words.size() != 3 || (words[0] != "GET" && words[0] != "POST") ||
        (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0")) {
        return std::nullopt;
    }
    BrowserRequest request{std::string(words[0]), std::string(words[1]), std::string(words[2]), {}};

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        // An empty line has no colon and throws here before front() is read; a leading space or
        // tab marks a folded continuation line, which is refused.
        if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
            throw ClientError("Invalid browser header");
        }
        // Field names are ASCII tokens; lower-casing other bytes would only
        // let look-alike names stand in for the ones the checks read.
        std::string name = asciiLower(line.substr(0, colon));
        std::string value = unicode::trimSpaces(line.substr(colon + 1));
        if (!request.headers.emplace(std::move(name), std::move(value)).second) {
            throw ClientError("Duplicate browser header");
        }
    }
    return request;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Accumulating the magnitude up to max keeps -2^63 out of reach, which
        // no caller needs.
        if (magnitude > (max - digit) / 10) {
            return std::nullopt;
        }
        // The check above keeps this from overflowing. For "9223372036854775807", magnitude is
        // 922337203685477580 before the last digit; with 7, (max - 7) / 10 is 922337203685477580,
        // not smaller, so the result is max. With 8, (max - 8) / 10 is 922337203685477579, so the
        // text is refused.
        magnitude = magnitude * 10 + digit;
    }
    return negative ? -magnitude : magnitude;
}

} // namespace quendra
