#pragma once

#include "server/access/ClientAccessCommand.h"
#include "server/access/ClientAccessPlatform.h"
#include "server/access/ClientRows.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace quendra::server {

class ServerModel;

// What the client-access panel shows and edits: the values typed for a new
// client download, the clients the server side knows, and the outcome of
// the last command. The commands themselves are the server side's
// client-access module (list, create, revoke), run with the bundled
// interpreter; host, port and label reach it exactly as typed, since the
// module checks them.
//
// Everything happens on the main thread: the module runs as a child process
// whose output the event loop collects, and its results come back there.
class ClientAccessModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // The host starts as this machine's host name, read once now.
    explicit ClientAccessModel(std::unique_ptr<ClientAccessPlatform> platform,
                               QObject* parent = nullptr);
    // A command still running is waited for rather than killed: a create
    // cut short could leave a key line without its download.
    ~ClientAccessModel() override;

    ClientAccessModel(const ClientAccessModel&) = delete;
    ClientAccessModel& operator=(const ClientAccessModel&) = delete;

    [[nodiscard]] const QString& label() const { return label_; }
    [[nodiscard]] const QString& host() const { return host_; }
    [[nodiscard]] const QString& port() const { return port_; }
    // The rows of the last successful list, in reply order.
    [[nodiscard]] const ClientRows& clients() const { return clients_; }
    // A download or revoke is under way.
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const std::optional<QString>& error() const { return error_; }

    // Lets the model go once no command runs any more (at once when none
    // does): the window that made it may close while a command still
    // finishes, whose outcome must not be lost half way.
    void deleteWhenDone();

    void setLabel(const QString& label);
    void setHost(const QString& host);
    void setPort(const QString& port);

    // Runs the module with `command` (the command word, then its
    // arguments) for the server's data folder, and calls `done` with its
    // standard output or its failure once it has ended. No time limit.
    void execute(const ServerModel& server, const QStringList& command,
                 std::function<void(ClientAccessResult)> done);

    // Lists the clients anew: a reply replaces the rows, a failure sets the
    // error and keeps them. `done` follows either.
    void refresh(const ServerModel& server, std::function<void()> done = {});

    // Asks where to save a configured client download and, when a file is
    // chosen, has the module create it there, shows it in the file manager
    // and lists the clients again. Returns at once.
    void download(const ServerModel& server);

    // Withdraws the access of the client with this id, then lists the
    // clients again. Returns at once.
    void revoke(const ServerModel& server, const QString& id);

Q_SIGNALS:
    void labelChanged(const QString& label);
    void hostChanged(const QString& host);
    void portChanged(const QString& port);
    void clientsChanged();
    void busyChanged(bool busy);
    void messageChanged(const QString& message);
    void errorChanged(const std::optional<QString>& error);

private:
    // The list that follows a command that changed the clients; the model
    // is busy until it ends.
    void refreshThenIdle(const QPointer<const ServerModel>& server);

    void setClients(ClientRows clients);
    void setBusy(bool busy);
    void setMessage(const QString& message);
    void setError(const std::optional<QString>& error);

    std::unique_ptr<ClientAccessPlatform> platform_;
    QString label_ = QStringLiteral("My Mac");
    QString host_;
    QString port_ = QStringLiteral("22");
    ClientRows clients_;
    bool busy_ = false;
    QString message_;
    std::optional<QString> error_;

    int running_ = 0;
    bool deleteWhenDone_ = false;
};

} // namespace quendra::server
