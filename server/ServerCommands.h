#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The command lines through which the app drives the server side, built
// from the resources folder R and the data folder D (both plain paths).
namespace quendra::server {

// R/runtime/python/bin/python3: the interpreter of every server command.
QString interpreterPath(const QString& resources);

// server.py run --data D --runtime R/runtime --payload R/payload. The
// uninstaller recognises a left-over server process by exactly this form.
QStringList serverRunArguments(const QString& resources, const QString& data);

// server.py backup --data D --destination F.
QStringList backupArguments(const QString& resources, const QString& data,
                            const QString& destination);

// "Quendra-<UTC calendar date>.tar.gz" for the moment `now`.
QString defaultBackupFileName(const QDateTime& now);

// A POSIX shell word that reads back as `text`: single quotes around it,
// each single quote inside written as '\''.
QString shellQuoted(const QString& text);

// One line that a local agent runs to start the MCP service directly.
QString mcpCommandLine(const QString& resources, const QString& data);

} // namespace quendra::server
