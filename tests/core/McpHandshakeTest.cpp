/*
 * Tests McpHandshake, which builds the newline-terminated JSON-RPC messages a client sends and
 * reads the server's reply lines one at a time. read returns the tool count from a reply to id 2
 * whose tools form a non-empty array of objects. It marks a follow-up as due after the first reply
 * to id 1 and returns nullopt for anything else that is not a usable answer. A reply carrying an
 * error under a whole-number id makes it throw ClientError. The follow-up holds the initialized
 * notification and the tools/list request.
 */
#include "core/McpHandshake.h"

#include "core/ClientError.h"
#include "core/Json.h"

#include <gtest/gtest.h>

namespace quendra {
namespace {

TEST(McpHandshakeTest, RequestsAreCompactLinesWithTheFixedFields) {
    const std::string initialize = McpHandshake::initializeRequest();
    // The request must be exactly one line, with its only newline at the end, so the server can
    // split replies on newlines.
    ASSERT_EQ(initialize.back(), '\n');
    EXPECT_EQ(initialize.find('\n'), initialize.size() - 1);
    // Comparing parsed JSON ignores key order and spacing and checks only fields and values.
    EXPECT_EQ(json::parse(initialize), json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize",
        "params":{"protocolVersion":"2024-11-05","capabilities":{},
                  "clientInfo":{"name":"Quendra Mac Client","version":"0.1.0"}}})"));

    const std::string followUp = McpHandshake::followUp();
    // The follow-up holds two lines, and split is the first newline, between the notification and
    // the tools/list request.
    const auto split = followUp.find('\n');
    ASSERT_NE(split, std::string::npos);
    ASSERT_EQ(followUp.back(), '\n');
    EXPECT_EQ(json::parse(followUp.substr(0, split)),
              json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    // The second part still ends in its newline, and json::parse accepts it that way.
    EXPECT_EQ(json::parse(followUp.substr(split + 1)),
              json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
}

TEST(McpHandshakeTest, FollowUpIsDueOnceAfterTheFirstInitializeReply) {
    McpHandshake handshake;
    EXPECT_FALSE(handshake.followUpDue());
    // A reply to initialize yields no count; it only sets the follow-up flag.
    EXPECT_EQ(handshake.read(R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::nullopt);
    EXPECT_TRUE(handshake.followUpDue());
    // After takeFollowUp clears the flag, a repeated reply to id 1 does not set it again.
    handshake.takeFollowUp();
    // The same reply seen again (the output is read again) asks for nothing.
    EXPECT_EQ(handshake.read(R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::nullopt);
    EXPECT_FALSE(handshake.followUpDue());
}

TEST(McpHandshakeTest, CountsANonEmptyListOfToolObjects) {
    McpHandshake handshake;
    // Each element must be an object, but an empty one still counts, so three objects give 3.
    EXPECT_EQ(handshake.read(R"({"id":2,"result":{"tools":[{"name":"a"},{"name":"b"},{}]}})"), 3);
    // 2.0 equals 2 and is accepted as the tools/list id.
    EXPECT_EQ(handshake.read(R"({"id":2.0,"result":{"tools":[{}]}})"), 1);
}

TEST(McpHandshakeTest, SkipsLinesThatAreNotAnAnswer) {
    // The lines cover blank text, non-JSON, a truncated line, non-object values, a missing id and
    // ids that are null, strings, booleans, fractional or 3. They also cover tools that are empty,
    // hold a non-object or are not an array, a result that is not an object, and invalid UTF-8.
    // Error lines here have no whole-number id, so they are skipped rather than thrown.
    const char* lines[] = {
        "",
        "not json",
        R"({"id":2,"result":{"tools":[{}])", // half a line
        R"([{"id":2}])",
        R"("text")",
        R"({"result":{"tools":[{}]}})",
        R"({"id":null,"error":"no id"})",
        R"({"id":"2","result":{"tools":[{}]}})",
        R"({"id":true,"error":{}})",
        R"({"id":2.5,"error":{}})",
        R"({"id":2,"result":{"tools":[]}})",
        R"({"id":2,"result":{"tools":[{},"x"]}})",
        R"({"id":2,"result":{"tools":{}}})",
        R"({"id":2,"result":[]})",
        R"({"id":3,"result":{"tools":[{}]}})",
        "{\"id\":2,\"result\":{\"tools\":[{\"name\":\"\xff\"}]}}", // invalid UTF-8
    };
    for (const char* line : lines) {
        // A fresh handshake per line keeps one line's state from affecting the next.
        McpHandshake handshake;
        EXPECT_EQ(handshake.read(line), std::nullopt) << line;
        EXPECT_FALSE(handshake.followUpDue()) << line;
    }
}

// The error's text form is written out again; a server's reply nested
// without bound must be skipped, not overflow the stack doing so.
TEST(McpHandshakeTest, SkipsAReplyNestedBeyondAnyRealOne) {
    // With 200000 levels of brackets, read must return nullopt rather than throw or exhaust the
    // stack.
    const std::size_t depth = 200000;
    McpHandshake handshake;
    EXPECT_EQ(handshake.read("{\"id\":1,\"error\":" + std::string(depth, '[') +
                             std::string(depth, ']') + "}"),
              std::nullopt);
    EXPECT_FALSE(handshake.followUpDue());
}

TEST(McpHandshakeTest, AnyReplyCarryingAnErrorEndsTheTest) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {R"({"id":1,"error":{"code":-32600,"message":"bad/request"}})",
         R"(Quendra MCP returned an error: {"code":-32600,"message":"bad/request"})"},
        {R"({"id":2,"error":"denied","result":{"tools":[{}]}})",
         "Quendra MCP returned an error: denied"},
        {R"({"id":7,"error":null})", "Quendra MCP returned an error: null"},
    };
    // The message is "Quendra MCP returned an error: " followed by the error as compact JSON, or
    // as plain text when it is a string. An error wins even when a result is present.
    for (const auto& c : cases) {
        McpHandshake handshake;
        try {
            handshake.read(c.line);
            // Reached only if read did not throw.
            ADD_FAILURE() << c.line;
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

} // namespace
} // namespace quendra
