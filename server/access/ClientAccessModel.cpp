/*
 * Holds the client-access panel's state and runs the module's list, create and revoke commands
 * through runClientAccess, folding each result into properties that signal only on a real change.
 * download and revoke set busy and clear the error, and on success set a message and go on to
 * refreshThenIdle, so busy stays on until the follow-up list has ended too. execute counts the
 * commands under way so that deleteWhenDone can hold off deletion until the last callback has
 * returned. The destructor waits for any command still running instead of calling it back.
 */
#include "server/access/ClientAccessModel.h"

#include "core/Paths.h"
#include "server/ServerModel.h"

#include <QPointer>
#include <utility>

namespace quendra::server {
namespace {

const QString downloadName = QStringLiteral("Quendra-Client-Configured.zip");
const QString downloadTitle = QStringLiteral("Download your configured universal Mac client");
const QString downloaded = QStringLiteral(
    "Client downloaded. Transfer the ZIP privately to the client Mac, unzip, and open the app. "
    "Its one-time enrollment expires in 24 hours.");
const QString revoked =
    QStringLiteral("Access revoked. Active MCP connections close within a few seconds.");

// Null when the result holds the module's output, so callers can branch on failure first and then
// take the QByteArray alternative.
const ClientAccessError* failureOf(const ClientAccessResult& result) {
    return std::get_if<ClientAccessError>(&result);
}

} // namespace

// Members start in declaration order, and platform_ is declared before host_, so platform_ is
// already set when host_ is read from it.
ClientAccessModel::ClientAccessModel(std::unique_ptr<ClientAccessPlatform> platform,
                                     QObject* parent)
    : QObject(parent), platform_(std::move(platform)), host_(platform_->currentConnection().host) {}

ClientAccessModel::~ClientAccessModel() {
    // awaitClientAccess waits without calling back, so no callback runs against a model that is
    // half destroyed.
    awaitClientAccess(this);
}

void ClientAccessModel::execute(const ServerModel& server, const QStringList& command,
                                std::function<void(ClientAccessResult)> done) {
    // The count goes up before the run and down only after `done` returns. Example: deleteWhenDone
    // during a revoke makes running_ 1; revoke's `done` starts the list (2); the decrement leaves
    // 1, so nothing is deleted; the list's end brings it to 0 and deletes the model.
    ++running_;
    runClientAccess(this, ClientAccessCommand::forServer(server, command),
                    [this, done = std::move(done)](ClientAccessResult result) {
                        // A follow-up command that `done` starts keeps the
                        // count above zero.
                        done(std::move(result));
                        if (--running_ == 0 && deleteWhenDone_) {
                            // deleteLater waits for the event loop, so the model is not destroyed
                            // while this lambda, which captures `this`, is still running.
                            deleteLater();
                        }
                    });
}

void ClientAccessModel::deleteWhenDone() {
    // With no parent, the window that made the model cannot delete it along with itself while a
    // command runs; from now on the model ends its own life.
    setParent(nullptr);
    deleteWhenDone_ = true;
    if (running_ == 0) {
        deleteLater();
    }
}

void ClientAccessModel::refresh(const ServerModel& server, std::function<void()> done) {
    execute(server, {QStringLiteral("list")},
            [this, done = std::move(done)](const ClientAccessResult& result) {
                if (const auto* failure = failureOf(result)) {
                    setError(failure->description);
                } else {
                    // A parse error sets the error and leaves the previous rows in place.
                    auto rows = clientRowsFromListOutput(std::get<QByteArray>(result));
                    if (auto* parseError = std::get_if<QString>(&rows)) {
                        setError(*parseError);
                    } else {
                        setClients(std::get<ClientRows>(std::move(rows)));
                    }
                }
                // `done` defaults to empty, so a plain refresh calls nothing afterwards.
                if (done) {
                    done();
                }
            });
}

void ClientAccessModel::download(const ServerModel& server) {
    const std::optional<QString> file = platform_->chooseSaveFile(downloadName, downloadTitle);
    // A cancelled dialog and an empty path both count as no choice; busy and the error stay as
    // they were.
    if (!file || file->isEmpty()) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    const QStringList command{QStringLiteral("create"),
                              QStringLiteral("--host"),
                              host_,
                              QStringLiteral("--user"),
                              QString::fromStdString(loginName()),
                              QStringLiteral("--port"),
                              port_,
                              QStringLiteral("--label"),
                              label_,
                              QStringLiteral("--app-zip"),
                              server.resources() + QStringLiteral("/Quendra-Client-Universal.zip"),
                              QStringLiteral("--output"),
                              *file};
    execute(server, command,
            [this, server = QPointer<const ServerModel>(&server),
             path = *file](const ClientAccessResult& result) {
                if (const auto* failure = failureOf(result)) {
                    setError(failure->description);
                    // Failure ends the sequence here, since no list follows, so busy must be
                    // cleared now.
                    setBusy(false);
                    return;
                }
                setMessage(downloaded);
                platform_->showFileSelected(path);
                // Busy stays true until the follow-up list has ended.
                refreshThenIdle(server);
            });
}

void ClientAccessModel::revoke(const ServerModel& server, const QString& id) {
    setBusy(true);
    setError(std::nullopt);
    execute(
        server, {QStringLiteral("revoke"), QStringLiteral("--id"), id},
        [this, server = QPointer<const ServerModel>(&server)](const ClientAccessResult& result) {
            if (const auto* failure = failureOf(result)) {
                setError(failure->description);
                setBusy(false);
                return;
            }
            setMessage(revoked);
            refreshThenIdle(server);
        });
}

void ClientAccessModel::refreshThenIdle(const QPointer<const ServerModel>& server) {
    // The server model lives as long as the app; without it there is no
    // list to read.
    if (!server) {
        setBusy(false);
        return;
    }
    // The list's `done` clears busy whether the list succeeded or failed.
    refresh(*server, [this] { setBusy(false); });
}

void ClientAccessModel::setLabel(const QString& label) {
    if (label_ != label) {
        label_ = label;
        Q_EMIT labelChanged(label_);
    }
}

void ClientAccessModel::setHost(const QString& host) {
    if (host_ != host) {
        host_ = host;
        Q_EMIT hostChanged(host_);
    }
}

void ClientAccessModel::setPort(const QString& port) {
    if (port_ != port) {
        port_ = port;
        Q_EMIT portChanged(port_);
    }
}

// The rows are compared as JSON values, so a list reply equal to the last one emits no
// clientsChanged.
void ClientAccessModel::setClients(ClientRows clients) {
    if (clients_ != clients) {
        clients_ = std::move(clients);
        Q_EMIT clientsChanged();
    }
}

void ClientAccessModel::setBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        Q_EMIT busyChanged(busy_);
    }
}

void ClientAccessModel::setMessage(const QString& message) {
    if (message_ != message) {
        message_ = message;
        Q_EMIT messageChanged(message_);
    }
}

void ClientAccessModel::setError(const std::optional<QString>& error) {
    // An empty string and nullopt differ here, so clearing to nullopt signals even after an empty
    // error text.
    if (error_ != error) {
        error_ = error;
        Q_EMIT errorChanged(error_);
    }
}

} // namespace quendra::server
