/*
 * Drives a replacement client-access program in server tests through files in the fake bundle's
 * data folder. The constructor copies the ACCESS_STAND_IN program over the bundle's interpreter.
 * reply stores the canned answers by command in access-replies.json, and calls and commands read
 * back the invocations logged one JSON object per line in access-calls.jsonl.
 */
#include "AccessTestSupport.h"

#include "ServerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <stdexcept>

namespace quendra::server::test {

AccessStandIn::AccessStandIn(FakeBundle& bundle) : data_(bundle.data()) {
    QDir().mkpath(data_);
    bundle.removeInterpreter();
    if (!QFile::copy(QStringLiteral(ACCESS_STAND_IN), bundle.interpreter()) ||
        !QFile::setPermissions(bundle.interpreter(),
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw std::runtime_error("cannot install the client-access stand-in");
    }
}

void AccessStandIn::reply(const QString& command, const QJsonObject& answer) {
    // The whole map is rewritten on each call, so replies accumulate, and a later reply for the
    // same command replaces the earlier one.
    replies_.insert(command, answer);
    QFile file(data_ + QStringLiteral("/access-replies.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write the replies");
    }
    file.write(QJsonDocument(replies_).toJson());
}

QList<QJsonObject> AccessStandIn::calls() const {
    QFile file(data_ + QStringLiteral("/access-calls.jsonl"));
    QList<QJsonObject> calls;
    // A log that does not exist yet means no calls, not an error.
    if (!file.open(QIODevice::ReadOnly)) {
        return calls;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            calls.append(QJsonDocument::fromJson(line).object());
        }
    }
    return calls;
}

QStringList AccessStandIn::commands() const {
    QStringList words;
    for (const QJsonObject& call : calls()) {
        // The third argument of each logged call is taken as its command word.
        words.append(call.value(u"arguments").toArray().at(2).toString());
    }
    return words;
}

// Creates an empty file in the data folder, or empties one that exists.
void AccessStandIn::touch(const QString& name) const {
    QFile file(data_ + u'/' + name);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot create " + name.toStdString());
    }
}

// Wraps the client list as compact JSON text under the stdout key.
QJsonObject listReply(const QJsonArray& clients) {
    return {{QStringLiteral("stdout"),
             QString::fromUtf8(QJsonDocument(clients).toJson(QJsonDocument::Compact))}};
}

} // namespace quendra::server::test
