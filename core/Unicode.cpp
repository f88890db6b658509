/*
 * Converts UTF-8 to ICU strings and back; ill-formed input becomes U+FFFD on the way in, so every
 * helper works on repaired text. Character counts and tails walk ICU's root-locale grapheme
 * iterator, trimming walks code points from both ends under a predicate, and comparison normalises
 * both sides to NFC. A missing iterator or normaliser is thrown as std::runtime_error.
 */
#include "core/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quendra::unicode {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The iterator keeps a reference to the text, so the caller must keep that string alive and
// unchanged while using it; each caller holds it in a local.
std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        throw std::runtime_error("ICU character iterator unavailable");
    }
    it->setText(text);
    return it;
}

// Steps by code points, so surrogate pairs are tested whole. Example with trimSpaces: " a " moves
// start to 1 and end to 2, giving "a"; all-trimmed or empty text ends with start equal to end and
// gives "".
template <typename Predicate>
std::string trimIf(std::string_view text, Predicate isTrimmed) {
    const icu::UnicodeString u = toUnicode(text);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && isTrimmed(u.char32At(start))) {
        start = u.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = u.moveIndex32(end, -1);
        if (!isTrimmed(u.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return toUtf8(u.tempSubStringBetween(start, end));
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < length) {
        // Program output is mostly ASCII: skip it a word at a time.
        if (length - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s + i, sizeof word);
            // Any byte with its high bit set makes the masked word non-zero and sends the bytes
            // through U8_NEXT below.
            if ((word & 0x8080808080808080U) == 0) {
                i += 8;
                continue;
            }
        }
        UChar32 c = 0;
        // U8_NEXT advances i past one sequence and sets c negative when the sequence is ill-formed
        // or cut off at the end.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// Valid input is copied unchanged, sparing the ICU round trip.
std::string repairUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    return toUtf8(toUnicode(bytes));
}

// Example: "a\r\nb" has 4 bytes and one CR LF, so 3. For other text each next() reaches one
// cluster's end; empty text gives 0.
std::size_t characterCount(std::string_view text) {
    // Every ASCII character is a cluster of its own but CR LF, which is one.
    // Counting those directly spares the common case ICU's break rules,
    // which the bridge would otherwise load for every profile it reads.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::size_t crlf = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            crlf += text[i - 1] == '\r' && text[i] == '\n' ? 1 : 0;
        }
        return text.size() - crlf;
    }
    const icu::UnicodeString u = toUnicode(text);
    auto it = characterIterator(u);
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
        ++count;
    }
    return count;
}

std::string lastCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString u = toUnicode(text);
    if (count == 0) {
        return {};
    }
    auto it = characterIterator(u);
    // last() sits at the end and each previous() steps back one cluster; past the start of the
    // text the loop stops, so a count larger than the text returns all of it.
    int32_t start = it->last();
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t previous = it->previous();
        if (previous == icu::BreakIterator::DONE) {
            break;
        }
        start = previous;
    }
    return toUtf8(u.tempSubString(start));
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance belongs to ICU and is not deleted here.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU NFC normalizer unavailable");
    }
    const icu::UnicodeString normalized = normalizer->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU normalization failed");
    }
    return toUtf8(normalized);
}

// Texts that differ only in composition, such as a precomposed é and e plus a combining acute,
// compare equal: neither is less.
bool lessByCodePoints(std::string_view a, std::string_view b) {
    // UTF-8 preserves code point order under unsigned byte comparison, which
    // is what std::string's char_traits compare does.
    return nfc(a) < nfc(b);
}

std::string trimSpaces(std::string_view text) {
    // No-break space U+00A0 is Zs and is trimmed; line feeds and carriage returns stay.
    return trimIf(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimIf(text, [](UChar32 c) {
        const auto type = u_charType(c);
        return (c >= 0x09 && c <= 0x0D) || c == 0x85 || type == U_SPACE_SEPARATOR ||
               type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    });
}

} // namespace quendra::unicode
