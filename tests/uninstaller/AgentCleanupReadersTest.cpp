/*
 * Feeds hand-written configuration texts to the three text readers of AgentCleanup (JSON, TOML and
 * YAML) and checks what each makes of them. Each reader takes a text and the bridge path. It
 * returns the rewritten text with owned entries removed, returns no value when there is nothing to
 * remove, or throws. outcome folds those three results into one comparable string, so each case
 * table lists an input and its expected result side by side. The tables pin down what counts as
 * owned, what is kept byte for byte, and which malformed inputs are refused rather than guessed
 * at.
 */
#include "core/ClientError.h"
#include "uninstaller/AgentCleanup.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace quendra {
namespace {

// The command an owned entry must name; every reader call below passes this same string, and
// entries naming any other command stay.
const std::string bridge = "/home/u/Library/Application Support/Quendra Client/bin/QuendraBridge";
// Lower-case UUID of the owned profile; its first eight characters form the key and table names
// such as quendra_3f2a9c1e used in the cases.
const std::string id = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";
// A second profile id, for blocks or arguments that name a profile other than id.
const std::string id2 = "8d0c7b6a-1111-4222-8333-444455556666";

// Result strings for a reader that returns no value and for a json::DecodingError; no expected
// rewritten text in these tables equals either.
const std::string nothing = "(nothing)";
const std::string notJson = "(not JSON)";
// A refusal is the ClientError message behind a fixed prefix, so a table row names the exact
// message; refused("x") gives "(refused) x".
std::string refused(const std::string& message) {
    return "(refused) " + message;
}

// What a reader made of a text: its new text, nothing, or its refusal.
std::string outcome(const std::function<std::optional<std::string>()>& read) {
    // Only ClientError and json::DecodingError are turned into strings; any other exception
    // escapes and fails the test as an error rather than as a mismatch.
    try {
        return read().value_or(nothing);
    } catch (const ClientError& error) {
        return refused(error.message());
    } catch (const json::DecodingError&) {
        return notJson;
    }
}

// One table row: a label for SCOPED_TRACE, the input text and the outcome string expected from it.
struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// Builds the JSON object the client writes for a profile, command first and then args. Values are
// pasted in without escaping, so callers pass only strings with no quote or backslash.
std::string definition(const std::string& command, const std::string& profile) {
    return R"({"command": ")" + command + R"(", "args": ["--profile", ")" + profile + R"("]})";
}

// An owned server is removed only from the top-level mcpServers; one under projects stays. Any
// removal makes the reader write the whole document anew: keys sorted, two-space indent, escaped
// slashes made plain, 1.5 kept as 1.5. The q2 row shows that an upper-case id still matches. A
// valid JSON array at the root is refused, while a bare number counts as not JSON.
TEST(AgentCleanupReaders, JsonRemovesOwnedTopLevelServersOnly) {
    const std::string ours = definition(bridge, id);
    // null, an array and a string under mcpServers all give this one refusal, whereas a missing
    // mcpServers key gives no value.
    const std::string mcpNotObject = refused("Agent mcpServers is not a JSON object");
    const Case cases[] = {
        {"empty root", "{}", nothing},
        {"no mcpServers", R"({"theme": "dark"})", nothing},
        {"no owned server", R"({"mcpServers": {"x": )" + definition("/usr/bin/x", id) + "}}",
         nothing},
        {"only a project's server", R"({"projects": {"/p": {"mcpServers": {"q": )" + ours + "}}}}",
         nothing},
        {"mcpServers null", R"({"mcpServers": null})", mcpNotObject},
        {"mcpServers array", R"({"mcpServers": []})", mcpNotObject},
        {"mcpServers string", R"({"mcpServers": "q"})", mcpNotObject},
        {"root array", "[{}]", refused("Agent configuration must be a JSON object")},
        {"root scalar", "42", notJson},
        {"truncated", R"({"mcpServers": {)", notJson},
        {"invalid UTF-8", "{\"a\": \"\xff\"}", notJson},
        {"only server owned", R"({"mcpServers": {"quendra_3f2a9c1e": )" + ours + "}}",
         "{\n  \"mcpServers\": {}\n}"},
        {"rewritten sorted, slashes plain, the rest unchanged",
         R"({"z": [1.5, "a\/b"], "mcpServers": {"files": {"command": "\/usr\/bin\/fs"}, "q2": )" +
             definition(bridge, "3F2A9C1E-7B4D-4C2A-9E1F-0A1B2C3D4E5F") + R"(, "q": )" + ours +
             R"(}, "projects": {"/p": {"mcpServers": {"q": )" + ours + R"(}}}, "a": null})",
         "{\n  \"a\": null,\n  \"mcpServers\": {\n    \"files\": {\n      \"command\": "
         "\"/usr/bin/fs\"\n    }\n  },\n  \"projects\": {\n    \"/p\": {\n      \"mcpServers\": {\n"
         "        \"q\": {\n          \"args\": [\n            \"--profile\",\n            \"" +
             id + "\"\n          ],\n          \"command\": \"" + bridge +
             "\"\n        }\n      }\n    }\n  },\n  \"z\": [\n    1.5,\n    \"a/b\"\n  ]\n}"},
    };
    for (const auto& c : cases) {
        // All rows run inside one test, so the row's name is attached to any failure to show which
        // one broke.
        SCOPED_TRACE(c.name);
        // The lambda captures the row by reference; outcome calls it at once, so the reference
        // does not outlive the iteration.
        EXPECT_EQ(outcome([&] { return AgentCleanup::json(c.text, bridge); }), c.expected);
    }
}

// Builds a marked TOML block as the client writes it. It has BEGIN and END comment lines with the
// full profile id, and a table header made from the id's first eight characters unless header is
// given. Then come the command line as passed (quotes included), the args, any extra lines and two
// timeout lines. For id the header is [mcp_servers.quendra_3f2a9c1e].
std::string block(const std::string& profile, const std::string& command,
                  const std::string& header = "", const std::string& extra = "") {
    return "# BEGIN Quendra " + profile + "\n" +
           (header.empty() ? "[mcp_servers.quendra_" + profile.substr(0, 8) + "]" : header) +
           "\ncommand = " + command + "\nargs = [\"--profile\", \"" + profile + "\"]\n" + extra +
           "startup_timeout_sec = 60\ntool_timeout_sec = 120\n# END Quendra " + profile + "\n";
}

// A block is removed only when all of these hold: the BEGIN and END lines carry the same UUID, the
// header is the derived one at column zero, and there is a single table. The command must be
// double-quoted, equal the bridge and have no trailing comment, and the args must name the
// marker's id. A non-matching block is kept whole, and markers inside it are not parsed. A removed
// block takes only its own lines, so blank lines around it stay. A BEGIN without a valid END is
// refused as incomplete, even after an owned block was found.
TEST(AgentCleanupReaders, TomlRemovesOwnedBlocksAndKeepsEveryOtherLine) {
    const std::string command = "\"" + bridge + "\"";
    const std::string ours = block(id, command);
    const std::string foreign = block(id2, "\"/opt/other/QuendraBridge\"");
    // The single refusal all malformed marker pairs in this table give, CRLF endings included,
    // since a trailing carriage return spoils the END line.
    const std::string incomplete =
        refused("A Quendra config block is incomplete; agent settings were preserved");
    const Case cases[] = {
        {"empty", "", nothing},
        {"no block", "model = \"o3\"\n", nothing},
        {"owned block, blank lines and final line feed stay", "a = 1\n\n" + ours + "\n[b]\n",
         "a = 1\n\n\n[b]\n"},
        {"two owned blocks in a row", "a = 1\n" + ours + block(id2, command) + "b = 2\n",
         "a = 1\nb = 2\n"},
        {"upper-case id throughout",
         block("3F2A9C1E-7B4D-4C2A-9E1F-0A1B2C3D4E5F", command) + "c = 3", "c = 3"},
        {"another bridge", foreign, nothing},
        {"header with a leading space", block(id, command, " [mcp_servers.quendra_3f2a9c1e]"),
         nothing},
        {"another table name", block(id, command, "[mcp_servers.quendra_8d0c7b6a]"), nothing},
        {"a second table", block(id, command, "", "[mcp_servers.quendra_3f2a9c1e.env]\n"), nothing},
        {"single-quoted command", block(id, "'" + bridge + "'"), nothing},
        {"command with a trailing comment", block(id, command + " # bridge"), nothing},
        {"arguments naming another id",
         "# BEGIN Quendra " + id + "\n[mcp_servers.quendra_3f2a9c1e]\ncommand = " + command +
             "\nargs = [\"--profile\", \"" + id2 + "\"]\n# END Quendra " + id + "\n",
         nothing},
        {"marker lines inside a kept block are not looked at",
         "# BEGIN Quendra " + id2 + "\n# BEGIN Quendra broken\n# END Quendra " + id2 + "\n" + ours,
         "# BEGIN Quendra " + id2 + "\n# BEGIN Quendra broken\n# END Quendra " + id2 + "\n"},
        {"CRLF lines", "a = 1\r\n# BEGIN Quendra " + id + "\r\n# END Quendra " + id + "\r\n",
         incomplete},
        {"no end marker", "# BEGIN Quendra " + id + "\n[mcp_servers.quendra_3f2a9c1e]\n",
         incomplete},
        {"end marker with a trailing space",
         "# BEGIN Quendra " + id + "\n# END Quendra " + id + " \n", incomplete},
        {"id not a UUID", "# BEGIN Quendra 3f2a9c1e\n# END Quendra 3f2a9c1e\n", incomplete},
        {"incomplete block after an owned one", ours + "# BEGIN Quendra " + id2 + "\n", incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { return AgentCleanup::toml(c.text, bridge); }), c.expected);
    }
}

