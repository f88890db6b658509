/*
 * Checks the text-building functions behind agent setup, without touching disk. These cover the
 * entry name derived from a profile id, the server definition, JSON string quoting reused for
 * TOML, the marked-block rewrite of a TOML config, the merge into a JSON desktop config, and the
 * standalone snippet. The block() helper rebuilds the exact managed text, so the TOML cases
 * compare whole documents. Refusals are ClientErrors with fixed messages, and text that does not
 * parse as JSON raises json::DecodingError.
 */
#include "core/AgentEntry.h"

#include "core/ClientError.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace quendra {
namespace {

const std::string id = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";
const std::string otherId = "8d0c7b6a-1111-4222-8333-444455556666";
const std::string bridge = "/home/u/Library/Application Support/Quendra Client/bin/QuendraBridge";

// The expected managed block for a profile: begin marker, a table named quendra_ plus the id's
// first eight characters, command, args, two timeouts, then end marker, each line ending in a line
// feed.
std::string block(const std::string& profileId, const std::string& bridgePath) {
    return "# BEGIN Quendra " + profileId + "\n[mcp_servers.quendra_" + profileId.substr(0, 8) +
           "]\ncommand = \"" + bridgePath + "\"\nargs = [\"--profile\", \"" + profileId +
           "\"]\nstartup_timeout_sec = 60\ntool_timeout_sec = 120\n# END Quendra " + profileId +
           "\n";
}

TEST(AgentEntry, NameAndDefinition) {
    EXPECT_EQ(agentEntryName(id), "quendra_3f2a9c1e");
    const json::Value definition = serverDefinition(bridge, id);
    EXPECT_EQ(json::compactPlain(definition),
              "{\"command\":\"" + bridge + "\",\"args\":[\"--profile\",\"" + id + "\"]}");
}

TEST(AgentEntry, JsonStringIsAlsoATomlBasicString) {
    EXPECT_EQ(jsonString("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(jsonString("q\"b\\n\n\x7f"), R"("q\"b\\n\n\u007f")");
}

// In every case one line feed and then the block are appended, and a replaced block leaves one
// line feed where it stood. For example, text without a final line feed gets that one line feed
// before the block.
TEST(AgentEntry, CodexBlockIsAppendedAndReplacedWhileTheRestStays) {
    const std::string mine = block(id, bridge);
    const std::string foreign = block(otherId, "/elsewhere/QuendraBridge");
    struct Case {
        const char* name;
        std::string current;
        std::string expected;
    } cases[] = {
        {"empty", "", "\n" + mine},
        {"settings without final line feed", "model = \"o3\"", "model = \"o3\"\n" + mine},
        {"own block replaced in place of nothing, surroundings kept",
         "a = 1\n\n" + mine + "[other]\nb = 2\n", "a = 1\n\n\n[other]\nb = 2\n\n" + mine},
        {"own block with another bridge path", "\n" + block(id, "/old/QuendraBridge"),
         "\n\n\n" + mine},
        {"another profile's block kept", "\n" + foreign, "\n" + foreign + "\n" + mine},
        {"end marker before begin marker is not a block end", "# END Quendra " + id + "\n",
         "# END Quendra " + id + "\n\n" + mine},
    };
    // Each case compares the whole output with the whole expected document.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codexConfiguration(c.current, id, bridge), c.expected);
    }
}

TEST(AgentEntry, CodexRerunKeepsExactlyOneBlock) {
    // Trace: one line feed at first. Run one adds one line feed, making two. Runs two and three
    // each add two, one left by the removed block and one before the new block, giving six.
    std::string text = "a = 1\n";
    for (int run = 0; run < 3; ++run) {
        text = codexConfiguration(text, id, bridge);
    }
    // Each run keeps the line breaks that surrounded the block it replaced.
    EXPECT_EQ(text, "a = 1" + std::string(6, '\n') + block(id, bridge));
}

TEST(AgentEntry, CodexRefusesATableOfTheNameOutsideACompleteBlock) {
    const std::string header = "[mcp_servers.quendra_3f2a9c1e]\n";
    const std::string cases[] = {
        header + "command = \"x\"\n",
        "# BEGIN Quendra " + id + "\n" + header,
        // A complete block of its own does not cover a second, hand-written table.
        "\n" + block(id, bridge) + header,
        // Another profile's markers around our name still make it unmanaged.
        "# BEGIN Quendra " + otherId + "\n" + header + "# END Quendra " + otherId + "\n",
    };
    // An accepted text is flagged explicitly. Any exception other than ClientError escapes the
    // test and fails it.
    for (const auto& current : cases) {
        SCOPED_TRACE(current);
        try {
            codexConfiguration(current, id, bridge);
            ADD_FAILURE() << "accepted";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), "An unmanaged MCP configuration already uses this name");
        }
    }
}

