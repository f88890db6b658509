/*
 * Makes random UUIDs with libuuid as upper-case text, checks the 36-character hyphenated shape and
 * folds ASCII case. The check takes hex digits of either case and tests shape only, so any newUuid
 * result passes it. The case folders change only A to Z or a to z and leave every other byte
 * alone.
 */
#include "core/Uuid.h"

#include <uuid/uuid.h>

#include <array>
#include <cctype>

namespace quendra {

std::string newUuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters plus the terminating NUL that uuid_unparse_upper writes.
    std::array<char, 37> text{};
    uuid_unparse_upper(raw, text.data());
    return std::string(text.data());
}

bool isCanonicalUuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (hyphenPlace ? c != '-' : std::isxdigit(c) == 0) {
            return false;
        }
    }
    return true;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

} // namespace quendra
