/*
 * Writes and reads the newline-ended lines of the protocol between the app and its program.
 * Running and each Request map to fixed texts, while a show command carries two tab-separated
 * token fields. LineBuffer cuts a byte stream into these lines before parseCommand or parseRequest
 * sees them, and it drops any line longer than maximumLine.
 */
#include "server/workspace/WorkspaceProtocol.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quendra::server::workspace {
namespace {

constexpr QByteArrayView runningTrue = "running true";
constexpr QByteArrayView runningFalse = "running false";
constexpr QByteArrayView show = "show";

// A token goes between tabs on one line; one that could break the line
// (which no desktop hands out) is left out rather than sent in pieces.
QByteArray tokenField(const std::string& token) {
    // Any byte below 0x20 (tab and newline included) or equal to 0x7f empties the whole token, so
    // it can neither add a field nor end the line. Bytes 0x80 and above pass, so UTF-8 text
    // survives.
    const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    });
    return plain ? QByteArray::fromStdString(token) : QByteArray();
}

constexpr std::array<std::pair<Request, QByteArrayView>, 5> requestNames{{
    {Request::closed, "closed"},
    {Request::openDashboard, "open-dashboard"},
    {Request::showMenuBarControls, "show-menu-bar-controls"},
    {Request::uninstall, "uninstall"},
    {Request::quit, "quit"},
}};

} // namespace

QByteArray commandLine(const Command& command) {
    if (const auto* running = std::get_if<Running>(&command)) {
        return (running->running ? runningTrue : runningFalse).toByteArray() + '\n';
    }
    const auto& tokens = std::get<Show>(command).tokens;
    // A show command always has three fields. Tokens "a" and "b" give "show\ta\tb\n"; empty tokens
    // give "show\t\t\n".
    return show.toByteArray() + '\t' + tokenField(tokens.activationToken) + '\t' +
           tokenField(tokens.startupId) + '\n';
}

std::optional<Command> parseCommand(QByteArrayView line) {
    if (line == runningTrue) {
        return Running{true};
    }
    if (line == runningFalse) {
        return Running{false};
    }
    // A bare "show" with no tab is also accepted, as a Show with empty tokens.
    if (line == show) {
        return Show{};
    }
    if (!line.startsWith(show.toByteArray() + '\t')) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.toByteArray().split('\t');
    // "show\ta\tb\tc" splits into four fields and is refused. "show\t" splits into two and is
    // refused too.
    if (fields.size() != 3) {
        return std::nullopt;
    }
    return Show{{fields[1].toStdString(), fields[2].toStdString()}};
}

QByteArray requestLine(Request request) {
    for (const auto& [known, name] : requestNames) {
        if (known == request) {
            return name.toByteArray() + '\n';
        }
    }
    return {};
}

std::optional<Request> parseRequest(QByteArrayView line) {
    for (const auto& [request, name] : requestNames) {
        if (line == name) {
            return request;
        }
    }
    return std::nullopt;
}

QList<QByteArray> LineBuffer::append(QByteArrayView chunk) {
    QList<QByteArray> lines;
    // With maximumLine 65536: a 70000-byte chunk without a newline is stored, found too long,
    // cleared, and skipping_ is set. A following chunk "xyz\nok\n" then drops "xyz", clears
    // skipping_, and returns only "ok".
    while (!chunk.isEmpty()) {
        const qsizetype end = chunk.indexOf('\n');
        if (end < 0) {
            if (!skipping_) {
                pending_.append(chunk);
                if (pending_.size() > maximumLine) {
                    pending_.clear();
                    skipping_ = true;
                }
            }
            break;
        }
        if (!skipping_) {
            pending_.append(chunk.first(end));
            // The chunk that brings the newline can also push pending_ past the bound. Such a line
            // is dropped as well, but the buffer stays in step for the next line.
            if (pending_.size() <= maximumLine) {
                lines.append(pending_);
            }
        }
        pending_.clear();
        skipping_ = false;
        chunk = chunk.sliced(end + 1);
    }
    return lines;
}

} // namespace quendra::server::workspace
