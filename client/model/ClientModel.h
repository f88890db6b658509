#pragma once

#include "client/gateway/WorkspaceGateway.h"
#include "client/model/ClientPlatform.h"
#include "client/model/ClientWork.h"
#include "client/model/MainThreadRelay.h"
#include "core/Agent.h"
#include "core/ClientStore.h"
#include "core/ConnectionProfile.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quendra::client {

using ProfileList = std::vector<ConnectionProfile>;

// Everything the client's window, menus and status item show and do: the
// stored connections, the selected one, the chosen agent, the status and
// error lines, the busy and verified flags, and the actions behind the
// buttons. The connection core does the file, key store, SSH and agent work.
//
// Properties change on the main thread only, each with a change signal that
// fires only on a real change. Connecting and agent set-up run on worker
// threads with copies of the connection and the store; everything else,
// key store prompts and the gateway's start included, runs on the main
// thread.
class ClientModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(quendra::client::ProfileList profiles READ profiles NOTIFY profilesChanged)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(quendra::Agent agent READ agent WRITE setAgent NOTIFY agentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool verified READ verified NOTIFY verifiedChanged)

public:
    explicit ClientModel(std::unique_ptr<ClientPlatform> platform,
                         ClientStore store = ClientStore::standard(), ClientWork work = {},
                         QObject* parent = nullptr);
    // A gateway still held is stopped; background work still running
    // finishes on its own and reports to nobody.
    ~ClientModel() override;

    ClientModel(const ClientModel&) = delete;
    ClientModel& operator=(const ClientModel&) = delete;

    [[nodiscard]] const ProfileList& profiles() const { return profiles_; }
    [[nodiscard]] const QString& selected() const { return selected_; }
    [[nodiscard]] Agent agent() const { return agent_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const std::optional<QString>& error() const { return error_; }
    [[nodiscard]] bool verified() const { return verified_; }

    // The entry of `profiles` whose id is `selected`, if any.
    [[nodiscard]] std::optional<ConnectionProfile> profile() const;

    [[nodiscard]] const ClientStore& store() const { return store_; }

    // The window's pickers write these.
    void setSelected(const QString& selected);
    void setAgent(Agent agent);

    // What brings the setup window forward; the window sets it when it is
    // first shown.
    void setShowSetup(std::function<void()> showSetup) { showSetup_ = std::move(showSetup); }

    // Hands the gateway in use (or none) to the caller, who stops it, and
    // forgets it.
    std::shared_ptr<WorkspaceGateway> stopWorkspace();

public Q_SLOTS:
    // The first-launch sequence; does its work only once.
    void start();
    // Imports a connection file and selects it.
    void load(const QString& file);
    // Asks the user for a connection file, then loads it.
    void importFile();
    // Called whenever the selection changes: forgets the verification,
    // remembers the choice, and drops a gateway of another connection.
    void selectionChanged();
    // Connects to and verifies the selected connection in the background.
    void connectNow();
    // Sets the chosen agent up for the selected connection in the
    // background.
    void configureAgent();
    // Opens the selected connection's Workspace in the default browser.
    void openWorkspace();

Q_SIGNALS:
    void profilesChanged(const quendra::client::ProfileList& profiles);
    void selectedChanged(const QString& selected);
    void agentChanged(quendra::Agent agent);
    void busyChanged(bool busy);
    void messageChanged(const QString& message);
    void errorChanged(const std::optional<QString>& error);
    void verifiedChanged(bool verified);

private:
    void connectEnded(const Outcome<int>& outcome);
    void configureEnded(Agent agent, const Outcome<std::string>& outcome);
    void openGateway(const ConnectionProfile& profile);
    void dropGateway();
    void bringSetupForward() const;
    void reloadProfiles();

    void setProfiles(ProfileList profiles);
    void setBusy(bool busy);
    void setMessage(const QString& message);
    void setError(const std::optional<QString>& error);
    void setVerified(bool verified);

    // Published.
    ProfileList profiles_;
    QString selected_;
    Agent agent_ = Agent::codex;
    bool busy_ = false;
    QString message_;
    std::optional<QString> error_;
    bool verified_ = false;

    // Plain fields.
    std::unique_ptr<ClientPlatform> platform_;
    ClientStore store_;
    ClientWork work_;
    bool started_ = false;
    std::shared_ptr<WorkspaceGateway> gateway_;
    std::optional<QString> activeProfile_;
    std::function<void()> showSetup_;
    std::shared_ptr<MainThreadRelay> relay_;
};

} // namespace quendra::client
