/*
 * Keeps the model's main-thread state: the first-launch sequence, importing connection files,
 * reacting to selection changes, and the change-emitting setters. `start` installs the bridge,
 * restores the saved selection (or the first profile), imports a connection file found beside the
 * bundle, and hides the app when the selection is already enrolled. `load` is shared by `start`
 * and `importFile`, and ends in `selectionChanged`. `gateway_` and `activeProfile_` are shared
 * with `openWorkspace`, which reuses a gateway only while `activeProfile_` equals `selected_`.
 * Every setter compares before assigning, so each signal fires only on a real change.
 */
#include "client/model/ClientModel.h"

#include "client/model/SelectedProfile.h"

#include <QFile>
#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace quendra::client {
namespace {

// `encodeName` gives the bytes of the file name in the system's local file-name encoding, which is
// what `std::filesystem` passes to the OS.
std::filesystem::path localPath(const QString& file) {
    return std::filesystem::path(QFile::encodeName(file).toStdString());
}

QString errorText(const std::exception& error) {
    return QString::fromStdString(error.what());
}

} // namespace

ClientModel::ClientModel(std::unique_ptr<ClientPlatform> platform, ClientStore store,
                         ClientWork work, QObject* parent)
    : QObject(parent),
      message_(QStringLiteral("Import the connection file included in your server download.")),
      platform_(std::move(platform)), store_(std::move(store)), work_(std::move(work)),
      relay_(std::make_shared<MainThreadRelay>(this)) {}

ClientModel::~ClientModel() {
    relay_->detach();
    if (gateway_) {
        gateway_->stop();
    }
}

std::optional<ConnectionProfile> ClientModel::profile() const {
    const std::string id = selected_.toStdString();
    // A linear search by id that returns a copy, so the caller keeps it even if `profiles_` is
    // replaced later.
    const auto found = std::find_if(profiles_.begin(), profiles_.end(),
                                    [&](const ConnectionProfile& entry) { return entry.id == id; });
    if (found == profiles_.end()) {
        return std::nullopt;
    }
    return *found;
}

std::shared_ptr<WorkspaceGateway> ClientModel::stopWorkspace() {
    activeProfile_.reset();
    // Leaves `gateway_` null, so neither the destructor nor `dropGateway` will stop it again;
    // stopping it is the caller's job.
    return std::exchange(gateway_, nullptr);
}

void ClientModel::start() {
    if (started_) {
        return;
    }
    started_ = true;

    try {
        store_.installBridge(platform_->resourcesFolder() / "QuendraBridge");
    } catch (const std::exception& error) {
        // Without the bridge no agent entry would start; nothing else is
        // handled in this run.
        setError(errorText(error));
        return;
    }

    reloadProfiles();
    const std::string saved = readSelectedProfile(store_);
    // A saved id that is no longer stored (or is empty) falls back to the first profile, or to an
    // empty selection when there are none.
    const bool savedExists = std::any_of(profiles_.begin(), profiles_.end(),
                                         [&](const ConnectionProfile& p) { return p.id == saved; });
    if (savedExists) {
        setSelected(QString::fromStdString(saved));
    } else {
        setSelected(profiles_.empty() ? QString() : QString::fromStdString(profiles_.front().id));
    }

    const std::filesystem::path beside = platform_->bundleFolder() / "Connection.quendraclient";
    // The error_code overload makes an unreadable folder count as "no file" instead of throwing.
    std::error_code ignored;
    if (std::filesystem::exists(beside, ignored)) {
        // A file beside the bundle is imported on every launch and overrides the restored
        // selection.
        load(QFile::decodeName(beside.c_str()));
    }

    if (const auto current = profile(); current && current->isEnrolled()) {
        platform_->hideApplication();
    }
}

void ClientModel::load(const QString& file) {
    // Ignored silently while connect or agent set-up runs.
    if (busy_) {
        return;
    }
    ConnectionProfile imported;
    try {
        imported = store_.importProfile(localPath(file));
    } catch (const std::exception& error) {
        setError(errorText(error));
        return;
    }
    reloadProfiles();
    setSelected(QString::fromStdString(imported.id));
    // `setSelected` emits only `selectedChanged`, so this is called directly; it also runs when
    // the same id is re-imported, which resets verification.
    selectionChanged();
    setMessage(
        QStringLiteral("Ready to connect to %1.").arg(QString::fromStdString(imported.endpoint())));
    // Cleared only on success; a failed import keeps the previous status line.
    setError(std::nullopt);
}

void ClientModel::importFile() {
    if (const std::optional<QString> file = platform_->chooseConnectionFile()) {
        load(*file);
    }
}

void ClientModel::selectionChanged() {
    setVerified(false);
    try {
        writeSelectedProfile(store_, selected_.toStdString());
    } catch (const std::exception&) {
        // Only the next launch's first choice depends on it.
    }
    // Only the gateway's own connection keeps it: selecting B while A's gateway runs drops it, and
    // going back to A later starts a new one.
    if (activeProfile_ && *activeProfile_ == selected_) {
        return;
    }
    dropGateway();
}

void ClientModel::dropGateway() {
    if (gateway_) {
        // `stop` returns at once; the reset below only drops the model's reference.
        gateway_->stop();
    }
    gateway_.reset();
    activeProfile_.reset();
}

void ClientModel::bringSetupForward() const {
    if (showSetup_) {
        showSetup_();
    }
}

void ClientModel::reloadProfiles() {
    setProfiles(store_.profiles());
}

void ClientModel::setProfiles(ProfileList profiles) {
    if (profiles_ != profiles) {
        profiles_ = std::move(profiles);
        Q_EMIT profilesChanged(profiles_);
    }
}

void ClientModel::setSelected(const QString& selected) {
    if (selected_ != selected) {
        selected_ = selected;
        Q_EMIT selectedChanged(selected_);
    }
}

void ClientModel::setAgent(Agent agent) {
    if (agent_ != agent) {
        agent_ = agent;
        Q_EMIT agentChanged(agent_);
    }
}

void ClientModel::setBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        Q_EMIT busyChanged(busy_);
    }
}

void ClientModel::setMessage(const QString& message) {
    if (message_ != message) {
        message_ = message;
        Q_EMIT messageChanged(message_);
    }
}

void ClientModel::setError(const std::optional<QString>& error) {
    if (error_ != error) {
        error_ = error;
        Q_EMIT errorChanged(error_);
    }
}

void ClientModel::setVerified(bool verified) {
    if (verified_ != verified) {
        verified_ = verified;
        Q_EMIT verifiedChanged(verified_);
    }
}

} // namespace quendra::client
