#pragma once

#include "uninstaller/UninstallCore.h"
#include "uninstaller/UninstallTypes.h"
#include "uninstaller/model/UninstallPlatform.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(quendra::UninstallSelection)

namespace quendra {

// The one observable object of the uninstaller. Made once from the launch
// arguments (which component, its app, the server's data folder), it finds
// the installed apps and presets what is ticked; the window edits
// `selection` and calls `chooseApp` and `begin`. A run works on copies of
// the layout and the selection on a worker thread of its own; its step
// texts and its outcome come back to the main thread as queued calls.
//
// Properties change on the main thread only, each announced by its signal
// when its value really changes.
class UninstallModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(quendra::UninstallSelection selection READ selection WRITE setSelection NOTIFY
                   selectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QStringList details READ details NOTIFY detailsChanged)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // One uninstall, on the worker thread: the procedure for this layout
    // and selection, reporting its steps through `progress` and building
    // its result in `result`, which keeps what was done when it throws.
    using Run =
        std::function<void(const UninstallLayout& layout, const UninstallSelection& selection,
                           const UninstallCore::Progress& progress, UninstallResult& result)>;

    // `arguments`: the program's arguments as given, the program first.
    // Nothing here fails: an option that is missing or wrong leaves the
    // default in place.
    UninstallModel(const std::vector<std::string>& arguments,
                   std::unique_ptr<UninstallPlatform> platform, Run run = runEngine,
                   QObject* parent = nullptr);
    // Waits for a run that is still going (the app never quits during one,
    // so only a test or an abnormal end gets here).
    ~UninstallModel() override;

    UninstallModel(const UninstallModel&) = delete;
    UninstallModel& operator=(const UninstallModel&) = delete;

    [[nodiscard]] const UninstallSelection& selection() const { return selection_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] bool finished() const { return finished_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const QStringList& details() const { return details_; }
    [[nodiscard]] const QStringList& warnings() const { return warnings_; }
    [[nodiscard]] const std::optional<QString>& error() const { return error_; }
    // Fixed at construction.
    [[nodiscard]] const UninstallLayout& layout() const { return layout_; }

    // The real procedure with its default actions.
    static void runEngine(const UninstallLayout& layout, const UninstallSelection& selection,
                          const UninstallCore::Progress& progress, UninstallResult& result);

public Q_SLOTS:
    // The window's tick boxes and keep options write here.
    void setSelection(const quendra::UninstallSelection& selection);
    // Lets the user pick the app of `component` ("server" or "client") by
    // hand; one that fails the app check leaves its reason in `error`.
    void chooseApp(const QString& component);
    // Asks for confirmation and, when given, starts a run and returns.
    void begin();

Q_SIGNALS:
    void selectionChanged(const quendra::UninstallSelection& selection);
    void busyChanged(bool busy);
    void finishedChanged(bool finished);
    void messageChanged(const QString& message);
    void detailsChanged(const QStringList& details);
    void warningsChanged(const QStringList& warnings);
    void errorChanged(const std::optional<QString>& error);

private:
    // What the run did, and its failure when it did not finish.
    struct Outcome {
        UninstallResult result;
        std::optional<QString> error;
    };

    void stepReported(const QString& text);
    void apply(std::list<std::thread>::iterator worker, const Outcome& outcome);

    void setBusy(bool busy);
    void setFinished(bool finished);
    void setMessage(const QString& message);
    void setDetails(const QStringList& details);
    void setWarnings(const QStringList& warnings);
    void setError(const std::optional<QString>& error);

    // Published.
    UninstallSelection selection_;
    bool busy_ = false;
    bool finished_ = false;
    QString message_;
    QStringList details_;
    QStringList warnings_;
    std::optional<QString> error_;

    // Fixed at construction.
    UninstallLayout layout_;
    std::unique_ptr<UninstallPlatform> platform_;
    Run run_;

    // The worker of each run whose outcome has not been applied yet.
    std::list<std::thread> workers_;
};

} // namespace quendra
