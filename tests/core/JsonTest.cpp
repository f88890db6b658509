#include "core/Json.h"

#include <gtest/gtest.h>

namespace quendra::json {
namespace {

Value sample() {
    Value v = Value::object();
    v["z"] = "a/b \"q\" \x01\n";
    v["a"] = 1;
    return v;
}

TEST(Json, ThreeWriterForms) {
    EXPECT_EQ(compactEscaped(sample()), R"({"z":"a\/b \"q\" \u0001\n","a":1})");
    EXPECT_EQ(compactPlain(sample()), R"({"z":"a/b \"q\" \u0001\n","a":1})");
    EXPECT_EQ(prettySorted(sample()), "{\n  \"a\": 1,\n  \"z\": \"a/b \\\"q\\\" \\u0001\\n\"\n}");
}

TEST(Json, SortingReachesNestedObjects) {
    Value v = Value::parse(R"({"b":{"y":1,"x":[{"d":1,"c":2}]},"B":0})");
    EXPECT_EQ(write(v, {.sortKeys = true}), R"({"B":0,"b":{"x":[{"c":2,"d":1}],"y":1}})");
}

TEST(Json, WriterRepairsInvalidUtf8) {
    Value v = Value::array({std::string("a\xff") + "b"});
    EXPECT_EQ(compactPlain(v), "[\"a\xEF\xBF\xBD"
                               "b\"]");
}

TEST(Json, QuotedEscapesWhatJsonAndTomlRequire) {
    EXPECT_EQ(quoted("plain/path"), "\"plain/path\"");
    EXPECT_EQ(quoted("\"\\\t\x7f\x1f"), R"("\"\\\t\u007f\u001f")");
    EXPECT_EQ(quoted("é😀"), "\"é😀\"");
    EXPECT_EQ(quoted("\xff"), "\"\xEF\xBF\xBD\"");
}

TEST(Json, ParseRefusesScalarsAndMalformedText) {
    EXPECT_THROW(parse("1"), DecodingError);
    EXPECT_THROW(parse("\"text\""), DecodingError);
    EXPECT_NO_THROW(parse("1", true));
    EXPECT_THROW(parse("{"), DecodingError);
    EXPECT_THROW(parse("{} x"), DecodingError);
    EXPECT_THROW(parse("[\"\xff\"]"), DecodingError);
    EXPECT_EQ(parse(R"({"k":[1]})")["k"][0], 1);
}

// Writing recurses per level: a document nested without bound must be
// refused when read, not crash whoever writes it back.
TEST(Json, ParseRefusesNestingBeyondTheLimit) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_EQ(compactPlain(parse(nested(maximumNesting))), nested(maximumNesting));
    EXPECT_THROW(parse(nested(maximumNesting + 1)), DecodingError);
    EXPECT_THROW(parse("{\"e\":" + nested(200000) + "}"), DecodingError);
    // Brackets inside strings are text, not nesting.
    EXPECT_NO_THROW(parse("[\"" + std::string(1000, '[') + "\\\"\"]"));
}

// Whatever a number's size or spelling, it is written back as it was read;
// digits, minus signs and escaped quotes in strings do not disturb which
// text belongs to which number.
TEST(Json, ParseKeepingNumbersWritesEachNumberAsItWasRead) {
    const std::string text =
        R"({"z-1":["2\"3","\\",-18446744073709551617,{"e":1E2,"-0":-0}],"a":[1.10,"4",0]})";
    const Value value = parseKeepingNumbers(text);
    EXPECT_EQ(compactPlain(value), text);
    EXPECT_EQ(compactEscaped(value), text);
    EXPECT_EQ(prettySorted(value),
              "{\n  \"a\": [\n    1.10,\n    \"4\",\n    0\n  ],\n"
              "  \"z-1\": [\n    \"2\\\"3\",\n    \"\\\\\",\n    -18446744073709551617,\n"
              "    {\n      \"-0\": -0,\n      \"e\": 1E2\n    }\n  ]\n}");
    EXPECT_THROW(parseKeepingNumbers("1"), DecodingError);
    // Beyond any double: refused as the parser refuses it.
    EXPECT_THROW(parseKeepingNumbers("[1e400]"), DecodingError);
}

TEST(Json, ExactIntegers) {
    const std::pair<const char*, std::int64_t> accepted[] = {
        {"1", 1},
        {"1.0", 1},
        {"-7", -7},
        {"1e3", 1000},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [text, expected] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(exactInteger(parse(text, true)), expected);
    }
    const char* refused[] = {"1.5", "1e30", "9223372036854775808", "\"1\"", "true", "null"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(exactInteger(parse(text, true)), DecodingError);
    }
}

} // namespace
} // namespace quendra::json
