#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers over ICU. "Characters" are user-perceived characters
// (extended grapheme clusters), never bytes or code points.
namespace quendra::unicode {

bool isValidUtf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD
// (maximal subparts, as the Unicode standard recommends). Never fails.
std::string repairUtf8(std::string_view bytes);

// Number of user-perceived characters of (repaired) UTF-8 text.
std::size_t characterCount(std::string_view text);

// The last `count` user-perceived characters of (repaired) UTF-8 text.
std::string lastCharacters(std::string_view text, std::size_t count);

// Unicode canonical composition (NFC) of (repaired) UTF-8 text.
std::string nfc(std::string_view text);

// Orders texts by the code points of their NFC forms: case-sensitive, not
// locale-aware ("Z" sorts before "a").
bool lessByCodePoints(std::string_view a, std::string_view b);

// Removes tab and every space separator (general category Zs) at both ends.
std::string trimSpaces(std::string_view text);

// Removes white space and line breaks at both ends: Z* categories,
// U+0009 to U+000D and U+0085.
std::string trimWhitespaceAndNewlines(std::string_view text);

} // namespace quendra::unicode
