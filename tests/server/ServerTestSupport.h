#pragma once

#include "server/ServerModel.h"
#include "server/ServerPlatform.h"
#include "tests/support/Waits.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// Stand-ins and folders for the tests of the server model.
namespace quendra::server::test {

// Gives the test process home, temporary and XDG folders of its own, so
// that nothing touches the real account.
class PrivateFolders {
public:
    PrivateFolders();
    [[nodiscard]] QString path(const QString& name) const { return root_.filePath(name); }
    [[nodiscard]] QString home() const { return path(QStringLiteral("home")); }

private:
    QTemporaryDir root_;
};

// What the model asked of the platform, and what the platform answers.
struct PlatformRecord {
    std::optional<QString> saveAnswer;
    QStringList proposedNames;
    QStringList copied;
    QStringList opened;
    ServerConnectionInfo connection{QStringLiteral("studio.local"), QStringLiteral("192.168.1.20")};
};

class FakePlatform final : public ServerPlatform {
public:
    explicit FakePlatform(std::shared_ptr<PlatformRecord> record) : record_(std::move(record)) {}
    std::optional<QString> chooseSaveFile(const QString& proposedName) override {
        record_->proposedNames.append(proposedName);
        return record_->saveAnswer;
    }
    void copyText(const QString& text) override { record_->copied.append(text); }
    void openFolder(const QString& path) override { record_->opened.append(path); }
    ServerConnectionInfo currentConnection() override { return record_->connection; }

private:
    std::shared_ptr<PlatformRecord> record_;
};

// An app bundle whose resources hold the scripted stand-in server
// (runtime/python/bin/python3 is Debian's Python, server.py the stand-in),
// and the data folder it works in. The tests write commands for the stand-in
// into <data>/commands.
class FakeBundle {
public:
    // `data` is where the model will look (the test sets QUENDRA_MAC_DATA
    // or leaves the default).
    FakeBundle(const QString& folder, const QString& data);
    ~FakeBundle();
    FakeBundle(const FakeBundle&) = delete;
    FakeBundle& operator=(const FakeBundle&) = delete;

    [[nodiscard]] const QString& resources() const { return resources_; }
    [[nodiscard]] const QString& data() const { return data_; }
    [[nodiscard]] QString interpreter() const;

    void removeInterpreter();
    void restoreInterpreter();

    // Appends commands for the running stand-in.
    void send(const QJsonArray& commands) const;

    // Waits (handling events) for a JSON record the stand-in writes into
    // the data folder; an empty object when none came in time.
    [[nodiscard]] QJsonObject waitForRecord(const QString& name,
                                            int milliseconds = quendra::test::conditionWait) const;
    [[nodiscard]] bool waitForFile(const QString& name,
                                   int milliseconds = quendra::test::conditionWait) const;

    // Kills (SIGKILL) every stand-in process still alive and reports
    // whether there was one: a test must never leave one behind.
    bool killLeftovers() const;

private:
    [[nodiscard]] bool isStandIn(qint64 pid) const;

    QString resources_;
    QString data_;
};

// The model with the fake platform and a bundle, made for one test.
struct ModelSession {
    ModelSession(const QString& folder, const QString& data);
    ~ModelSession();
    ModelSession(const ModelSession&) = delete;
    ModelSession& operator=(const ModelSession&) = delete;

    // Stops a process that still exists, waits for its end, and reports
    // whether every stand-in process has gone.
    bool finish();

    FakeBundle bundle;
    std::shared_ptr<PlatformRecord> platform = std::make_shared<PlatformRecord>();
    std::unique_ptr<ServerModel> model;
};

// One model session at a time for a test class, in folders of its own.
class Sessions {
public:
    // Call from initTestCase: makes the private folders.
    void begin() { folders_ = std::make_unique<PrivateFolders>(); }

    // A fresh bundle and model. Their data folder is `dataName` inside the
    // session's folder, named to the model by QUENDRA_MAC_DATA (spelled with
    // `suffix` added).
    ModelSession& open(const QString& dataName = QStringLiteral("data"),
                       const QString& suffix = {});
    [[nodiscard]] ModelSession& current() { return *session_; }
    [[nodiscard]] int count() const { return count_; }
    [[nodiscard]] const PrivateFolders& folders() const { return *folders_; }

    // Call from cleanup: ends the session and reports whether every
    // stand-in process had gone.
    bool close();

private:
    std::unique_ptr<PrivateFolders> folders_;
    std::unique_ptr<ModelSession> session_;
    int count_ = 0;
};

// Commands for the stand-in.
QJsonObject writeOut(const QString& text, int repeat = 1);
QJsonObject writeErr(const QString& text);
QJsonObject writeErrHex(const QString& hex);
QJsonObject pause(double seconds);
QJsonObject exitWith(int status);
QJsonObject endBySignal(int signal);
QJsonObject touch(const QString& name);
QJsonObject awaitFile(const QString& name);
QJsonObject onTerm(const QJsonArray& commands);

// One status line: {"message": ..., "services": {...}} and a newline.
QString statusLine(const QString& message, const ServiceStates& services = {});
// The seven services, all with one state text.
ServiceStates allServices(const QString& state);

// Name-to-text maps, for comparing environments.
QMap<QString, QString> asMap(const QJsonObject& object);
QMap<QString, QString> asMap(const QProcessEnvironment& environment);

// Whether a process with this id still runs (a zombie counts as gone).
bool processAlive(qint64 pid);

} // namespace quendra::server::test
