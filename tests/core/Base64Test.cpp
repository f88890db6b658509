#include "core/Base64.h"

#include <gtest/gtest.h>

namespace quendra {
namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(Base64, RoundTripsRfc4648Vectors) {
    const Case cases[] = {
        {"empty", "", ""},           {"one", "f", "Zg=="},         {"two", "fo", "Zm8="},
        {"three", "foo", "Zm9v"},     {"six", "foobar", "Zm9vYmFy"},
        {"high bytes", std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

TEST(Base64, RefusesAnythingButStrictPaddedText) {
    const char* refused[] = {
        "Zg",        // missing padding
        "Zg=",       // short padding
        "Zm9v\n",    // trailing line feed
        "Zm 9v",     // white space inside
        "Zm9v Zm9v", // space between groups
        "Zm9-",      // URL-safe alphabet
        "Z===",      // too much padding
        "=Zm9",      // padding first
        "Zg==Zm9v",  // padding in the middle
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text).has_value());
    }
}

} // namespace
} // namespace quendra
