/*
 * Turns the module's `list` output into rows and reads display values from each row. Any valid
 * JSON parses: an array made only of objects becomes the rows, any other value gives no rows, and
 * only text that is not JSON yields an error string. Every row helper reads through textField,
 * which gives none for a row that is not an object or a key that is absent or not a string.
 */
#include "server/access/ClientRows.h"

#include <QTextBoundaryFinder>
#include <cmath>

namespace quendra::server {
namespace {

// Example: {"label": 5} gives none, so row::label falls back to "Client".
std::optional<QString> textField(const json::Value& client, const char* key) {
    if (!client.is_object()) {
        return std::nullopt;
    }
    const auto found = client.find(key);
    if (found == client.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

std::variant<ClientRows, QString> clientRowsFromListOutput(QByteArrayView output) {
    json::Value reply;
    try {
        // Scalars are allowed so that a bare number or string reply parses and then takes the
        // not-an-array path rather than an error.
        reply = json::parse(std::string_view(output.data(), static_cast<size_t>(output.size())),
                            /*allowScalars=*/true);
    } catch (const json::DecodingError& error) {
        return QString::fromStdString(error.what());
    }
    ClientRows rows;
    if (!reply.is_array()) {
        // Not an array counts as an empty list, not as a failure.
        return rows;
    }
    for (const json::Value& element : reply) {
        if (!element.is_object()) {
            // One non-object element drops the rows already collected too: [{"id":"a"}, 3] gives
            // no rows.
            return ClientRows{};
        }
        rows.push_back(element);
    }
    return rows;
}

namespace row {

QString label(const json::Value& client) {
    return textField(client, "label").value_or(QStringLiteral("Client"));
}

QString id(const json::Value& client) {
    return textField(client, "id").value_or(QString());
}

// Counts grapheme clusters, so a letter with a combining mark counts once and is never cut in two.
// Example: "abcdefghij" reaches 8 boundaries at position 8 and gives "abcdefgh"; a 7-character id
// hits the end first and is returned whole.
QString shortId(const json::Value& client) {
    const QString whole = id(client);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    int counted = 0;
    while (counted < 8 && characters.toNextBoundary() != -1) {
        ++counted;
    }
    return counted < 8 ? whole : whole.left(characters.position());
}

QString stateText(const json::Value& client, double now) {
    const QString state = textField(client, "state").value_or(QStringLiteral("unknown"));
    if (state != QStringLiteral("pending")) {
        return state;
    }
    // A missing or non-numeric `expires` reads as 0, so such a pending row shows expired once
    // `now` is 1 or more.
    double expires = 0;
    if (const auto found = client.find("expires"); found != client.end() && found->is_number()) {
        expires = found->get<double>();
    }
    // Whole seconds: a download that expires in the current second still
    // counts as pending.
    return expires < std::floor(now) ? QStringLiteral("expired") : state;
}

// A missing or non-string state yields none, which differs from "revoked", so such a row is
// revocable.
bool revocable(const json::Value& client) {
    return textField(client, "state") != QStringLiteral("revoked");
}

} // namespace row
} // namespace quendra::server
