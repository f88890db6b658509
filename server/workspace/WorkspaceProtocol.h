#pragma once

#include "shell/ShellStart.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>
#include <variant>

namespace quendra::server::workspace {

// The lines the server app and its Workspace program exchange: one command
// or request per line, ended by a newline, over the program's standard
// input and output. The program ends when its input ends, so it never
// outlives the app.

// App to program: whether every service of the server runs.
struct Running {
    bool running = false;
    friend bool operator==(const Running&, const Running&) = default;
};
// App to program: bring the window on screen and forward, with the tokens
// of the user action that asked for it (empty when there are none).
struct Show {
    shell::ActivationTokens tokens;
    friend bool operator==(const Show& a, const Show& b) {
        return a.tokens.activationToken == b.tokens.activationToken &&
               a.tokens.startupId == b.tokens.startupId;
    }
};
using Command = std::variant<Running, Show>;

QByteArray commandLine(const Command& command);
// None for a line that is no command (it is ignored).
std::optional<Command> parseCommand(QByteArrayView line);

// Program to app: the window closed and the program is ending (a later open
// needs a new one), or an item of the window's menus for the app to carry
// out.
enum class Request { closed, openDashboard, showMenuBarControls, uninstall, quit };

QByteArray requestLine(Request request);
// None for a line that is no request: a library in the program may write
// to standard output too.
std::optional<Request> parseRequest(QByteArrayView line);

// Splits a stream into lines. An unfinished line is kept only up to a bound,
// so a writer without newlines cannot make the reader grow without limit.
class LineBuffer {
public:
    static constexpr qsizetype maximumLine = 64 * 1024;

    // The lines the chunk completed, without their newlines.
    QList<QByteArray> append(QByteArrayView chunk);

private:
    QByteArray pending_;
    // Set while the rest of an overlong line is skipped.
    bool skipping_ = false;
};

} // namespace quendra::server::workspace
