// The lines between the server app and its Workspace program.
#include "server/workspace/WorkspaceProtocol.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quendra::server::workspace;

namespace {

// Feeds the chunks to the same buffer in order and collects every finished line; a tail with no
// newline stays in the buffer for the next call.
std::vector<std::string> linesFrom(LineBuffer& buffer, const std::vector<QByteArray>& chunks) {
    std::vector<std::string> lines;
    for (const QByteArray& chunk : chunks) {
        for (const QByteArray& line : buffer.append(chunk)) {
            lines.push_back(line.toStdString());
        }
    }
    return lines;
}

} // namespace

TEST(WorkspaceProtocol, CommandsSurviveTheLine) {
    const Command commands[] = {
        Running{true},
        Running{false},
        Show{},
        Show{{"wayland-token", ""}},
        Show{{"", "launcher-12_TIME4711"}},
        Show{{"a b", "c d"}},
    };
    for (const Command& command : commands) {
        const QByteArray line = commandLine(command);
        ASSERT_TRUE(line.endsWith('\n'));
        ASSERT_EQ(line.count('\n'), 1);
        // chopped(1) drops the newline, because the parsers take a line without it.
        EXPECT_EQ(parseCommand(line.chopped(1)), std::optional(command)) << line.toStdString();
    }
    for (const Request request :
         {Request::closed, Request::openDashboard, Request::showMenuBarControls, Request::uninstall,
          Request::quit}) {
        const QByteArray line = requestLine(request);
        EXPECT_EQ(parseRequest(line.chopped(1)), std::optional(request)) << line.toStdString();
    }
}

// A token that would break the line goes as none, and the line stays one.
TEST(WorkspaceProtocol, ATokenThatWouldBreakTheLineIsLeftOut) {
    // Both tokens hold a newline or tab; encoded as they are, they would split the line or add
    // fields.
    const QByteArray line = commandLine(Show{{"evil\nrunning true", "id\tmore"}});
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_EQ(parseCommand(line.chopped(1)), std::optional<Command>(Show{}));
}

TEST(WorkspaceProtocol, OtherLinesAreNoCommandsOrRequests) {
    // Exact spelling is required: wrong case, a trailing space, a missing or extra field, or a
    // request's name are all rejected.
    for (const char* line : {"", "running", "running yes", "Running true", "running true ",
                             "show\tone", "show\ta\tb\tc", "shows", "closed"}) {
        EXPECT_EQ(parseCommand(line), std::nullopt) << line;
    }
    for (const char* line : {"", "Closed", "quit ", "[1234:ERROR] chromium says", "running true"}) {
        EXPECT_EQ(parseRequest(line), std::nullopt) << line;
    }
}

TEST(WorkspaceProtocol, LinesAreSplitAcrossChunksAndAnOverlongOneIsDropped) {
    LineBuffer buffer;
    // "running tr" and "ue\n" join into "running true", and "sh" with "ow\t\t\n" gives "show\t\t";
    // "clo" is held back until the next call adds "sed\n".
    EXPECT_EQ(linesFrom(buffer, {"running tr", "ue\nsh", "ow\t\t\nclo"}),
              (std::vector<std::string>{"running true", "show\t\t"}));
    EXPECT_EQ(linesFrom(buffer, {"sed\n"}), std::vector<std::string>{"closed"});

    const QByteArray overlong(LineBuffer::maximumLine + 1, 'x');
    // An overlong line is dropped up to its newline, even when it arrives over several chunks
    // followed by more text, and the line after it still comes through.
    EXPECT_EQ(linesFrom(buffer, {overlong.first(10), overlong.sliced(10), "yyy", "\nquit\n"}),
              std::vector<std::string>{"quit"});
    EXPECT_EQ(linesFrom(buffer, {overlong + "\nquit\n"}), std::vector<std::string>{"quit"});
    const QByteArray longest(LineBuffer::maximumLine, 'x');
    // A line of exactly maximumLine bytes is kept, so the limit includes its own value.
    EXPECT_EQ(linesFrom(buffer, {longest + '\n'}), std::vector<std::string>{longest.toStdString()});
}
