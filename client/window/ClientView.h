#pragma once

#include "client/model/ClientModel.h"
#include "client/window/ClientSymbols.h"

#include <QWidget>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace quendra::shell {
class Spinner;
} // namespace quendra::shell

namespace quendra::client {

class EmptyStatePanel;

// The content of the setup window: the header, the connection picker (or
// the empty-state panel), the actions, the agent picker, the status and
// error lines and the notes. It shows the model and calls its actions;
// nothing else.
class ClientView : public QWidget {
    Q_OBJECT

public:
    ClientView(ClientModel& model, ClientSymbols symbols, QWidget* parent = nullptr);

    static constexpr int margin = 28;
    static constexpr int spacing = 18;

Q_SIGNALS:
    // The footer's "Uninstall…" button.
    void uninstallRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeConnectionArea();
    QWidget* makeActionRow();
    QWidget* makeAgentRow();
    QWidget* makeFooter();
    QLabel* makeNote(const QString& text);

    // Model changes arrive one property at a time; the view applies them
    // together, once per turn of the event loop, so that a picker that
    // appears with its selection already made does not count that as a
    // change.
    void scheduleRefresh();
    void refresh();
    void fillConnectionPicker();
    void noteShownSelection();
    void applyStyle();

    ClientModel& model_;
    ClientSymbols symbols_;
    bool refreshQueued_ = false;
    // The selection the connection picker showed last; none while it is not
    // on screen.
    std::optional<QString> shownSelection_;

    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* tagline_ = nullptr;
    EmptyStatePanel* emptyPanel_ = nullptr;
    QWidget* connectionArea_ = nullptr;
    QLabel* connectionLabel_ = nullptr;
    QComboBox* connectionPicker_ = nullptr;
    QLabel* endpoint_ = nullptr;
    QLabel* pinned_ = nullptr;
    QPushButton* importButton_ = nullptr;
    shell::Spinner* spinner_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QFrame* divider_ = nullptr;
    QLabel* agentLabel_ = nullptr;
    QComboBox* agentPicker_ = nullptr;
    QPushButton* configureButton_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* settingsNote_ = nullptr;
    QLabel* networkNote_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* uninstallButton_ = nullptr;
};

} // namespace quendra::client
