#pragma once

#include "core/Json.h"
#include "server/ServerConnectionInfo.h"
#include "server/ServerPlatform.h"
#include "server/StatusLines.h"

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QTimer;

namespace quendra::server {

// Service key to the state text the server last reported for it.
using ServiceStates = QMap<QString, QString>;

// The one observable object of the server app. It owns the server process
// (`server.py run` under the bundled interpreter), follows its state from
// the status lines on its standard output and from status.json, shows the
// tail of its error output, stops it with SIGTERM and holds the app's
// termination until it has ended. It also runs backups, copies the MCP
// command line and opens the data and logs folders.
//
// Windows only read the properties and call the slots. Everything happens
// on the main thread: QProcess delivers its output and its end there, and
// the refresh timer fires there.
class ServerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(quendra::server::ServiceStates services READ services NOTIFY servicesChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> lastBackup READ lastBackup NOTIFY lastBackupChanged)
    Q_PROPERTY(
        quendra::server::ServerConnectionInfo connection READ connection NOTIFY connectionChanged)

public:
    // `resources` is the app bundle's resources folder (see
    // bundle::resources); the data folder follows
    // QUENDRA_MAC_DATA or the home folder as it stands now. Throws
    // std::runtime_error when there is no home folder.
    ServerModel(const QString& resources, std::unique_ptr<ServerPlatform> platform,
                QObject* parent = nullptr);
    // A model that goes while a process exists (the app itself ends only
    // after the process has) still stops it and waits for its end: killing
    // it could leave the databases half written.
    ~ServerModel() override;

    ServerModel(const ServerModel&) = delete;
    ServerModel& operator=(const ServerModel&) = delete;

    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const ServiceStates& services() const { return services_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] bool running() const { return running_; }
    [[nodiscard]] const std::optional<QString>& error() const { return error_; }
    [[nodiscard]] const std::optional<QString>& lastBackup() const { return lastBackup_; }
    [[nodiscard]] const ServerConnectionInfo& connection() const { return connection_; }

    [[nodiscard]] const QString& resources() const { return resources_; }
    [[nodiscard]] const QString& data() const { return data_; }
    [[nodiscard]] QString runtime() const;
    [[nodiscard]] QString payload() const;
    // Whether a server process exists (starting, running or stopping).
    [[nodiscard]] bool active() const { return process_ != nullptr; }

    // postgres, qdrant, neo4j, api, dashboard, worker, watcher.
    static const QStringList& serviceOrder();
    // Service key to the name the windows show.
    static const QMap<QString, QString>& labels();

    // The time between two refreshes.
    static constexpr int refreshIntervalMilliseconds = 2000;

public Q_SLOTS:
    // Starts the server process unless one exists.
    void start();
    // Asks the server process to end (SIGTERM, once); no time limit, no kill.
    void stop();
    // For a pending termination of the app: without a process,
    // terminationAllowed is emitted at once; otherwise the process is
    // stopped and terminationAllowed follows its end.
    void quit();
    // Rereads the connection (announced only on a change) and, while a
    // process exists, status.json (applied only when it carries that
    // process's id). The timer calls this every two seconds.
    void refresh();

    // Writes a backup archive to a file the user chooses, while no server
    // process exists.
    void backup();
    // Puts the command line that starts the MCP service on the clipboard.
    void copyMCP();
    // Creates the data folder if needed and opens it.
    void revealData();
    // Opens the logs folder (never created here).
    void revealLogs();

Q_SIGNALS:
    void messageChanged(const QString& message);
    void servicesChanged(const quendra::server::ServiceStates& services);
    void busyChanged(bool busy);
    void runningChanged(bool running);
    void errorChanged(const std::optional<QString>& error);
    void lastBackupChanged(const std::optional<QString>& lastBackup);
    void connectionChanged(const quendra::server::ServerConnectionInfo& connection);
    // The app may terminate now: the reply to the termination that quit()
    // held back.
    void terminationAllowed();

private:
    void apply(const json::Value& record);
    void takeOutput(QProcess* process);
    void takeErrorOutput(QProcess* process);
    void processEnded(QProcess* process, int exitCode, QProcess::ExitStatus exitStatus);
    void backupEnded(QProcess* process, const QString& destination, int exitCode,
                     QProcess::ExitStatus exitStatus);
    void requestStop();
    // The start is over: every service runs, or one failed or the process
    // reported an error on the way, and the user must be able to stop
    // what did come up.
    void endStart();

    void setMessage(const QString& message);
    void setServices(const ServiceStates& services);
    void setBusy(bool busy);
    void setRunning(bool running);
    void setError(const std::optional<QString>& error);
    void setLastBackup(const std::optional<QString>& lastBackup);

    // Published.
    QString message_;
    ServiceStates services_;
    bool busy_ = false;
    bool running_ = false;
    std::optional<QString> error_;
    std::optional<QString> lastBackup_;
    ServerConnectionInfo connection_;

    // Fixed at construction.
    std::unique_ptr<ServerPlatform> platform_;
    QString resources_;
    QString data_;

    // Private state. The processes are children of the model.
    QProcess* process_ = nullptr;
    QProcess* backupProcess_ = nullptr;
    bool stopping_ = false;
    // A start is under way: busy until every service runs or one fails.
    bool starting_ = false;
    bool quitting_ = false;
    StatusLineBuffer output_;
    QTimer* monitor_ = nullptr;
};

} // namespace quendra::server
