#pragma once

#include "server/access/ClientAccessPlatform.h"
#include "server/window/Symbols.h"

#include <QList>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quendra::shell {
class Spinner;
} // namespace quendra::shell

namespace quendra::server {

class ClientAccessModel;
class ServerModel;

// The clients window's content: the form for a new configured client
// download, the clients the server side knows with a Revoke button each,
// and the outcome of the last command. Every action goes to its own
// ClientAccessModel, made with the panel; whether the server runs comes
// from the app's ServerModel. The list is loaded each time the panel shows.
class ClientAccessPanel final : public QWidget {
    Q_OBJECT
public:
    ClientAccessPanel(ServerModel& server, std::unique_ptr<ClientAccessPlatform> platform,
                      const SymbolSource& symbols, QWidget* parent = nullptr);
    ~ClientAccessPanel() override;

    ClientAccessPanel(const ClientAccessPanel&) = delete;
    ClientAccessPanel& operator=(const ClientAccessPanel&) = delete;

    [[nodiscard]] ClientAccessModel& model() { return *model_; }

    // The window's title and default size.
    static QString windowTitleText() { return QStringLiteral("Quendra Clients"); }
    static QSize defaultSize() { return {740, 760}; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* form();
    QWidget* actionRow();
    QWidget* clientList();

    // Rebuilds the rows from the model's clients.
    void showRows();
    // Enables what the model's state allows.
    void showState();

    ServerModel& server_;
    ClientAccessModel* model_ = nullptr;

    QLineEdit* label_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* download_ = nullptr;
    shell::Spinner* busyIndicator_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    QList<QPushButton*> revokeButtons_;
    QList<bool> revocable_;
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace quendra::server
