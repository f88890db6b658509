/*
 * Implements the uninstaller's state object. Construction derives the layout from "--server-data",
 * finds each app and presets the ticks. begin confirms, marks the model busy and starts a worker
 * that runs the procedure on copies of the layout and selection. Step texts and the final Outcome
 * are posted back as queued calls on this object, so stepReported and apply run on its thread,
 * where apply joins and erases the worker and publishes the results. Each setter emits its signal
 * only when the value differs.
 */
#include "uninstaller/model/UninstallModel.h"

#include "uninstaller/Components.h"
#include "uninstaller/model/Confirmation.h"
#include "uninstaller/model/InstalledApp.h"
#include "uninstaller/model/LaunchOptions.h"

#include <QFile>
#include <QMetaObject>
#include <exception>
#include <utility>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// Starts from the standard layout and replaces only the server data folder, and only when the
// option is present.
UninstallLayout layoutFrom(const std::vector<std::string>& arguments) {
    UninstallLayout layout = UninstallLayout::standard();
    if (const auto data = launch::option(arguments, "--server-data")) {
        layout.serverData = launch::location(*data);
    }
    return layout;
}

QStringList texts(const std::vector<std::string>& lines) {
    QStringList result;
    for (const auto& line : lines) {
        result.append(QString::fromStdString(line));
    }
    return result;
}

// Field-by-field equality, local to this file, that lets setSelection skip signals for an
// unchanged selection.
bool operator==(const UninstallSelection& a, const UninstallSelection& b) {
    return a.server == b.server && a.client == b.client && a.keepServerData == b.keepServerData &&
           a.keepClientConnections == b.keepClientConnections && a.serverApp == b.serverApp &&
           a.clientApp == b.clientApp;
}

} // namespace

UninstallModel::UninstallModel(const std::vector<std::string>& arguments,
                               std::unique_ptr<UninstallPlatform> platform, Run run,
                               QObject* parent)
    : QObject(parent), message_(QStringLiteral("Choose the pieces to uninstall. Your data is kept "
                                               "unless you change the options below.")),
      layout_(layoutFrom(arguments)), platform_(std::move(platform)), run_(std::move(run)) {
    // Owned copies of the component names, used both for the app lookups and for comparing with
    // the "--component" value.
    const std::string server(components::server);
    const std::string client(components::client);
    selection_.serverApp = installedApp(server, arguments, layout_, *platform_);
    selection_.clientApp = installedApp(client, arguments, layout_, *platform_);
    if (const auto component = launch::option(arguments, "--component")) {
        // A word that names no component ticks nothing; the apps found stay.
        selection_.server = *component == server;
        selection_.client = *component == client;
    } else {
        // Without the option, a component is ticked when its app was found or its data already
        // exists, so nothing installed means nothing ticked.
        selection_.server =
            selection_.serverApp.has_value() || UninstallCore::exists(layout_.serverData);
        selection_.client =
            selection_.clientApp.has_value() || UninstallCore::exists(layout_.clientData());
    }
}

