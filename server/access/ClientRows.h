#pragma once

#include "core/Json.h"

#include <QByteArrayView>
#include <QString>
#include <variant>
#include <vector>

namespace quendra::server {

// The clients of the last `list` reply, in reply order: JSON objects whose
// keys the panel reads (id, label, state, expires) and whose other keys are
// kept unused.
using ClientRows = std::vector<json::Value>;

// What a `list` reply gives: the rows (an array of objects; any other JSON
// value gives none), or the parser's description of why it is not JSON.
std::variant<ClientRows, QString> clientRowsFromListOutput(QByteArrayView output);

// How the panel shows one row.
namespace row {

// The client's name, or "Client" when it has none.
QString label(const json::Value& client);
// The client's full id; empty when it has none.
QString id(const json::Value& client);
// The first eight characters of the id (the whole id when shorter).
QString shortId(const json::Value& client);
// The state as given, "unknown" without one; a pending download whose
// `expires` lies before `now` (Unix seconds) reads "expired".
QString stateText(const json::Value& client, double now);
// Whether the row may still be revoked: any state but "revoked" (an
// expired download still holds a key line until it is revoked).
bool revocable(const json::Value& client);

} // namespace row
} // namespace quendra::server
