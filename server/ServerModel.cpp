/*
 * Drives the server process's lifecycle and publishes its state. start() launches the interpreter
 * with the run arguments. Standard output is split into status records by output_ and applied, and
 * error output replaces error_. The refresh timer rereads the connection and status.json.
 * processEnded clears process_ and resets the flags, and quit() holds back terminationAllowed
 * until then. process_ together with the starting_, stopping_ and quitting_ flags decides which
 * updates take effect, and each setter emits its signal only on a real change.
 */
#include "server/ServerModel.h"

#include "core/ReadFile.h"
#include "server/ChildProcess.h"
#include "server/ErrorOutput.h"
#include "server/ServerCommands.h"
#include "server/ServerFolders.h"
#include "server/StatusRecord.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <filesystem>
#include <utility>

namespace quendra::server {
namespace {

// These are the state texts apply() compares against the service map; any other text counts as
// neither running nor failed.
const QString runningState = QStringLiteral("Running");
const QString failedState = QStringLiteral("Failed");

// Copies the decoded map into Qt strings; QMap keeps its keys sorted, as the std::map did.
ServiceStates toServiceStates(const std::map<std::string, std::string>& services) {
    ServiceStates states;
    for (const auto& [key, state] : services) {
        states.insert(QString::fromStdString(key), QString::fromStdString(state));
    }
    return states;
}

// The app's own environment with Python told to stay out of the user's site
// folder, to write no bytecode into the bundle and to flush every status line.
QProcessEnvironment serverEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONNOUSERSITE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    return environment;
}

} // namespace

ServerModel::ServerModel(const QString& resources, std::unique_ptr<ServerPlatform> platform,
                         QObject* parent)
    : QObject(parent), message_(QStringLiteral("Ready to start your local server")),
      platform_(std::move(platform)), resources_(plainPath(resources, QDir::currentPath())) {
    connection_ = platform_->currentConnection();
    // This may throw std::runtime_error when there is no home folder; the timer is not created yet
    // at that point.
    data_ = dataFolderFromEnvironment();
    monitor_ = new QTimer(this);
    monitor_->setInterval(refreshIntervalMilliseconds);
    connect(monitor_, &QTimer::timeout, this, &ServerModel::refresh);
    monitor_->start();
}

ServerModel::~ServerModel() {
    // The model disconnects first so no finished handler reaches it while it is being destroyed;
    // waitForFinished(-1) then waits without a time limit.
    if (process_ != nullptr) {
        process_->disconnect(this);
        process_->terminate();
        process_->waitForFinished(-1);
    }
    if (backupProcess_ != nullptr) {
        backupProcess_->disconnect(this);
        backupProcess_->waitForFinished(-1);
    }
}

QString ServerModel::runtime() const {
    return resources_ + QStringLiteral("/runtime");
}

QString ServerModel::payload() const {
    return resources_ + QStringLiteral("/payload");
}

const QStringList& ServerModel::serviceOrder() {
    static const QStringList order{QStringLiteral("postgres"),  QStringLiteral("qdrant"),
                                   QStringLiteral("neo4j"),     QStringLiteral("api"),
                                   QStringLiteral("dashboard"), QStringLiteral("worker"),
                                   QStringLiteral("watcher")};
    return order;
}

const QMap<QString, QString>& ServerModel::labels() {
    static const QMap<QString, QString> names{
        {QStringLiteral("postgres"), QStringLiteral("PostgreSQL")},
        {QStringLiteral("qdrant"), QStringLiteral("Qdrant")},
        {QStringLiteral("neo4j"), QStringLiteral("Neo4j")},
        {QStringLiteral("api"), QStringLiteral("Quendra API")},
        {QStringLiteral("dashboard"), QStringLiteral("Workspace")},
        {QStringLiteral("worker"), QStringLiteral("Task worker")},
        {QStringLiteral("watcher"), QStringLiteral("Vault watcher")}};
    return names;
}

void ServerModel::start() {
    // A second start while a process exists (starting, running or stopping) does nothing.
    if (process_ != nullptr) {
        return;
    }
    setError(std::nullopt);
    stopping_ = false;
    starting_ = true;
    setBusy(true);
    setMessage(QStringLiteral("Starting your local server…"));
    // Partial line bytes from an earlier run are discarded so they do not merge with the new
    // process's first line.
    output_.clear();

    auto* process = new QProcess(this);
    process->setProgram(interpreterPath(resources_));
    process->setArguments(serverRunArguments(resources_, data_));
    process->setWorkingDirectory(payload());
    process->setProcessEnvironment(serverEnvironment());
    // Each lambda captures its process pointer, so the handlers can ignore a process that is no
    // longer process_.
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { takeOutput(process); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { takeErrorOutput(process); });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
                processEnded(process, exitCode, exitStatus);
            });

    // launchChild returns a reason only on failure. The process never started, so it is deleted
    // directly, and process_ stays null so start() can be tried again.
    if (const auto reason = launchChild(*process)) {
        delete process;
        starting_ = false;
        setError(reason);
        setBusy(false);
        setMessage(QStringLiteral("Unable to start"));
        return;
    }
    // process_ is set only after a successful launch, so active() is true from here until
    // processEnded.
    process_ = process;
}

void ServerModel::stop() {
    if (process_ == nullptr) {
        return;
    }
    requestStop();
}

void ServerModel::quit() {
    if (process_ == nullptr) {
        // Without a process the app may terminate at once; quitting_ is never set on this path.
        Q_EMIT terminationAllowed();
        return;
    }
    quitting_ = true;
    requestStop();
}

