// The model's actions that reach the server or the agents: connect and
// verify, agent set-up, and opening the Workspace.
#include "client/model/ClientModel.h"
#include "core/ClientError.h"
#include "core/KeyStore.h"

#include <exception>
#include <string.h>

namespace quendra::client {
namespace {

// A copy of a secret that is wiped when it goes.
class Secret {
public:
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { ::explicit_bzero(text_.data(), text_.size()); }
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace

void ClientModel::connectNow() {
    const std::optional<ConnectionProfile> current = profile();
    if (!current || busy_) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    setVerified(false);
    setMessage(QStringLiteral("Verifying SSH and Quendra MCP…"));

    runInBackground<int>(
        relay_,
        [connect = work_.connect, profile = *current, store = store_] {
            return connect(profile, store);
        },
        [this](const Outcome<int>& outcome) { connectEnded(outcome); });
}

void ClientModel::connectEnded(const Outcome<int>& outcome) {
    if (outcome.value) {
        // The connection is stored as enrolled now.
        reloadProfiles();
        setVerified(true);
        setMessage(QStringLiteral("Connected securely. Quendra offers %1 MCP tools. Choose your "
                                  "agent below.")
                       .arg(*outcome.value));
    } else {
        setError(outcome.error);
        setMessage(QStringLiteral("Connection needs attention."));
    }
    setBusy(false);
}

void ClientModel::configureAgent() {
    const std::optional<ConnectionProfile> current = profile();
    if (!current || !verified_ || busy_) {
        return;
    }
    setBusy(true);
    setError(std::nullopt);
    const Agent chosen = agent_;

    runInBackground<std::string>(
        relay_,
        [configure = work_.configure, chosen, profile = *current, store = store_] {
            return configure(chosen, profile, store);
        },
        [this, chosen](const Outcome<std::string>& outcome) { configureEnded(chosen, outcome); });
}

void ClientModel::configureEnded(Agent agent, const Outcome<std::string>& outcome) {
    if (outcome.value) {
        const QString text = QString::fromStdString(*outcome.value);
        if (agent == Agent::other) {
            // The text is the snippet to paste; the status line says where
            // it went instead of showing it.
            platform_->copyText(text);
            setMessage(QStringLiteral(
                "MCP JSON copied. Paste it into your agent's MCP server settings. The connection "
                "helper runs automatically when the agent needs it."));
        } else {
            setMessage(text);
        }
    } else {
        setError(outcome.error);
    }
    setBusy(false);
}

void ClientModel::openWorkspace() {
    const std::optional<ConnectionProfile> current = profile();
    if (!current || !current->isEnrolled()) {
        setMessage(QStringLiteral(
            "Connect and verify your server first, then open Quendra from the menu bar."));
        bringSetupForward();
        return;
    }
    try {
        if (!gateway_ || activeProfile_ != selected_) {
            dropGateway();
            openGateway(*current);
        }
        if (!platform_->openInBrowser(QString::fromStdString(gateway_->openURL()))) {
            throw ClientError("Could not open the default web browser");
        }
        platform_->hideApplication();
    } catch (const std::exception& error) {
        // A gateway that started stays in use: the next attempt reuses it.
        setError(QString::fromStdString(error.what()));
        bringSetupForward();
    }
}

void ClientModel::openGateway(const ConnectionProfile& profile) {
    const std::string account = "identity." + profile.id;
    // May ask the user to unlock or allow. Writing the key back makes the
    // item trust this program and the installed bridge again.
    const Secret identity(KeyStore::get(account, true));
    KeyStore::put(identity.text(), account, store_.bridge());

    auto gateway = WorkspaceGateway::create(profile, identity.text(), work_.tunnel);
    gateway->start();
    gateway_ = std::move(gateway);
    activeProfile_ = QString::fromStdString(profile.id);
}

} // namespace quendra::client
