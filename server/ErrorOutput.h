#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace quendra::server {

// The error text that one chunk of the server's error output gives: its last
// 2000 user-perceived characters, trimmed of white space and newlines at both
// ends. None for an empty chunk, one that is not valid UTF-8 (also one that
// splits a character) or one of white space alone, which the app ignores: a
// message's line feed may come in a write of its own, and it must not wipe
// out the message.
std::optional<QString> errorTextFromChunk(QByteArrayView chunk);

// The whole error output of a failed backup as text, or "Backup failed"
// when it is not valid UTF-8.
QString backupErrorText(QByteArrayView output);

} // namespace quendra::server