// The YAML reader looks for a section headed mcp_servers at any indentation. An entry there is
// removed when its command, plain or quoted, is the bridge and its args are exactly --profile and
// a UUID. The args may be written as a flow mapping, an inline list or list items. Lines after a
// removed entry, up to the next entry, go with it. An inline-mapping section is refused only when
// it names the bridge. A quoted command or flow entry with a trailing comment, a third argument,
// an unreadable item, or a tab-indented or CRLF entry leaves the text untouched.
TEST(AgentCleanupReaders, YamlRemovesOwnedEntriesWithTheirLines) {
    // One owned entry in flow form: the key indented two spaces and the whole JSON object on the
    // same line.
    const std::string flow = "  quendra_3f2a9c1e: " + definition(bridge, id) + "\n";
    // The args of a block-form entry written as a YAML list, one item per line under args.
    const std::string items = "    args:\n      - --profile\n      - " + id + "\n";
    // A user's entry that must survive every case; it ends in a line feed, which the end-of-text
    // row expects to lose.
    const std::string foreign = "  files:\n    command: /usr/bin/fs\n    args: []\n";
    const Case cases[] = {
        {"no section", "model: x\n", nothing},
        {"empty section", "mcp_servers:\n  # none yet\nmodel: x\n", nothing},
        {"no owned entry", "mcp_servers:\n" + foreign, nothing},
        {"inline mapping without the bridge", "mcp_servers: {files: {command: fs}}\n", nothing},
        {"inline mapping naming the bridge", "mcp_servers: {q: {command: \"" + bridge + "\"}}\n",
         refused("Hermes uses an unsupported inline configuration; remove its Quendra entry "
                 "manually")},
        {"flow form", "mcp_servers:\n" + flow + foreign, "mcp_servers:\n" + foreign},
        {"block form, plain command, list items",
         "mcp_servers:\n  q:\n    command: " + bridge + "\n" + items + foreign,
         "mcp_servers:\n" + foreign},
        {"block form, double-quoted command, inline list",
         "mcp_servers:\n  q:\n    command: \"" + bridge + "\"\n    args: [\"--profile\", \"" + id +
             "\"]\n" + foreign,
         "mcp_servers:\n" + foreign},
        {"block form, single-quoted command, quoted items, upper-case id",
         "mcp_servers:\n" + foreign + "  q:\n    command: '" + bridge +
             "' \n    args:\n    - '--profile'\n    - \"3F2A9C1E-7B4D-4C2A-9E1F-0A1B2C3D4E5F\"\n"
             "top: 1\n",
         "mcp_servers:\n" + foreign + "top: 1\n"},
        {"plain command with a trailing comment",
         "mcp_servers:\n  q:\n    command: " + bridge + " # ours\n" + items + "top: 1\n",
         "mcp_servers:\ntop: 1\n"},
        {"double-quoted command with a trailing comment",
         "mcp_servers:\n  q:\n    command: \"" + bridge + "\" # ours\n" + items, nothing},
        {"flow form with a trailing comment",
         "mcp_servers:\n  q: " + definition(bridge, id) + " # ours\n", nothing},
        {"a third argument",
         "mcp_servers:\n  q:\n    command: " + bridge + "\n" + items + "      - --verbose\n",
         nothing},
        {"an unreadable item ends the list",
         "mcp_servers:\n  q:\n    command: " + bridge +
             "\n    args:\n    - --profile\n    - [x]\n"
             "    - " +
             id + "\n",
         nothing},
        {"comments and blank lines up to the next entry go with it",
         "# top\nmcp_servers:\n  # first\n" + flow + "\n  # about files\n\n" + foreign +
             "\n# next\nmodel: x\n",
         "# top\nmcp_servers:\n  # first\n" + foreign + "\n# next\nmodel: x\n"},
        {"last entry of a section at the end of the text takes the final line feed",
         "mcp_servers:\n" + foreign + flow,
         "mcp_servers:\n" + foreign.substr(0, foreign.size() - 1)},
        {"the header stays when no entry is left", "model: x\nmcp_servers:\n" + flow + "x: 1\n",
         "model: x\nmcp_servers:\nx: 1\n"},
        {"an indented header",
         "hermes:\n  mcp_servers:\n    q: " + definition(bridge, id) +
             "\n    files: {}\nmodel: x\n",
         "hermes:\n  mcp_servers:\n    files: {}\nmodel: x\n"},
        {"an entry indented with a tab ends the section",
         "mcp_servers:\n\tq: " + definition(bridge, id) + "\n", nothing},
        {"CRLF lines", "mcp_servers:\r\n" + std::string("  q: ") + definition(bridge, id) + "\r\n",
         nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { return AgentCleanup::yaml(c.text, bridge); }), c.expected);
    }
}

} // namespace
} // namespace quendra