// Merges the entry named from the id, with its definition, into the given text. The bridge path is
// passed too; the refusal cases show that an existing entry whose command differs from it is
// refused.
std::string claude(const std::optional<std::string>& current) {
    return claudeDesktopConfiguration(current, agentEntryName(id), serverDefinition(bridge, id),
                                      bridge);
}

// The expected pretty-printed entry at a given indent. Keys are sorted, so args precedes command,
// with two more spaces per nesting level.
std::string entryText(int indent) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    return pad + "\"quendra_3f2a9c1e\": {\n" + pad + "  \"args\": [\n" + pad +
           "    \"--profile\",\n" + pad + "    \"" + id + "\"\n" + pad + "  ],\n" + pad +
           "  \"command\": \"" + bridge + "\"\n" + pad + "}";
}

TEST(AgentEntry, ClaudeDesktopSetsTheEntryAndKeepsEveryOtherMember) {
    // A missing file, an empty object and an empty mcpServers all yield the same single-entry
    // document.
    const std::string alone = "{\n  \"mcpServers\": {\n" + entryText(4) + "\n  }\n}";
    EXPECT_EQ(claude(std::nullopt), alone);
    EXPECT_EQ(claude("{}"), alone);
    EXPECT_EQ(claude("{\"mcpServers\":{}}"), alone);
    // Our own entry, whatever its arguments were, is replaced.
    EXPECT_EQ(claude(R"({"mcpServers":{"quendra_3f2a9c1e":{"command":")" + bridge +
                     R"(","args":[],"env":{"X":"1"}}}})"),
              alone);

    // Keys are sorted by byte at every level: A precedes mcpServers and z, the entry precedes
    // tool, and a precedes b inside z. Numbers, null and booleans keep their form, and the escaped
    // slash comes out plain.
    const std::string withOthers = claude(
        R"({"z":{"b":[1,2.5,"a\/b"],"a":null},"mcpServers":{"tool":{"command":"/usr/bin/t","args":["-x"]}},"A":true})");
    EXPECT_EQ(withOthers, "{\n  \"A\": true,\n  \"mcpServers\": {\n" + entryText(4) +
                              ",\n    \"tool\": {\n      \"args\": [\n        \"-x\"\n      ],\n"
                              "      \"command\": \"/usr/bin/t\"\n    }\n  },\n"
                              "  \"z\": {\n    \"a\": null,\n    \"b\": [\n      1,\n      2.5,\n"
                              "      \"a/b\"\n    ]\n  }\n}");
}

TEST(AgentEntry, ClaudeDesktopRefusesShapesItMustNotTouch) {
    const std::string scope = R"({"mcpServers":{"quendra_3f2a9c1e":)";
    // Each refused entry of this name differs from a managed one: another path, a trailing slash,
    // a command array, no command, or a value that is not an object.
    const std::pair<std::string, const char*> cases[] = {
        {"[]", "Claude configuration is not a JSON object"},
        {R"([{"mcpServers":{}}])", "Claude configuration is not a JSON object"},
        {R"({"mcpServers":[]})",
         "Claude mcpServers must be a JSON object; existing settings were left untouched"},
        {R"({"mcpServers":null})",
         "Claude mcpServers must be a JSON object; existing settings were left untouched"},
        {R"({"mcpServers":"x"})",
         "Claude mcpServers must be a JSON object; existing settings were left untouched"},
        {scope + R"({"command":"/other/QuendraBridge"}}})",
         "An existing Claude server uses this name"},
        {scope + R"({"command":")" + bridge + R"(/"}}})",
         "An existing Claude server uses this name"},
        {scope + R"({"command":[")" + bridge + R"("]}}})",
         "An existing Claude server uses this name"},
        {scope + R"({"args":["--profile"]}}})", "An existing Claude server uses this name"},
        {scope + "\"" + bridge + "\"}}", "An existing Claude server uses this name"},
    };
    for (const auto& [current, message] : cases) {
        SCOPED_TRACE(current);
        try {
            claude(current);
            ADD_FAILURE() << "accepted";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
}

TEST(AgentEntry, ClaudeDesktopTextThatDoesNotParseIsADecodingError) {
    // Empty text, top-level scalars including null, a truncated object, content after a complete
    // object, and invalid UTF-8 all raise DecodingError, not a ClientError.
    for (const char* current : {"", "3", "\"text\"", "null", "{", "{} {}", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(current);
        EXPECT_THROW(claude(current), json::DecodingError);
    }
}

TEST(AgentEntry, OtherSnippetSortsArgsBeforeCommandWithPlainSlashes) {
    const std::string snippet = otherAgentSnippet(agentEntryName(id), serverDefinition(bridge, id));
    EXPECT_EQ(snippet, "{\n  \"mcpServers\": {\n" + entryText(4) + "\n  }\n}");
    // Comparing the two offsets confirms the sorted order, args before command, independently of
    // the exact text.
    EXPECT_LT(snippet.find("\"args\""), snippet.find("\"command\""));
    EXPECT_EQ(snippet.find("\\/"), std::string::npos);
}

} // namespace
} // namespace quendra
