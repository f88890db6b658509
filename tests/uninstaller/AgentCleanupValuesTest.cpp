/*
 * Checks three value-level helpers the readers build on. owned decides from a parsed JSON value
 * whether an entry is the client's, scalar reads one YAML value, and decodedString reads a JSON
 * string literal. Each table lists inputs with the answer expected, including inputs the helper
 * must reject with false or no value.
 */
#include "uninstaller/AgentCleanup.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace quendra {
namespace {

const std::string bridge = "/home/u/Library/Application Support/Quendra Client/bin/QuendraBridge";
const std::string id = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";

// Owned means an object whose command string equals the bridge byte for byte and whose args are
// exactly the two strings --profile and a UUID, in either case. Other keys are ignored. No profile
// lookup happens, so the id of a profile that no longer exists still counts.
TEST(AgentCleanupValues, OwnedIsExactlyTheBridgesConnectForm) {
    const std::string command = "\"command\": \"" + bridge + "\"";
    const struct {
        const char* name;
        std::string value;
        bool owned;
    } cases[] = {
        {"as the client writes it", "{" + command + ", \"args\": [\"--profile\", \"" + id + "\"]}",
         true},
        {"upper-case id, any other keys",
         "{\"type\": \"stdio\", \"args\": [\"--profile\", "
         "\"3F2A9C1E-7B4D-4C2A-9E1F-0A1B2C3D4E5F\"], " +
             command + ", \"env\": {}}",
         true},
        {"a profile that no longer exists",
         "{" + command + ", \"args\": [\"--profile\", \"00000000-0000-0000-0000-000000000000\"]}",
         true},
        {"third argument",
         "{" + command + ", \"args\": [\"--profile\", \"" + id + "\", \"--verbose\"]}", false},
        {"revoke form",
         "{" + command + ", \"args\": [\"--revoke\", \"--profile\", \"" + id + "\"]}", false},
        {"no id", "{" + command + ", \"args\": [\"--profile\"]}", false},
        {"id not a UUID", "{" + command + ", \"args\": [\"--profile\", \"" + id + " \"]}", false},
        {"option spelled otherwise", "{" + command + ", \"args\": [\"--Profile\", \"" + id + "\"]}",
         false},
        {"number in args", "{" + command + ", \"args\": [\"--profile\", 3]}", false},
        {"args not an array", "{" + command + ", \"args\": \"--profile " + id + "\"}", false},
        {"no args", "{" + command + "}", false},
        {"bridge path with trailing slash",
         "{\"command\": \"" + bridge + "/\", \"args\": [\"--profile\", \"" + id + "\"]}", false},
        {"bridge path spelled another way",
         "{\"command\": \"/home/u/Library/Application Support/Quendra Client/bin/../bin/"
         "QuendraBridge\", \"args\": [\"--profile\", \"" +
             id + "\"]}",
         false},
        {"command not a string",
         "{\"command\": [\"" + bridge + "\"], \"args\": [\"--profile\", \"" + id + "\"]}", false},
        {"not an object", "[\"" + bridge + "\", \"--profile\", \"" + id + "\"]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentCleanup::owned(json::parse(c.value), bridge), c.owned);
    }
}

// scalar trims spaces and tabs around a plain value and drops a comment begun by a space and #; a
// # with no space before it stays part of the value. Single quotes escape ' by doubling it, and
// double quotes take JSON escapes. A comment after a double-quoted value makes it unreadable.
// Empty input, an inner tab, block scalars and flow collections give no value.
TEST(AgentCleanupValues, ScalarReadsPlainAndQuotedValuesOnly) {
    const struct {
        std::string value;
        std::optional<std::string> text;
    } cases[] = {
        {" /a b/c\t", "/a b/c"},
        {"/a/b # note", "/a/b"},
        {"/a/b#not-a-comment", "/a/b#not-a-comment"},
        {R"("/a/\u0062\"q\"")", "/a/b\"q\""},
        {R"( "/a/b" )", "/a/b"},
        {R"("/a/b" # note)", std::nullopt},
        {R"("/a/b)", std::nullopt},
        {"'it''s here'", "it's here"},
        {"'a # b'", "a # b"},
        {"''", ""},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"a\tb", std::nullopt},
        {"|", std::nullopt},
        {">-", std::nullopt},
        {"[a, b]", std::nullopt},
        {"{a: b}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AgentCleanup::scalar(c.value), c.text);
    }
}

// Reads the first JSON string literal; as the rows show, text after it is accepted only when it is
// spaces or a comma followed by another string. A lone surrogate escape, invalid UTF-8, single
// quotes or a non-string give no value.
TEST(AgentCleanupValues, DecodedStringTakesOneJsonStringLiteral) {
    const struct {
        std::string literal;
        std::optional<std::string> text;
    } cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\u00e9" )", "\xc3\xa9"},
        {"\"\"", ""},
        {R"("a", "b")", "a"},
        {R"("a"])", std::nullopt},
        {R"("a", 1)", std::nullopt},
        {R"("\ud800")", std::nullopt},
        {"\"\xff\"", std::nullopt},
        {"'single'", std::nullopt},
        {"42", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(AgentCleanup::decodedString(c.literal), c.text);
    }
}

} // namespace
} // namespace quendra
