#pragma once

#include <string>
#include <string_view>

namespace quendra {

// A new random (version 4) UUID in canonical upper-case form, as the
// platform writes UUID text.
std::string newUuid();

// True when the text is a UUID in the canonical 36-character form
// (8-4-4-4-12 hexadecimal digits, either case).
bool isCanonicalUuid(std::string_view text);

// ASCII-only case mapping; other bytes are kept as they are.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

} // namespace quendra