UninstallModel::~UninstallModel() {
    // Only runs whose outcome was never applied are still listed, because apply erases each worker
    // it handles.
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void UninstallModel::runEngine(const UninstallLayout& layout, const UninstallSelection& selection,
                               const UninstallCore::Progress& progress, UninstallResult& result) {
    // A fresh engine per run, built from the layout the worker copied.
    UninstallCore(layout).run(selection, progress, result);
}

void UninstallModel::setSelection(const UninstallSelection& selection) {
    // Skips the signal when the window writes back the selection it has just shown.
    if (!(selection_ == selection)) {
        selection_ = selection;
        Q_EMIT selectionChanged(selection_);
    }
}

void UninstallModel::chooseApp(const QString& component) {
    const auto chosen = platform_->chooseAppBundle();
    if (!chosen) {
        return;
    }
    // Any component text other than "server" is treated as the client.
    const bool server = component == QLatin1String(components::server.data());
    try {
        UninstallCore::validateApp(*chosen, components::identifier(component.toStdString()));
    } catch (const std::exception& failure) {
        setError(QString::fromStdString(failure.what()));
        return;
    }
    // Copy, edit, then one setSelection, so the change is announced once; choosing an app also
    // ticks its component.
    UninstallSelection selection = selection_;
    if (server) {
        selection.serverApp = *chosen;
        selection.server = true;
    } else {
        selection.clientApp = *chosen;
        selection.client = true;
    }
    setSelection(selection);
    // The error is cleared only after a successful choice; a cancelled dialog returns earlier and
    // leaves any earlier error.
    setError(std::nullopt);
}

void UninstallModel::begin() {
    // A declined confirmation changes nothing.
    if (!platform_->confirm(confirmationAlert(selection_))) {
        return;
    }
    // The message stays until the first step report replaces it.
    setBusy(true);
    setError(std::nullopt);
    setDetails({});
    setWarnings({});

    // The list slot is made first so that the thread can capture its own iterator; std::list
    // iterators stay valid while other workers are added or erased.
    const auto worker = workers_.emplace(workers_.end());
    // The thread may post its outcome at once; it is handled on this thread
    // once begin has returned, by then with the worker in place.
    *worker = std::thread([this, worker, layout = layout_, selection = selection_, run = run_] {
        // Called on the worker thread, it only posts; the message changes later, on the object's
        // thread.
        const UninstallCore::Progress progress = [this](const std::string& text) {
            QMetaObject::invokeMethod(
                this, [this, step = QString::fromStdString(text)] { stepReported(step); },
                Qt::QueuedConnection);
        };
        Outcome outcome;
        try {
            // The result is filled in place, so steps recorded before a throw are still in
            // outcome.result.
            run(layout, selection, progress, outcome.result);
        } catch (const std::exception& failure) {
            outcome.error = QString::fromStdString(failure.what());
        } catch (...) {
            outcome.error = QStringLiteral("The uninstall stopped for an unknown reason.");
        }
        // Posting the outcome is the thread's last act, which is why apply can join it at once.
        QMetaObject::invokeMethod(
            this, [this, worker, outcome = std::move(outcome)] { apply(worker, outcome); },
            Qt::QueuedConnection);
    });
}

void UninstallModel::stepReported(const QString& text) {
    // A report that arrives after the outcome would hide the closing
    // sentence.
    if (busy_) {
        setMessage(text);
    }
}

void UninstallModel::apply(std::list<std::thread>::iterator worker, const Outcome& outcome) {
    // The thread has nothing left to do but end.
    worker->join();
    // After the erase, workers_ holds only runs still pending, which is all the destructor waits
    // for.
    workers_.erase(worker);

    // A run that stopped part-way shows what it did and warned about, too:
    // a warning it gathered may be the only word of something left to do.
    setDetails(texts(outcome.result.steps));
    setWarnings(texts(outcome.result.warnings));
    // On success, the closing sentence depends on warnings_, which was just set from this outcome.
    if (!outcome.error) {
        setMessage(warnings_.isEmpty()
                       ? QStringLiteral("Uninstall complete.")
                       : QStringLiteral("Local uninstall complete. Review the notes below."));
        // Only a successful run sets finished; after a failure the window still offers Uninstall
        // for another try.
        setFinished(true);
    } else {
        setError(outcome.error);
        setMessage(QStringLiteral("Uninstall needs attention. Some earlier steps may already be "
                                  "complete; you can safely run it again."));
    }
    // Cleared last, so anything reacting to busyChanged already sees the final message, details,
    // warnings and error.
    setBusy(false);
}

void UninstallModel::setBusy(bool busy) {
    if (busy_ != busy) {
        busy_ = busy;
        Q_EMIT busyChanged(busy_);
    }
}

void UninstallModel::setFinished(bool finished) {
    if (finished_ != finished) {
        finished_ = finished;
        Q_EMIT finishedChanged(finished_);
    }
}

void UninstallModel::setMessage(const QString& message) {
    if (message_ != message) {
        message_ = message;
        Q_EMIT messageChanged(message_);
    }
}

void UninstallModel::setDetails(const QStringList& details) {
    if (details_ != details) {
        details_ = details;
        Q_EMIT detailsChanged(details_);
    }
}

void UninstallModel::setWarnings(const QStringList& warnings) {
    if (warnings_ != warnings) {
        warnings_ = warnings;
        Q_EMIT warningsChanged(warnings_);
    }
}

void UninstallModel::setError(const std::optional<QString>& error) {
    if (error_ != error) {
        error_ = error;
        Q_EMIT errorChanged(error_);
    }
}

} // namespace quendra
