#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <variant>

namespace quendra::server {

class ServerModel;

// A failed client-access command. A module that ran and failed gives the
// domain "QuendraClientAccess", code 1 and its whole error output; a module
// that could not be started gives the launch error.
struct ClientAccessError {
    QString domain;
    int code = 0;
    QString description;

    friend bool operator==(const ClientAccessError&, const ClientAccessError&) = default;
};

inline const QString clientAccessErrorDomain = QStringLiteral("QuendraClientAccess");

// The module's standard output (exit status 0), or why it failed.
using ClientAccessResult = std::variant<QByteArray, ClientAccessError>;

// One run of the client-access module: the bundled interpreter with
// `-m app.services.client_access`, in the payload folder.
struct ClientAccessCommand {
    QString program;
    QStringList arguments;
    QString workingFolder;

    // `command` is the command word followed by that command's own
    // arguments (never empty); the data folder goes between them.
    static ClientAccessCommand forServer(const ServerModel& server, const QStringList& command);
};

// The app's own environment with Python told to stay out of the user's site
// folder and to write no bytecode into the bundle; nothing else changes.
QProcessEnvironment clientAccessEnvironment();

// Starts the command and calls `done` on the main thread once it has ended
// and both of its output streams are read to their end (never from inside
// this call). The process belongs to `owner`: an owner that goes first
// takes the call with it.
void runClientAccess(QObject* owner, const ClientAccessCommand& command,
                     std::function<void(ClientAccessResult)> done);

// Waits for every command of `owner` that still runs to end, without
// calling it back.
void awaitClientAccess(QObject* owner);

} // namespace quendra::server
