/*
 * Table-driven tests of readRequest, which reads one browser request through a ByteReader
 * callback. The reader either answers the request itself with an HttpResponse, hands it on as a
 * ForwardedRequest, or throws ClientError. packets() controls how the bytes are split across
 * reads, so split markers, bodies in later packets and the size limits can all be reached. check()
 * compares the outcome's kind, status and text for each Case. The last tests cover parseDecimal,
 * the values GatewayAddress derives from its port and token, and the form of newGatewayToken's
 * result.
 */
#include "client/gateway/RequestReader.h"

#include "core/ClientError.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

namespace quendra {
namespace {

// The token is 64 upper-case hex digits, 32 'A' then 32 '7'; port 41234 reappears in the Host,
// cookie name and Origin lines below.
const GatewayAddress address{41234, std::string(32, 'A') + std::string(32, '7')};
const std::string host = "Host: 127.0.0.1:41234\r\n";
const std::string cookie = "Cookie: QuendraClient_41234=" + address.token + "\r\n";
const std::string origin = "Origin: http://127.0.0.1:41234\r\n";
// The body of the 403 answers sent when the cookie or Origin check fails; a bad Host gets a 403
// with an empty body instead.
const std::string refusalText =
    "Open Quendra from the client's menu bar icon to access this workspace.";

// Hands out the packets one by one (a packet larger than a read is split),
// then reports the end of the connection.
ByteReader packets(std::vector<std::string> list) {
    // The list is moved into a shared queue because the ByteReader copy of the lambda must keep
    // its state between calls.
    auto queue = std::make_shared<std::deque<std::string>>(list.begin(), list.end());
    // Each call returns at most capacity bytes of the front packet and keeps the rest for the next
    // call, so two packets never arrive in one read; 0 means the connection has ended.
    return [queue](char* buffer, std::size_t capacity) -> std::size_t {
        if (queue->empty()) {
            return 0;
        }
        std::string& next = queue->front();
        const std::size_t count = std::min(capacity, next.size());
        std::copy_n(next.data(), count, buffer);
        next.erase(0, count);
        if (next.empty()) {
            queue->pop_front();
        }
        return count;
    };
}

// text means the body for answer, the error message for failure and the forwarded body for
// forward; status is compared only for answer.
struct Expected {
    enum Kind { answer, failure, forward } kind;
    int status = 0;
    std::string text; // answer body, failure message or forwarded body
};
Expected answer(int status, std::string body = {}) {
    return {Expected::answer, status, std::move(body)};
}
Expected failure(std::string message) {
    return {Expected::failure, 0, std::move(message)};
}
Expected forward(std::string body = {}) {
    return {Expected::forward, 0, std::move(body)};
}

struct Case {
    const char* name;
    std::vector<std::string> packets;
    Expected expected;
};

std::string get(const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}
std::string post(const std::string& headers, const std::string& body) {
    return "POST /api/notes HTTP/1.1\r\n" + headers + "\r\n" + body;
}

// A head padded with one header line to exactly `size` bytes before CR LF CR LF.
std::string headOfSize(std::size_t size) {
    // For example, headOfSize(65536) fills the X-Pad value until the head before the final CR LF
    // CR LF is 65536 bytes, so the whole string is 65540; size must be at least the prefix length.
    std::string head = "GET /graph HTTP/1.1\r\n" + host + cookie + "X-Pad: ";
    head.append(size - head.size(), 'p');
    return head + "\r\n\r\n";
}

// An outcome of the wrong kind stops the row at once, with a message naming what actually
// happened.
void check(const Case& row) {
    SCOPED_TRACE(row.name);
    try {
        const RequestOutcome outcome = readRequest(packets(row.packets), address);
        if (const auto* reply = std::get_if<HttpResponse>(&outcome)) {
            ASSERT_EQ(row.expected.kind, Expected::answer) << "answered " << reply->status;
            EXPECT_EQ(reply->status, row.expected.status);
            EXPECT_EQ(reply->body, row.expected.text);
            // Only the opener's 303 redirect may carry headers; every other answer must have none.
            if (reply->status != 303) {
                EXPECT_TRUE(reply->headers.empty());
            }
        } else {
            const auto& forwarded = std::get<ForwardedRequest>(outcome);
            ASSERT_EQ(row.expected.kind, Expected::forward) << "forwarded";
            EXPECT_EQ(forwarded.body, row.expected.text);
        }
    } catch (const ClientError& error) {
        ASSERT_EQ(row.expected.kind, Expected::failure) << "failed: " << error.what();
        EXPECT_EQ(error.message(), row.expected.text);
    }
}

// Only a GET of the opener path with the exact token and the right Host gets the 303 that sets the
// cookie and redirects to /graph with an empty body.
TEST(RequestReader, OpenerSetsTheCookieOnlyForTheExactToken) {
    const RequestOutcome outcome =
        readRequest(packets({get("/_quendra_open/" + address.token, host)}), address);
    const auto& reply = std::get<HttpResponse>(outcome);
    EXPECT_EQ(reply.status, 303);
    // The cookie name carries the port, so a cookie set by a gateway on another port does not
    // match this one.
    const HeaderList expected = {{"Location", "/graph"},
                                 {"Set-Cookie", "QuendraClient_41234=" + address.token +
                                                    "; HttpOnly; SameSite=Strict; Path=/"},
                                 {"Cache-Control", "no-store"}};
    EXPECT_EQ(reply.headers, expected);
    EXPECT_TRUE(reply.body.empty());

    // This is the same token with its letter half in lower case; the comparison is case-sensitive,
    // so it is refused.
    const std::string lower(32, 'a');
    // A wrong Host is refused with an empty body, unlike the token mistakes, which get the refusal
    // text.
    for (const Case& row : std::vector<Case>{
             {"other token",
              {get("/_quendra_open/" + std::string(64, 'B'), host)},
              answer(403, refusalText)},
             {"lower-case token",
              {get("/_quendra_open/" + lower + std::string(32, '7'), host)},
              answer(403, refusalText)},
             {"with a query", {get(address.openerPath() + "?x=1", host)}, answer(403, refusalText)},
             {"POST is no opener",
              {"POST " + address.openerPath() + " HTTP/1.1\r\n" + host + "\r\n"},
              answer(403, refusalText)},
             {"wrong host", {get(address.openerPath(), "Host: localhost:41234\r\n")}, answer(403)},
             // The opener reads no body: what follows its head is never looked at.
             {"trailing bytes",
              {get(address.openerPath(), host) + "GET / HTTP/1.1\r\n"},
              answer(303)},
         }) {
        check(row);
    }
}

// Method and version are judged first: anything but GET or POST over HTTP/1.0 or 1.1 gets 405,
// whatever broken or duplicate headers follow. Words may be separated by several spaces but not by
// a tab, and invalid UTF-8 still fails before this check.
TEST(RequestReader, RequestLineIsJudgedBeforeAnyHeader) {
    for (const Case& row : std::vector<Case>{
             {"HEAD", {"HEAD / HTTP/1.1\r\n" + host + "\r\n"}, answer(405)},
             {"PUT with a broken header", {"PUT / HTTP/1.1\r\nno colon\r\n\r\n"}, answer(405)},
             {"HTTP/2.0 with folded line", {"GET / HTTP/2.0\r\n folded\r\n\r\n"}, answer(405)},
             {"lower-case method", {"get / HTTP/1.1\r\n" + host + "\r\n"}, answer(405)},
             {"four words", {"GET / x HTTP/1.1\r\n" + host + "\r\n"}, answer(405)},
             {"two words", {"GET HTTP/1.1\r\n" + host + "\r\n"}, answer(405)},
             {"tab is no separator", {"GET\t/ HTTP/1.1\r\n" + host + "\r\n"}, answer(405)},
             {"empty head", {"\r\n\r\n"}, answer(405)},
             {"duplicate headers after HEAD",
              {"HEAD / HTTP/1.1\r\n" + cookie + cookie + "\r\n"},
              answer(405)},
             {"extra spaces are fine",
              {"  GET   /graph  HTTP/1.0 \r\n" + host + cookie + "\r\n"},
              forward()},
         }) {
        check(row);
    }
}

TEST(RequestReader, HostCookieAndOriginGuardEveryOtherRequest) {
    const std::string otherToken = std::string(64, 'C');
    for (const Case& row : std::vector<Case>{
             {"localhost host even with cookie",
              {get("/graph", "Host: localhost:41234\r\n" + cookie)},
              answer(403)},
             {"other port", {get("/graph", "Host: 127.0.0.1:41235\r\n" + cookie)}, answer(403)},
             {"host without port", {get("/graph", "Host: 127.0.0.1\r\n" + cookie)}, answer(403)},
             {"no host", {get("/graph", cookie)}, answer(403)},
             {"no cookie", {get("/graph", host)}, answer(403, refusalText)},
             {"wrong token",
              {get("/graph", host + "Cookie: QuendraClient_41234=" + otherToken + "\r\n")},
              answer(403, refusalText)},
             {"cookie of an earlier gateway",
              {get("/graph", host + "Cookie: QuendraClient_41000=" + address.token + "\r\n")},
              answer(403, refusalText)},
             {"cookie as a prefix only",
              {get("/graph", host + "Cookie: QuendraClient_41234=" + address.token + "X\r\n")},
              answer(403, refusalText)},
             {"cookie among others, padded",
              {get("/graph",
                   host + "Cookie: a=b;;\t QuendraClient_41234=" + address.token + " ; c=d\r\n")},
              forward()},
             {"Origin null on GET",
              {get("/graph", host + cookie + "Origin: null\r\n")},
              answer(403, refusalText)},
             {"right Origin on GET", {get("/graph", host + cookie + origin)}, forward()},
             {"POST without Origin",
              {post(host + cookie + "Content-Length: 2\r\n", "{}")},
              answer(403, refusalText)},
             {"POST from another origin",
              {post(host + cookie + "Origin: http://localhost:41234\r\nContent-Length: 2\r\n",
                    "{}")},
              answer(403, refusalText)},
             {"POST with its Origin",
              {post(host + cookie + origin + "Content-Length: 2\r\n", "{}")},
              forward("{}")},
             {"header names in any case",
              {get("/graph", "HOST: 127.0.0.1:41234\r\ncOOKIE: QuendraClient_41234=" +
                                 address.token + "\r\n")},
              forward()},
             {"values trimmed of tabs and no-break spaces",
              {get("/graph", "Host:\t127.0.0.1:41234\xC2\xA0\r\n" + cookie)},
              forward()},
         }) {
        check(row);
    }
}

// The target must begin with one slash, any Transfer-Encoding is refused, and Content-Length is a
// decimal with an optional plus sign of at most 1048576. A GET may declare only zero, and bytes
// beyond the declared length give a 400 in the head's packet but throw in a later one.
TEST(RequestReader, TargetAndFramingMustBePlain) {
    const std::string allowed = host + cookie + origin;
    // 1048576 bytes, the largest body length that is still forwarded.
    const std::string mega(1048576, 'm');
    for (const Case& row : std::vector<Case>{
             {"relative target", {get("graph", allowed)}, answer(400)},
             {"asterisk", {get("*", allowed)}, answer(400)},
             {"scheme-relative target", {get("//evil.example/graph", allowed)}, answer(400)},
             {"absolute URL", {get("http://127.0.0.1:41234/graph", allowed)}, answer(400)},
             {"query kept", {get("/graph?q=a%20b", allowed)}, forward()},
             {"chunked",
              {post(allowed + "Transfer-Encoding: chunked\r\n", "0\r\n\r\n")},
              answer(400)},
             {"any transfer-encoding",
              {post(allowed + "Transfer-Encoding: identity\r\nContent-Length: 0\r\n", "")},
              answer(400)},
             {"length +5", {post(allowed + "Content-Length: +5\r\n", "hello")}, forward("hello")},
             {"length -1", {post(allowed + "Content-Length: -1\r\n", "")}, answer(400)},
             {"length in hex", {post(allowed + "Content-Length: 0x5\r\n", "hello")}, answer(400)},
             {"length empty", {post(allowed + "Content-Length:\r\n", "")}, answer(400)},
             {"length with inner space",
              {post(allowed + "Content-Length: 1 0\r\n", "")},
              answer(400)},
             {"length beyond 64 bits",
              {post(allowed + "Content-Length: 99999999999999999999\r\n", "")},
              answer(400)},
             {"length 1048577", {post(allowed + "Content-Length: 1048577\r\n", "")}, answer(400)},
             {"length 1048576",
              {post(allowed + "Content-Length: 1048576\r\n", mega)},
              forward(mega)},
             {"GET with a body",
              {get("/graph", allowed + "Content-Length: 1\r\n") + "x"},
              answer(400)},
             {"GET with explicit zero",
              {get("/graph", allowed + "Content-Length: 0\r\n")},
              forward()},
             {"pipelined second request",
              {get("/graph", allowed) + get("/graph", allowed)},
              answer(400)},
             {"body too long in the packet of the head",
              {post(allowed + "Content-Length: 2\r\n", "abc")},
              answer(400)},
             {"body too long in a later packet",
              {post(allowed + "Content-Length: 4\r\n", "ab"), "cdef"},
              failure("Invalid browser request length")},
             {"body over several packets",
              {post(allowed + "Content-Length: 6\r\n", "ab"), "cd", "ef"},
              forward("abcdef")},
             {"body cut short",
              {post(allowed + "Content-Length: 6\r\n", "ab")},
              failure("Browser request ended early")},
         }) {
        check(row);
    }
}

// Reading stops after 81920 bytes without an end marker. headOfSize(81916) is 81920 bytes with its
// marker, so the marker is found but the head is over 65536 and invalid; headOfSize(81917) puts
// the marker's last byte beyond the limit. Duplicates are matched by name in any case, before the
// Host is looked at.
TEST(RequestReader, MalformedHeadsFail) {
    for (const Case& row : std::vector<Case>{
             {"nothing sent", {}, failure("Browser request ended early")},
             {"head cut short",
              {"GET /graph HTTP/1.1\r\n" + host},
              failure("Browser request ended early")},
             {"head of 65536 bytes", {headOfSize(65536)}, forward()},
             {"head of 65537 bytes", {headOfSize(65537)}, failure("Invalid browser request")},
             {"no end within 81920 bytes",
              {std::string(81920, 'x'), "y"},
              failure("Browser request headers too large")},
             {"end at 81920 bytes", {headOfSize(81916)}, failure("Invalid browser request")},
             {"end just past 81920 bytes",
              {headOfSize(81917)},
              failure("Browser request headers too large")},
             {"line without colon",
              {get("/graph", host + cookie + "Broken\r\n")},
              failure("Invalid browser header")},
             {"folded with a space",
              {get("/graph", host + cookie + "X-A: 1\r\n  more\r\n")},
              failure("Invalid browser header")},
             {"folded with a tab",
              {get("/graph", host + cookie + "X-A: 1\r\n\tmore\r\n")},
              failure("Invalid browser header")},
             {"two cookie lines",
              {get("/graph", host + cookie + "cookie: a=b\r\n")},
              failure("Duplicate browser header")},
             {"duplicates before the host check",
              {get("/graph", "Host: elsewhere\r\nX-A: 1\r\nx-a: 2\r\n")},
              failure("Duplicate browser header")},
             {"invalid UTF-8",
              {get("/graph", host + cookie + "X-A: \xC3\x28\r\n")},
              failure("Invalid browser request")},
             {"invalid UTF-8 beats 405",
              {"HEAD /\xFF HTTP/1.1\r\n\r\n"},
              failure("Invalid browser request")},
             // End marker split across two reads.
             {"marker split",
              {get("/graph", host + cookie).substr(0, 60), get("/graph", host + cookie).substr(60)},
              forward()},
         }) {
        check(row);
    }
}

// Method, target with its query and version are kept as sent, headers are looked up by lower-case
// name, and values lose surrounding spaces.
TEST(RequestReader, ParsedRequestKeepsTargetAndTrimmedHeaders) {
    const RequestOutcome outcome = readRequest(
        packets(
            {"POST /api/x?y=1 HTTP/1.0\r\n" + host + cookie + origin +
             "Content-Type:  application/json \r\nX-Quendra-UI: 1\r\nContent-Length: 2\r\n\r\n{}"}),
        address);
    const auto& forwarded = std::get<ForwardedRequest>(outcome);
    EXPECT_EQ(forwarded.request.method, "POST");
    EXPECT_EQ(forwarded.request.target, "/api/x?y=1");
    EXPECT_EQ(forwarded.request.version, "HTTP/1.0");
    EXPECT_EQ(*forwarded.request.header("content-type"), "application/json");
    EXPECT_EQ(*forwarded.request.header("x-quendra-ui"), "1");
    EXPECT_EQ(forwarded.body, "{}");
}

// Only ASCII digits are accepted, with at most one leading sign, no spaces or dots, and any
// leading zeros; 9223372036854775808 is one above INT64_MAX, so it fails.
TEST(RequestReader, DecimalsTakeAnOptionalSign) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"+5", 5},
        {"-1", -1},
        {"-0", 0},
        {"007", 7},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"\xD9\xA1", std::nullopt}, // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseDecimal(text), value);
    }
}

// The origin, cookie name and opener URL are all built from port 41234 and the token.
TEST(GatewayAddress, ValuesFollowThePortAndToken) {
    EXPECT_EQ(address.origin(), "http://127.0.0.1:41234");
    EXPECT_EQ(address.cookieName(), "QuendraClient_41234");
    EXPECT_EQ(address.openURL(), "http://127.0.0.1:41234/_quendra_open/" + address.token);

    // Two calls must give different tokens of 64 upper-case hex digits.
    const std::string first = newGatewayToken();
    const std::string second = newGatewayToken();
    EXPECT_NE(first, second);
    for (const std::string& token : {first, second}) {
        EXPECT_EQ(token.size(), 64U);
        EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
        // Both halves are version 4 (random) UUIDs: the version digit is the
        // 13th of each 32-digit half.
        EXPECT_EQ(token[12], '4');
        // Index 12 of the second half is 32 + 12, that is, 44 in the whole token.
        EXPECT_EQ(token[32 + 12], '4');
    }
}

} // namespace
} // namespace quendra
