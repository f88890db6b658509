/*
 * Checks the exact bytes written by responseHead, browser::response and browser::send. Writes go
 * into an AF_UNIX socket pair, and the other end is drained without blocking, so each test sees
 * exactly what has been written so far and no more.
 */
#include "client/gateway/BrowserSocket.h"
#include "core/ClientError.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace quendra {
namespace {

// These two lines follow the status line of every head, just before the body length.
const std::string fixedLines = "Connection: close\r\nContent-Length: ";

// Each end is closed by its UniqueFd; resetting theirs early acts as a browser that has gone away.
struct SocketPair {
    UniqueFd ours;
    UniqueFd theirs;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours.reset(fds[0]);
        theirs.reset(fds[1]);
    }
    // Everything written so far, without waiting for more.
    std::string pending() const {
        std::string out;
        char buffer[4096];
        ssize_t count = 0;
        // MSG_DONTWAIT ends the loop at the first read that would block, so only bytes already
        // buffered are returned.
        while ((count = ::recv(theirs.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            out.append(buffer, static_cast<std::size_t>(count));
        }
        return out;
    }
};

TEST(HttpResponse, HeadHasFixedLinesThenTheGivenOnes) {
    // The given headers come after the fixed ones, even a second Content-Length, and an empty
    // value still gets its ": "; the third argument is the length written in the fixed line.
    EXPECT_EQ(responseHead(404, {{"Content-Length", "9"}, {"X-Empty", ""}}, 3),
              "HTTP/1.1 404 Quendra\r\n" + fixedLines +
                  "3\r\nReferrer-Policy: no-referrer\r\nContent-Length: 9\r\nX-Empty: \r\n\r\n");
}

TEST(HttpResponse, EmptyBodyWritesOnlyTheHead) {
    SocketPair pair;
    browser::response(pair.ours.get(), 200, {}, "");
    EXPECT_EQ(pair.pending(), "HTTP/1.1 200 Quendra\r\n" + fixedLines +
                                  "0\r\nReferrer-Policy: no-referrer\r\n\r\n");

    // 112 is the body's byte length: 9 for the title and two line feeds, 27 for the message, 2
    // line feeds, and 74 for the closing sentence.
    browser::response(pair.ours.get(), errorPage("Browser request ended early"));
    EXPECT_EQ(pair.pending(),
              "HTTP/1.1 502 Quendra\r\n" + fixedLines +
                  "112\r\nReferrer-Policy: no-referrer\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\nCache-Control: no-store\r\n\r\nQuendra\n\nBrowser request "
                  "ended early\n\nCheck the server, then choose Open Quendra from the menu bar to "
                  "try again.");
}

TEST(HttpResponse, LineBreakInAHeaderWritesNothing) {
    // A CR or LF in any name or value, even in the last of several headers, must throw before a
    // single byte is written, so no value can add a header such as Set-Cookie.
    const HeaderList bad[] = {{{"X-A", "1\nSet-Cookie: x=y"}},
                              {{"X-A", "1\r"}},
                              {{"X\nA", "1"}},
                              {{"Fine", "1"}, {"X-B", "\n"}}};
    for (const HeaderList& headers : bad) {
        SocketPair pair;
        try {
            browser::response(pair.ours.get(), 200, headers, "body");
            ADD_FAILURE() << "written";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), "Invalid workspace response header");
        }
        EXPECT_EQ(pair.pending(), "");
    }
}

TEST(HttpResponse, WritingToAClosedBrowserFailsWithoutSignal) {
    SocketPair pair;
    // With the peer closed, the next write fails with EPIPE.
    pair.theirs.reset();
    // A SIGPIPE would end the test program here.
    try {
        browser::send("x", pair.ours.get());
        ADD_FAILURE() << "written";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.message(), "Browser connection closed");
    }
    // Sending nothing does not write, so it does not fail even on the closed connection.
    EXPECT_NO_THROW(browser::send("", pair.ours.get()));
}

} // namespace
} // namespace quendra
