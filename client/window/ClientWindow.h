#pragma once

#include "client/model/ClientModel.h"
#include "client/window/ClientSymbols.h"

#include <QMainWindow>

namespace quendra::client {

class ClientView;

// The setup window "Quendra Client". Closing it only hides it: the app
// lives on in the menu bar, and the window comes back through the model's
// showSetup, the status item or a second launch.
class ClientWindow : public QMainWindow {
    Q_OBJECT

public:
    ClientWindow(ClientModel& model, ClientSymbols symbols, QWidget* parent = nullptr);

    static constexpr QSize defaultSize{700, 665};
    static constexpr QSize minimumViewSize{640, 565};

    [[nodiscard]] ClientView& view() const { return *view_; }

public Q_SLOTS:
    // Shows the window (again), raises it and gives it the focus.
    void bringForward();

Q_SIGNALS:
    // Every showing of the window, after the model knows how to bring it
    // forward and before the model's first-launch sequence runs: the app
    // hands the model to its menus here.
    void shown();
    // Once the window's first frame has been drawn (or a second after it
    // was shown, when the desktop has not drawn it), right before the
    // model's first-launch sequence: the app makes its status item here.
    void drawn();
    // The footer's "Uninstall…" button.
    void uninstallRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startModelAfterFirstFrame();
    void stopWaitingForFrame();
    void firstFrameDrawn();

    ClientModel& model_;
    ClientView* view_;
    bool sized_ = false;
    bool startPending_ = false;
};

} // namespace quendra::client
