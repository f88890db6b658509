/*
 * Table-driven checks of three parsers. StatusLineBuffer turns a byte stream into JSON object
 * records, one per newline-ended line. readStatusRecord keeps each field only when its JSON type
 * fits. primaryInterfaceFromRouteTable picks the default-route interface from text in the
 * /proc/net/route layout. Each case has a name that is printed beside a failed expectation.
 */
#include "server/RouteTable.h"
#include "server/StatusLines.h"
#include "server/StatusRecord.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quendra;
using namespace quendra::server;

namespace {

// Feeds chunks in order and returns the "message" of every record decoded.
std::vector<std::string> messagesFrom(StatusLineBuffer& buffer,
                                      const std::vector<std::string>& chunks) {
    // Records come out in the order their lines end, across all chunks, so the result can be
    // compared with an ordered list.
    std::vector<std::string> messages;
    for (const std::string& chunk : chunks) {
        for (const json::Value& record : buffer.append(chunk)) {
            messages.push_back(record.value("message", std::string("?")));
        }
    }
    return messages;
}

} // namespace

// The cases show the rules: only newline-ended lines decode, and a "\r" before the newline is
// accepted. Lines that are arrays, strings, numbers, empty, malformed or not valid UTF-8 are
// dropped without disturbing the lines after them.
TEST(StatusLineBuffer, SplitsDecodesAndDropsWhatIsNotAnObject) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> messages;
    } cases[] = {
        {"two in one chunk", {"{\"message\":\"a\"}\n{\"message\":\"b\"}\n"}, {"a", "b"}},
        {"split across chunks", {"{\"mess", "age\":\"a\"", "}\n"}, {"a"}},
        {"unfinished line waits", {"{\"message\":\"a\"}"}, {}},
        {"not objects", {"[1]\n\"x\"\n3\n\n{bad\n{\"message\":\"ok\"}\n"}, {"ok"}},
        {"carriage return before newline", {"{\"message\":\"a\"}\r\n"}, {"a"}},
        {"invalid UTF-8 in a line", {"{\"message\":\"\xff\"}\n{\"message\":\"b\"}\n"}, {"b"}},
        {"a trailing fragment stays",
         {"{\"message\":\"a\"}\n{\"message\":", "\"b\"}\n"},
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh buffer, so a fragment left by one case cannot join the next.
        StatusLineBuffer buffer;
        EXPECT_EQ(messagesFrom(buffer, c.chunks), c.messages) << c.name;
    }
}

TEST(StatusLineBuffer, DropsAnUnfinishedLineOverTheBound) {
    StatusLineBuffer buffer;
    // A line that would decode if it were kept whole.
    EXPECT_TRUE(buffer.append("{\"message\":\"").empty());
    // The 12 bytes of "{\"message\":\"" are already pending, so adding exactly
    // maximumUnfinishedLine more goes past the bound and the whole unfinished line is discarded.
    const std::string filler(StatusLineBuffer::maximumUnfinishedLine, 'x');
    EXPECT_TRUE(buffer.append(filler).empty());
    EXPECT_EQ(buffer.pendingSize(), 0U);
    // The dropped line's tail, "xx\"}", is thrown away up to its newline rather than decoded, and
    // the line after it still comes through.
    EXPECT_EQ(messagesFrom(buffer, {"xx\"}\n{\"message\":\"next\"}\n"}),
              std::vector<std::string>{"next"});

    // Exactly at the bound the line is kept.
    StatusLineBuffer atBound;
    const std::string start = "{\"message\":\"";
    // Here start plus (bound minus 12) 'y's is exactly maximumUnfinishedLine bytes, so the bound
    // itself is allowed.
    EXPECT_TRUE(
        atBound
            .append(start +
                    std::string(StatusLineBuffer::maximumUnfinishedLine - start.size(), 'y'))
            .empty());
    EXPECT_EQ(atBound.pendingSize(), StatusLineBuffer::maximumUnfinishedLine);
    EXPECT_EQ(atBound.append("\"}\n").size(), 1U);
}

TEST(StatusRecord, TakesEachPartOnlyWithTheRightType) {
    const auto read = [](const char* text) {
        return readStatusRecord(json::parse(text));
    };

    // The unknown key "x" is ignored, not an error.
    const StatusRecord full =
        read(R"({"pid":42,"message":"Up","services":{"api":"Running","qdrant":"Starting"},"x":1})");
    EXPECT_EQ(full.pid, 42);
    EXPECT_EQ(full.message, "Up");
    ASSERT_TRUE(full.services);
    EXPECT_EQ(full.services->at("api"), "Running");
    EXPECT_EQ(full.services->size(), 2U);

    EXPECT_FALSE(read(R"({"message":5})").message);
    // A single non-string service value drops the whole services map rather than just that entry.
    EXPECT_FALSE(read(R"({"services":{"api":"Running","qdrant":null}})").services);
    EXPECT_FALSE(read(R"({"services":["Running"]})").services);
    // An empty object is still a valid map, so the optional is set.
    EXPECT_TRUE(read(R"({"services":{}})").services);

    // pid accepts any JSON number with an integral value in int32 range. 42.0 and -2147483648
    // pass, and 2147483648 (one past INT32_MAX) fails. A value that would wrap to 42 in 32 bits
    // also fails.
    EXPECT_EQ(read(R"({"pid":42.0})").pid, 42);
    EXPECT_EQ(read(R"({"pid":-2147483648})").pid, INT32_MIN);
    EXPECT_FALSE(read(R"({"pid":2147483648})").pid);
    EXPECT_FALSE(read(R"({"pid":4294967338})").pid); // 42 + 2^32
    EXPECT_FALSE(read(R"({"pid":"42"})").pid);
    EXPECT_FALSE(read(R"({"pid":true})").pid);
    EXPECT_FALSE(read(R"({"pid":42.5})").pid);
}

// A default route here has destination and mask both zero. The case "a route that is down" differs
// from a good one only in flags 0002 versus 0003. Among defaults the lowest metric wins, and the
// earlier row wins a tie.
TEST(RouteTable, FindsTheInterfaceOfTheDefaultRoute) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const struct {
        const char* name;
        std::string rows;
        std::optional<std::string> interface;
    } cases[] = {
        {"one default route",
         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"lowest metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "enp3s0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "enp3s0"},
        {"first of equals",
         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth1"},
        {"a route that is down", "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
         std::nullopt},
        {"no default route", "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         std::nullopt},
        {"a destination with a mask is not a default",
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t000000FF\t0\t0\t0\n", std::nullopt},
        {"damaged rows are skipped",
         "eth0\t00000000\n"
         "eth1\tzzzzzzzz\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth2\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
         "eth2"},
        {"nothing but the header", "", std::nullopt},
    };
    // The header is prepended to every case, so "nothing but the header" is the empty-table case.
    for (const auto& c : cases) {
        EXPECT_EQ(primaryInterfaceFromRouteTable(header + c.rows), c.interface) << c.name;
    }
    // The header line is never a route, even when it looks like one.
    EXPECT_EQ(primaryInterfaceFromRouteTable(
                  "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"),
              std::nullopt);
}
