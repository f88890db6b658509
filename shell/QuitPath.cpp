#include "shell/QuitPath.h"

#include "shell/QuitSignals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

namespace quendra::shell {

QuitPath::QuitPath(QObject* parent) : QObject(parent) {
    // Qt's own rule would end the app without asking.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qGuiApp, &QGuiApplication::lastWindowClosed, this, &QuitPath::lastWindowClosed);
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &QuitPath::commitData,
            Qt::DirectConnection);
    if (const int fd = quitSignalDescriptor(); fd >= 0) {
        signals_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(signals_.get(), &QSocketNotifier::activated, this, &QuitPath::signalArrived);
        // A signal that came before the loop ran is still in the pipe.
        QTimer::singleShot(0, this, &QuitPath::signalArrived);
    }
}

void QuitPath::setShouldTerminate(std::function<QuitAnswer()> answer) {
    answer_ = std::move(answer);
}

void QuitPath::setQuitsAfterLastWindowClosed(bool quits) {
    quitsAfterLastWindowClosed_ = quits;
}

QuitAnswer QuitPath::ask() {
    return answer_ ? answer_() : QuitAnswer::now;
}

void QuitPath::requestQuit() {
    if (waiting_ || ending_) {
        return;
    }
    switch (ask()) {
    case QuitAnswer::now:
        terminate();
        break;
    case QuitAnswer::later:
        waiting_ = true;
        break;
    case QuitAnswer::cancel:
        break;
    }
}

void QuitPath::replyToQuit(bool terminateNow) {
    if (!waiting_) {
        return;
    }
    waiting_ = false;
    if (terminateNow) {
        terminate();
    }
}

void QuitPath::signalArrived() {
    if (takeQuitSignals()) {
        requestQuit();
    }
}

void QuitPath::lastWindowClosed() {
    if (quitsAfterLastWindowClosed_) {
        requestQuit();
    }
}

void QuitPath::commitData(QSessionManager& manager) {
    if (waiting_ || ending_) {
        return;
    }
    // Quitting from inside the session manager's request is not allowed;
    // the answer is applied once it has returned.
    switch (ask()) {
    case QuitAnswer::now:
        QTimer::singleShot(0, this, &QuitPath::terminate);
        break;
    case QuitAnswer::later:
        // The app needs time the log-out would not give it: start the quit
        // and hold the log-out back where the session lets us.
        waiting_ = true;
        if (manager.allowsInteraction()) {
            manager.cancel();
            manager.release();
        }
        break;
    case QuitAnswer::cancel:
        if (manager.allowsInteraction()) {
            manager.cancel();
            manager.release();
        }
        break;
    }
}

void QuitPath::terminate() {
    if (ending_) {
        return;
    }
    ending_ = true;
    Q_EMIT willTerminate();
    // exit(), not quit(): quit() first closes every window, and a window
    // that refuses to close would keep the app alive.
    QCoreApplication::exit(0);
}

} // namespace quendra::shell
