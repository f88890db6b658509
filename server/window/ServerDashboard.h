#pragma once

#include "server/window/Symbols.h"

#include <QHash>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace quendra::shell {
class Spinner;
} // namespace quendra::shell

namespace quendra::server {

class ErrorArea;
class ServerModel;
class StatusDot;

// What the dashboard's buttons ask of the app beyond the model.
struct DashboardActions {
    std::function<void()> openWorkspace; // show the Workspace window
    std::function<void()> openClients;   // show the clients window
    std::function<void()> uninstall;     // start the uninstaller for the server
};

// The server window's content: the state of the server process and its
// seven services, and every server action. It only shows the one
// ServerModel and calls its operations.
class ServerDashboard final : public QWidget {
    Q_OBJECT
public:
    ServerDashboard(ServerModel& model, const SymbolSource& symbols, DashboardActions actions,
                    QWidget* parent = nullptr);

    // The window's title and default size.
    static QString windowTitleText() { return QStringLiteral("Quendra Server"); }
    static QSize defaultSize() { return {720, 720}; }

Q_SIGNALS:
    // The dashboard came on screen (the app hands its model and the way
    // back to the dashboard to the status item then).
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* header(const SymbolSource& symbols);
    QWidget* statusLine();
    QWidget* serviceGrid(const SymbolSource& symbols);
    QWidget* firstRow(const SymbolSource& symbols);
    QWidget* secondRow(const SymbolSource& symbols);
    QWidget* connectionBlock();
    QPushButton* symbolButton(const QString& text, const QString& symbol,
                              const SymbolSource& symbols);

    // Shows the model's state once the change the model announces is
    // complete.
    void scheduleShowState();
    void showState();
    // Back Up… needs config.json in the data folder, which the server side
    // writes on its own schedule: checked on every change, when the window
    // shows or becomes active, and every refresh interval while shown.
    void checkBackUp();

    ServerModel& model_;
    DashboardActions actions_;

    StatusDot* dot_ = nullptr;
    QLabel* message_ = nullptr;
    shell::Spinner* busyIndicator_ = nullptr;
    QHash<QString, QLabel*> serviceStates_;
    QPushButton* startStop_ = nullptr;
    QPushButton* openWorkspace_ = nullptr;
    ErrorArea* error_ = nullptr;
    QPushButton* backUp_ = nullptr;
    QPushButton* copyMCP_ = nullptr;
    QLabel* lastBackup_ = nullptr;
    QLabel* sshAddress_ = nullptr;
    QLabel* networkIp_ = nullptr;
    QTimer* backUpCheck_ = nullptr;
    bool showPending_ = false;
};

} // namespace quendra::server
