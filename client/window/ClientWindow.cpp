#include "client/window/ClientWindow.h"

#include "client/window/ClientView.h"

#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <chrono>

namespace quendra::client {

ClientWindow::ClientWindow(ClientModel& model, ClientSymbols symbols, QWidget* parent)
    : QMainWindow(parent), model_(model), view_(new ClientView(model, std::move(symbols))) {
    setObjectName(QStringLiteral("client-setup"));
    setWindowTitle(QStringLiteral("Quendra Client"));

    // At the smallest size the content may be taller than the window; it
    // scrolls rather than being squeezed or cut.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setMinimumSize(minimumViewSize);
    scroller->setWidget(view_);
    // The area only scrolls; Tab goes to the controls in it, which it
    // scrolls into view.
    scroller->setFocusPolicy(Qt::NoFocus);
    setCentralWidget(scroller);

    connect(view_, &ClientView::uninstallRequested, this, &ClientWindow::uninstallRequested);
}

void ClientWindow::bringForward() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void ClientWindow::showEvent(QShowEvent* event) {
    if (!sized_) {
        // The default size is the content's; a menu bar the app attached
        // comes on top of it.
        sized_ = true;
        const int bar = menuWidget() != nullptr && !menuBar()->actions().isEmpty()
                            ? menuBar()->sizeHint().height()
                            : 0;
        resize(defaultSize.width(), defaultSize.height() + bar);
    }
    QMainWindow::showEvent(event);
    model_.setShowSetup([window = QPointer<ClientWindow>(this)] {
        if (window != nullptr) {
            window->bringForward();
        }
    });
    Q_EMIT shown();
    startModelAfterFirstFrame();
}

void ClientWindow::startModelAfterFirstFrame() {
    // The status item and the first-launch sequence (which copies the
    // bridge, megabytes synced to disk) are not needed for the window's
    // first frame: they follow once the window has been drawn, or a second
    // after it was shown if the desktop has not drawn it by then (a window
    // on another workspace). Always queued: the sequence may hide the app,
    // which must not happen while the window is still being shown.
    QWindow* handle = windowHandle();
    if (handle == nullptr || handle->isExposed()) {
        QTimer::singleShot(0, this, &ClientWindow::firstFrameDrawn);
        return;
    }
    if (startPending_) {
        return;
    }
    startPending_ = true;
    handle->installEventFilter(this);
    QTimer::singleShot(std::chrono::seconds(1), this, [this] {
        if (startPending_) {
            stopWaitingForFrame();
            firstFrameDrawn();
        }
    });
}

bool ClientWindow::eventFilter(QObject* watched, QEvent* event) {
    if (startPending_ && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        stopWaitingForFrame();
        // Queued behind this expose, whose handling draws the window.
        QTimer::singleShot(0, this, &ClientWindow::firstFrameDrawn);
    }
    return QMainWindow::eventFilter(watched, event);
}

void ClientWindow::stopWaitingForFrame() {
    startPending_ = false;
    if (QWindow* handle = windowHandle()) {
        handle->removeEventFilter(this);
    }
}

void ClientWindow::firstFrameDrawn() {
    Q_EMIT drawn();
    model_.start();
}

} // namespace quendra::client
