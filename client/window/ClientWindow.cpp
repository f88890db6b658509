#include "client/window/ClientWindow.h"

#include "client/window/ClientView.h"

#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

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
    // Queued: the sequence may hide the app, which must not happen while
    // the window is still being shown.
    QTimer::singleShot(0, &model_, &ClientModel::start);
}

} // namespace quendra::client