void ServerModel::requestStop() {
    stopping_ = true;
    starting_ = false;
    setBusy(true);
    setMessage(QStringLiteral("Stopping services and saving databases…"));
    // terminate() sends SIGTERM. stopping_ makes apply() ignore later records, so the stopping
    // message stays until the process ends.
    process_->terminate();
}

void ServerModel::refresh() {
    const ServerConnectionInfo current = platform_->currentConnection();
    // Uses the defaulted operator==, so a change in host or ipv4 alone is announced.
    if (current != connection_) {
        connection_ = current;
        Q_EMIT connectionChanged(connection_);
    }
    if (process_ == nullptr) {
        return;
    }
    // A missing or unreadable file, or JSON that will not decode, is skipped silently; the next
    // tick tries again.
    try {
        const std::string text =
            readFile(QFile::encodeName(data_ + QStringLiteral("/status.json")).toStdString());
        const json::Value status = json::parse(text);
        const StatusRecord record = readStatusRecord(status);
        // A file left by an earlier run, or written by a process this app did
        // not start, says nothing about ours.
        if (record.pid && *record.pid == process_->processId()) {
            apply(status);
        }
    } catch (const std::filesystem::filesystem_error&) {
    } catch (const json::DecodingError&) {
    }
}

void ServerModel::apply(const json::Value& status) {
    if (stopping_) {
        return;
    }
    const StatusRecord record = readStatusRecord(status);
    if (record.message) {
        setMessage(QString::fromStdString(*record.message));
    }
    if (record.services) {
        setServices(toServiceStates(*record.services));
    }
    // For example, six services "Running" and "watcher" absent gives allRunning false, because a
    // missing key reads as an empty string.
    bool allRunning = true;
    bool anyFailed = false;
    for (const QString& key : serviceOrder()) {
        const QString state = services_.value(key);
        allRunning = allRunning && state == runningState;
        anyFailed = anyFailed || state == failedState;
    }
    setRunning(allRunning);
    // A failed service ends the busy start only while starting_ is set; after that, a "Failed"
    // state only clears running.
    if (allRunning || (starting_ && anyFailed)) {
        endStart();
    }
}

void ServerModel::endStart() {
    starting_ = false;
    setBusy(false);
}

void ServerModel::takeOutput(QProcess* process) {
    if (process != process_) {
        return;
    }
    const QByteArray chunk = process->readAllStandardOutput();
    // append returns only complete lines, so a record split across chunks is applied once its
    // newline arrives.
    for (const json::Value& record : output_.append(
             std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())))) {
        apply(record);
    }
}

void ServerModel::takeErrorOutput(QProcess* process) {
    if (process != process_) {
        return;
    }
    // Each chunk replaces the error text; an invalid one or one of white
    // space alone is ignored.
    if (auto text = errorTextFromChunk(process->readAllStandardError())) {
        setError(std::move(text));
        if (starting_) {
            endStart();
        }
    }
}

void ServerModel::processEnded(QProcess* process, int exitCode, QProcess::ExitStatus exitStatus) {
    if (process != process_) {
        return;
    }
    // Output that arrived before the end is handled first; nothing is read
    // after it.
    takeOutput(process);
    takeErrorOutput(process);
    // The process is disconnected before deleteLater so no further signal from it reaches the
    // model.
    process->disconnect(this);
    process->deleteLater();
    // process_ is cleared before the setters emit, so handlers that read active() see the process
    // gone.
    process_ = nullptr;

    stopping_ = false;
    starting_ = false;
    setRunning(false);
    setBusy(false);
    // Every known service is shown as Stopped, and keys outside serviceOrder disappear because the
    // whole map is replaced.
    ServiceStates stopped;
    for (const QString& key : serviceOrder()) {
        stopped.insert(key, QStringLiteral("Stopped"));
    }
    setServices(stopped);
    if (exitedWithSuccess(exitCode, exitStatus)) {
        setMessage(QStringLiteral("Server stopped. Your memories are saved."));
    } else {
        setMessage(QStringLiteral("Could not keep the server running"));
        // An error text taken from the process's own output is kept; this generic hint appears
        // only when none was reported.
        if (!error_) {
            setError(
                QStringLiteral("Open the logs folder for details, then try Start Server again."));
        }
    }
    // std::exchange reads and clears quitting_ in one step, so terminationAllowed is emitted once
    // per quit.
    if (std::exchange(quitting_, false)) {
        Q_EMIT terminationAllowed();
    }
}

void ServerModel::setMessage(const QString& message) {
    // Each setter emits only on a real change, so repeated identical status records cause no
    // signals.
    if (message_ != message) {
        message_ = message;
        Q_EMIT messageChanged(message_);
    }
}

void ServerModel::setServices(const ServiceStates& services) {
    if (services_ != services) {
        services_ = services;
        Q_EMIT servicesChanged(services_);
    }
}

void ServerModel::setBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        Q_EMIT busyChanged(busy_);
    }
}

void ServerModel::setRunning(bool running) {
    if (running_ != running) {
        running_ = running;
        Q_EMIT runningChanged(running_);
    }
}

void ServerModel::setError(const std::optional<QString>& error) {
    if (error_ != error) {
        error_ = error;
        Q_EMIT errorChanged(error_);
    }
}

void ServerModel::setLastBackup(const std::optional<QString>& lastBackup) {
    if (lastBackup_ != lastBackup) {
        lastBackup_ = lastBackup;
        Q_EMIT lastBackupChanged(lastBackup_);
    }
}

} // namespace quendra::server
