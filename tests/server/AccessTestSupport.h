#pragma once

#include "server/access/ClientAccessPlatform.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

// Stand-ins for the tests of client access.
namespace quendra::server::test {

class FakeBundle;

// What client access asked of the platform, and what the platform answers.
struct AccessPlatformRecord {
    std::optional<QString> saveAnswer;
    QList<QStringList> saveRequests; // proposed name, title
    QStringList shown;
    ServerConnectionInfo connection{QStringLiteral("studio.local"), QStringLiteral("192.168.1.20")};
};

class FakeAccessPlatform final : public ClientAccessPlatform {
public:
    explicit FakeAccessPlatform(std::shared_ptr<AccessPlatformRecord> record)
        : record_(std::move(record)) {}
    std::optional<QString> chooseSaveFile(const QString& proposedName,
                                          const QString& title) override {
        record_->saveRequests.append({proposedName, title});
        return record_->saveAnswer;
    }
    void showFileSelected(const QString& path) override { record_->shown.append(path); }
    ServerConnectionInfo currentConnection() override { return record_->connection; }

private:
    std::shared_ptr<AccessPlatformRecord> record_;
};

// The scripted stand-in for the interpreter that runs the client-access
// module (tests/server/fake/access_python3), put in place of a bundle's
// interpreter. It answers each command as the test says and records how it
// was started.
class AccessStandIn {
public:
    explicit AccessStandIn(FakeBundle& bundle);

    // How the stand-in answers `command` (see access_python3).
    void reply(const QString& command, const QJsonObject& answer);
    // The runs so far, oldest first.
    [[nodiscard]] QList<QJsonObject> calls() const;
    // The command words of the runs so far.
    [[nodiscard]] QStringList commands() const;
    // Creates a file in the data folder (what an "await" waits for).
    void touch(const QString& name) const;

private:
    QString data_;
    QJsonObject replies_;
};

// A `list` reply holding these objects.
QJsonObject listReply(const QJsonArray& clients);

} // namespace quendra::server::test
