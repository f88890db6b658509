#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// Standard Base64 (RFC 4648 alphabet) with padding, no line breaks.
std::string base64Encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of four, padding is
// required, and any character outside the alphabet (white space included)
// fails. Returns the bytes, or nothing when the text is not valid.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace quendra
