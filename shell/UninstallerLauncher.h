#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quendra::shell {

// Starts the uninstaller for this app. The uninstaller must be able to move
// the app that started it to the Trash, so it never runs from inside it: the
// "Uninstall Quendra.app" of the app's resources is copied into a new
// private folder "$TMPDIR/Quendra-Uninstall-<UUID>" and the copy is opened
// there with the arguments that name the component, its app and, for the
// server, its data folder. Main thread only.
class UninstallerLauncher : public QObject {
    Q_OBJECT

public:
    // Shows a failure to the user; the default is a modal alert.
    using Alert = std::function<void(const QString& description)>;

    // `bundle`: the running app's own bundle (none outside a bundle, which
    // then carries no uninstaller).
    explicit UninstallerLauncher(std::optional<std::filesystem::path> bundle,
                                 Alert alert = showAlert, QObject* parent = nullptr);

    // Copies and opens the uninstaller for `component` ("client" or
    // "server"); `data` is the server's data folder. Returns once the copy
    // has been asked to start; what becomes of it arrives later. Never fails
    // outward: every failure is shown through the alert, except a launch
    // that started another uninstaller or none at all, whose folder is
    // removed in silence.
    void open(const QString& component, const std::optional<QString>& data);

    // The uninstaller's launch arguments, in order.
    static std::vector<std::string> arguments(const QString& component,
                                              const std::filesystem::path& bundle,
                                              const std::optional<QString>& data);

    // "Could not open the uninstaller" with the description, one button.
    static void showAlert(const QString& description);

    static constexpr const char* uninstallerName = "Uninstall Quendra.app";
    static constexpr const char* missingUninstaller =
        "Use the standalone Uninstall Quendra app included in the latest download.";

Q_SIGNALS:
    // What became of a launch has been dealt with: the folder kept for the
    // started uninstaller, or removed (and any alert shown).
    void launchSettled();

private:
    std::optional<std::filesystem::path> bundle_;
    Alert alert_;
};

} // namespace quendra::shell
