/*
 * Checks both directions of the exchange with the workspace peer. web::envelope turns a browser
 * request and body into one JSON line of method, path, kept headers and base64 body. web::reply
 * turns the peer's exit code and output into the HTTP response for the browser, or throws
 * ClientError. The tests cover which headers pass each way, the forced Cache-Control, the reply
 * shapes that are turned away, and the limits on raw output and decoded body size.
 */
#include "client/gateway/WebExchange.h"

#include "core/Base64.h"
#include "core/ClientError.h"
#include "core/Json.h"

#include <gtest/gtest.h>

namespace quendra {
namespace {

// Every rejected reply raises this one message, compared word for word, so the browser learns
// nothing of what went wrong.
const std::string cannotOpen =
    "Cannot open the workspace. Check that Quendra Server 0.2.1 or later "
    "is running and this client's access is active.";

TEST(WebExchange, EnvelopeCarriesRequestAndOnlyTheForwardedHeaders) {
    BrowserRequest request{"POST", "/api/notes?x=\"1\"", "HTTP/1.1", {}};
    // The names arrive in lower case; only content-type and x-quendra-ui are kept, under their
    // canonical spelling, and cookie, host and origin are dropped.
    request.headers = {{"content-type", "application/json"},
                       {"x-quendra-ui", "1"},
                       {"cookie", "secret"},
                       {"host", "127.0.0.1:1"},
                       {"origin", "o"}};
    // The length is given because the ten bytes hold a NUL and a 0xFF that is not UTF-8; base64
    // carries them through unchanged.
    const std::string body("{\"a\":\"\xFF\0\"}", 10);

    const std::string line = web::envelope(request, body);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The envelope is a single line: its only newline is the one that ends it.
    EXPECT_EQ(line.find('\n'), line.size() - 1);

    const json::Value value = json::parse(line);
    // Exactly four keys: method, path, headers and body.
    EXPECT_EQ(value.size(), 4U);
    EXPECT_EQ(value["method"], "POST");
    EXPECT_EQ(value["path"], "/api/notes?x=\"1\"");
    EXPECT_EQ(value["headers"],
              json::Value({{"Content-Type", "application/json"}, {"X-Quendra-UI", "1"}}));
    EXPECT_EQ(base64Decode(value["body"].get<std::string>()), body);

    const BrowserRequest bare{"GET", "/graph", "HTTP/1.0", {}};
    const json::Value plain = json::parse(web::envelope(bare, ""));
    // With no headers and no body the envelope still has both fields, as an empty object and an
    // empty string.
    EXPECT_EQ(plain["headers"], json::Value::object());
    EXPECT_EQ(plain["body"], "");
}

TEST(WebExchange, ReplyBecomesTheBrowserResponse) {
    // "aGk=" decodes to "hi"; a reply without headers still gets Cache-Control: no-store.
    const HttpResponse plain = web::reply(0, R"({"status":200,"body":"aGk="})");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "hi");
    EXPECT_EQ(plain.headers, (HeaderList{{"Cache-Control", "no-store"}}));

    // 404.0 counts as an integral status and the extra key is ignored. The peer's Cache-Control is
    // replaced in place by no-store, while "cache-control" in lower case passes as a different
    // name.
    const HttpResponse full = web::reply(0, R"({"status":404.0,"body":"","extra":[1],
               "headers":{"Content-Type":"text/html","Cache-Control":"max-age=60","cache-control":"x"}})");
    EXPECT_EQ(full.status, 404);
    EXPECT_EQ(full.headers, (HeaderList{{"Content-Type", "text/html"},
                                        {"Cache-Control", "no-store"},
                                        {"cache-control", "x"}}));

    // Headers of the wrong shape are dropped as a whole.
    for (const char* headers : {R"({"A":"1","B":2})", R"(["A"])", R"("A: 1")", "null"}) {
        // A header with a non-string value, an array, a bare string and null all leave only the
        // forced no-store.
        SCOPED_TRACE(headers);
        const HttpResponse reply =
            web::reply(0, std::string(R"({"status":201,"body":"","headers":)") + headers + "}");
        EXPECT_EQ(reply.headers, (HeaderList{{"Cache-Control", "no-store"}}));
    }
}

TEST(WebExchange, BadRepliesCannotOpenTheWorkspace) {
    // Turned away: a nonzero exit code even with good output, empty or non-JSON output, trailing
    // text, a non-object, a missing or non-numeric status, 200.5, 199 and 600, a missing or null
    // body, and base64 with a line break, a space, missing or extra padding.
    const std::pair<int, std::string> cases[] = {
        {1, R"({"status":200,"body":""})"},
        {255, ""},
        {0, ""},
        {0, "not json"},
        {0, R"({"status":200,"body":""} trailing)"},
        {0, "[]"},
        {0, "200"},
        {0, R"({"body":""})"},
        {0, R"({"status":"200","body":""})"},
        {0, R"({"status":true,"body":""})"},
        {0, R"({"status":200.5,"body":""})"},
        {0, R"({"status":199,"body":""})"},
        {0, R"({"status":600,"body":""})"},
        {0, R"({"status":200})"},
        {0, R"({"status":200,"body":null})"},
        {0, R"({"status":200,"body":"aGVs\nbG8="})"},
        {0, R"({"status":200,"body":"aGVs bG8="})"},
        {0, R"({"status":200,"body":"aGVsbG8"})"},
        {0, R"({"status":200,"body":"aGVsbG8=="})"},
    };
    for (const auto& [code, output] : cases) {
        SCOPED_TRACE(std::to_string(code) + " " + output);
        try {
            web::reply(code, output);
            // Reached only when reply returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), cannotOpen);
        }
    }
}

TEST(WebExchange, ReplyBodyIsLimitedAfterDecoding) {
    const auto replyOf = [](std::size_t size) {
        return R"({"status":200,"body":")" + base64Encode(std::string(size, 'z')) + "\"}";
    };
    const std::string largest = replyOf(web::replyBodyLimit);
    // Base64 grows the body by a third, yet the largest allowed body still fits the output limit,
    // so one byte more is refused by the body limit after decoding.
    EXPECT_LE(largest.size(), web::replyOutputLimit);
    EXPECT_EQ(web::reply(0, largest).body.size(), web::replyBodyLimit);
    EXPECT_THROW(web::reply(0, replyOf(web::replyBodyLimit + 1)), ClientError);
    // Output one byte over the limit is refused before it is parsed, even though it is all
    // whitespace.
    EXPECT_THROW(web::reply(0, std::string(web::replyOutputLimit + 1, ' ')), ClientError);
}

} // namespace
} // namespace quendra
