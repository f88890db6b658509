/*
 * Copies the uninstaller bundle out of the app's resources into a fresh private temporary folder
 * and opens that copy, so the uninstaller runs apart from the app it removes. open checks for the
 * bundle, makes the folder, copies, then passes the copy and the list from arguments to
 * openApplication. The launch callback keeps the folder only when the started bundle is the copy,
 * and otherwise removes it. Failures before the launch return early through alert_ without
 * emitting launchSettled.
 */
#include "shell/UninstallerLauncher.h"

#include "core/Bundle.h"
#include "core/Paths.h"
#include "core/PrivateFiles.h"
#include "core/Uuid.h"
#include "shell/ApplicationOpener.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra::shell {
namespace {

// The system's words for a failed file operation: what failed, and on which
// path.
QString describe(const fs::filesystem_error& error) {
    // For a two-path operation such as the copy, path2 is the second path given; otherwise path1
    // is the only path.
    const fs::path& path = error.path2().empty() ? error.path1() : error.path2();
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(error.code().message().c_str()),
                                         QFile::decodeName(path.c_str()));
}

void removeFolder(const fs::path& folder) {
    // Errors are ignored: removal is best effort, and it also runs inside the launch callback,
    // which must not throw.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

bool sameBundle(const fs::path& launched, const fs::path& copy) {
    std::error_code ignored;
    // weakly_canonical resolves the copy's path so it can match the launched bundle's path; on
    // error it yields an empty path, so the match fails and the folder is removed.
    return launched == fs::weakly_canonical(copy, ignored);
}

} // namespace

UninstallerLauncher::UninstallerLauncher(std::optional<fs::path> bundle, Alert alert,
                                         QObject* parent)
    : QObject(parent), bundle_(std::move(bundle)), alert_(std::move(alert)) {}

std::vector<std::string> UninstallerLauncher::arguments(const QString& component,
                                                        const fs::path& bundle,
                                                        const std::optional<QString>& data) {
    // For example, "server", "/A.app" and data "/d" give --component server --server-app /A.app
    // --server-data /d.
    std::vector<std::string> list = {"--component", component.toStdString(),
                                     "--" + component.toStdString() + "-app", bundle.string()};
    // Data is passed only for the server; for any other component it is dropped.
    if (component == QLatin1String("server") && data) {
        list.emplace_back("--server-data");
        list.push_back(QFile::encodeName(*data).toStdString());
    }
    return list;
}

void UninstallerLauncher::open(const QString& component, const std::optional<QString>& data) {
    std::error_code error;
    // A failed existence check counts as a missing uninstaller.
    if (!bundle_ || !fs::exists(bundle::resources(*bundle_) / uninstallerName, error)) {
        alert_(QString::fromUtf8(missingUninstaller));
        return;
    }
    const fs::path source = bundle::resources(*bundle_) / uninstallerName;
    // A new UUID per launch keeps each launch in its own folder.
    const fs::path folder = temporaryDirectory() / ("Quendra-Uninstall-" + newUuid());
    try {
        privateDirectory(folder);
    } catch (const fs::filesystem_error& failure) {
        alert_(describe(failure));
        return;
    }
    // Modes and symbolic links are kept. A partial copy is of no use to
    // anything and would only lie about in the temporary folder.
    const fs::path copy = folder / uninstallerName;
    try {
        fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (const fs::filesystem_error& failure) {
        removeFolder(folder);
        alert_(describe(failure));
        return;
    }
    openApplication(copy, arguments(component, *bundle_, data), this,
                    [this, folder, copy](const LaunchResult& result) {
                        // The folder stays only for a launch with no error whose reported bundle
                        // resolves to this copy.
                        if (!result.error && result.bundle && sameBundle(*result.bundle, copy)) {
                            // The folder is the uninstaller's now; it removes
                            // it when it quits.
                            Q_EMIT launchSettled();
                            return;
                        }
                        removeFolder(folder);
                        if (result.error) {
                            alert_(*result.error);
                        }
                        Q_EMIT launchSettled();
                    });
}

void UninstallerLauncher::showAlert(const QString& description) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("Could not open the uninstaller"));
    box.setInformativeText(description);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

} // namespace quendra::shell
