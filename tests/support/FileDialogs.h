#pragma once

// Answering the file dialogs the desktop platform layers open: their exec
// blocks the caller, so the test acts from the event loop once the dialog
// is the active modal widget. Needs Qt Widgets.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <functional>

namespace quendra::test {

// Runs `act` on the next file dialog once it shows.
inline void whenFileDialogShows(std::function<void(QFileDialog&)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start(20);
}

// Types `file` into the name field, as a user does (on a live display the
// field has the focus, and selectFile leaves a focused field alone), and
// accepts once the dialog reads it back: the dialog lists its folder in the
// background and may refill the field when that arrives.
inline void acceptOnceSelected(QFileDialog& dialog, const QString& file) {
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(file);
    }
    if (dialog.selectedFiles().value(0) == file) {
        static_cast<QDialog&>(dialog).accept(); // QFileDialog hides it
        return;
    }
    QTimer::singleShot(20, &dialog, [&dialog, file] { acceptOnceSelected(dialog, file); });
}

} // namespace quendra::test
