/*
 * Exercises the Unicode helpers: counting and tailing by grapheme cluster, NFC composition and
 * code-point ordering, UTF-8 validation and repair into U+FFFD, and two trimming rules. The
 * constants are multi-code-point clusters reused across the tests.
 */
#include "core/Unicode.h"

#include <gtest/gtest.h>

namespace quendra::unicode {
namespace {

const std::string kCombiningE = "e\xCC\x81";                       // e + U+0301
const std::string kFamily = "👩\u200D👩\u200D👧";                   // one cluster
const std::string kFlag = "🇩🇪";                                   // one cluster
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Unicode, CountsUserPerceivedCharacters) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0}, {"abc", 3}, {kCombiningE, 1}, {kFamily, 1}, {kFlag + kFlag, 2}, {"a\r\nb", 3},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(characterCount(text), count);
    }
}

TEST(Unicode, AsciiCountsAgreeWithTheFullRules) {
    // Text that is all ASCII is counted without ICU; one non-ASCII letter
    // more sends the same text through ICU's rules.
    const std::string samples[] = {
        "", "a", "\r", "\n", "\r\n", "\n\r", "\r\r\n", "a\r\n\r\nb", "\r\n\n",
        std::string("x\0y", 3), "\t\x7f ~", "Studio Mac \"42\"",
    };
    for (const auto& text : samples) {
        SCOPED_TRACE(text);
        // After any ASCII ending, é starts one new cluster, so the counts differ by exactly one
        // only if both paths split the ASCII part alike; for example "\r\r\n" must give 2 either
        // way.
        EXPECT_EQ(characterCount(text) + 1, characterCount(text + "\xC3\xA9"));
    }
    // The two CR LF pairs between a and b count once each: 1 + 2 + 1 = 4.
    EXPECT_EQ(characterCount("a\r\n\r\nb"), 4U);
}

TEST(Unicode, TailsKeepWholeClusters) {
    EXPECT_EQ(lastCharacters("abc" + kCombiningE, 1), kCombiningE);
    // Asking for 2 returns the whole joined family cluster plus y, never part of the joined
    // sequence.
    EXPECT_EQ(lastCharacters("x" + kFamily + "y", 2), kFamily + "y");
    EXPECT_EQ(lastCharacters("ab", 5), "ab");
    EXPECT_EQ(lastCharacters("ab", 0), "");
}

TEST(Unicode, NfcComposesDecomposedText) {
    EXPECT_EQ(nfc(kCombiningE), "\xC3\xA9");
    EXPECT_EQ(nfc("A\xCC\x8A"), "\xC3\x85");
    EXPECT_TRUE(lessByCodePoints("Zebra", "apple"));
    // Both orders compare false, so the decomposed and precomposed forms of é rank as equal.
    EXPECT_FALSE(lessByCodePoints(kCombiningE, "\xC3\xA9"));
    EXPECT_FALSE(lessByCodePoints("\xC3\xA9", kCombiningE));
}

TEST(Unicode, RepairsInvalidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"ok", "ok"},
        {"a\xff" "b", "a" + kReplacement + "b"},
        {"\xC3", kReplacement},                       // truncated sequence
        {"\xE2\x82" "x", kReplacement + "x"},          // maximal subpart is one U+FFFD
        {"\xC0\xAF", kReplacement + kReplacement},     // overlong form
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement}, // surrogate
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(repairUtf8(input), expected);
        // Input counts as valid exactly when repair leaves it unchanged.
        EXPECT_EQ(isValidUtf8(input), input == expected);
    }
}

TEST(Unicode, Trimming) {
    // trimSpaces strips tabs and Unicode spaces such as no-break, ideographic and em space, but
    // leaves newlines in place.
    EXPECT_EQ(trimSpaces("\t \u00A0\u3000value x\u2003\t"), "value x");
    EXPECT_EQ(trimSpaces("\nvalue\n"), "\nvalue\n");
    // trimWhitespaceAndNewlines also strips CR, LF, NEL and the line separator.
    EXPECT_EQ(trimWhitespaceAndNewlines("\r\n\t\u0085 value \u2028\n"), "value");
    EXPECT_EQ(trimWhitespaceAndNewlines("   "), "");
}

} // namespace
} // namespace quendra::unicode
