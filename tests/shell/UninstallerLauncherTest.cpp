// The uninstaller launcher against real bundles from the build and against
// small stand-in bundles for the failures.
#include "shell/UninstallerLauncher.h"

#include "core/Bundle.h"
#include "core/Uuid.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waits.h"

#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::shell;
using namespace quendra::shell::test;

namespace {

// The identifier the uninstaller bundles run under; the bundles written by standIn declare it as
// well, so cleanup quits those too.
const std::string uninstallerIdentifier = "com.fernwick.quendra.uninstaller";
// The name of each copy folder in TMPDIR begins with this, followed by an upper-case canonical
// UUID.
constexpr const char* prefix = "Quendra-Uninstall-";

// A bundle of the test's whose resources hold `uninstaller` (none: no
// uninstaller at all).
fs::path appWith(const fs::path& folder,
                 const std::function<void(const fs::path& uninstaller)>& uninstaller) {
    // Lays out just the resources and programs folders of a bundle; a null uninstaller leaves the
    // resources without one.
    const fs::path app = folder / "Quendra Client.app";
    fs::create_directories(bundle::resources(app));
    fs::create_directories(bundle::programs(app));
    if (uninstaller) {
        uninstaller(bundle::resources(app) / UninstallerLauncher::uninstallerName);
    }
    return app;
}

// A stand-in uninstaller whose program is `script` with `mode`.
std::function<void(const fs::path&)> standIn(const std::string& script, fs::perms mode) {
    return [script, mode](const fs::path& app) {
        fs::create_directories(bundle::programs(app));
        // The Info.plist names "run" as the program and gives the uninstaller identifier, so
        // ourApps finds the started script.
        std::ofstream(app / "Contents/Info.plist")
            << "<plist><dict><key>CFBundleExecutable</key><string>run</string>"
               "<key>CFBundleIdentifier</key><string>com.fernwick.quendra.uninstaller</string>"
               "</dict></plist>";
        const fs::path program = bundle::programs(app) / "run";
        std::ofstream(program) << script;
        // Set after writing, so a mode without an execute bit makes the start fail with
        // "Permission denied".
        fs::permissions(program, mode);
    };
}

} // namespace

class UninstallerLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        // A fresh PrivateFolders per test keeps temporary() empty at the start and gives the apps
        // launched here this test's XDG_RUNTIME_DIR.
        folders_ = std::make_unique<PrivateFolders>();
        alerts_.clear();
    }

    void cleanup() {
        // Must come before the reset: once the old XDG_RUNTIME_DIR is back, ourApps would no
        // longer match the apps started here.
        QVERIFY(quitApps(uninstallerIdentifier));
        folders_.reset();
    }

    void argumentsFollowTheComponent_data() {
        QTest::addColumn<QString>("component");
        QTest::addColumn<std::optional<QString>>("data");
        QTest::addColumn<QStringList>("expected");
        const std::optional<QString> none;
        // Data is passed only for the server; for the client the value is dropped, as the second
        // row checks.
        const std::optional<QString> data = QStringLiteral("/srv/Quendra data");
        QTest::newRow("client") << "client" << none
                                << QStringList{"--component", "client", "--client-app", "/A/B.app"};
        QTest::newRow("client ignores data")
            << "client" << data << QStringList{"--component", "client", "--client-app", "/A/B.app"};
        QTest::newRow("server without data")
            << "server" << none << QStringList{"--component", "server", "--server-app", "/A/B.app"};
        QTest::newRow("server with data")
            << "server" << data << QStringList{"--component", "server",        "--server-app",
                                               "/A/B.app",    "--server-data", "/srv/Quendra data"};
    }

    void argumentsFollowTheComponent() {
        QFETCH(QString, component);
        QFETCH(std::optional<QString>, data);
        QFETCH(QStringList, expected);
        QStringList actual;
        // arguments gives std::string values, converted to compare with the rows.
        for (const auto& argument : UninstallerLauncher::arguments(component, "/A/B.app", data)) {
            actual.append(QString::fromStdString(argument));
        }
        QCOMPARE(actual, expected);
    }

    void opensTheRealCopyAndASecondCallLeavesNothing() {
        const fs::path client = QUENDRA_CLIENT_BUNDLE;
        UninstallerLauncher launcher(client, recorder());
        QSignalSpy settled(&launcher, &UninstallerLauncher::launchSettled);
        // The data given here must not reach a client launch, as the command line check below
        // shows.
        launcher.open(QStringLiteral("client"), QStringLiteral("/ignored"));
        QVERIFY(settled.wait(quendra::test::conditionWait));
        QVERIFY(alerts_.isEmpty());

        // Exactly one prefixed folder must have been made for the copy.
        const auto made = copyFolders();
        QCOMPARE(made.size(), 1U);
        const fs::path folder = made.front();
        // The folder name after the prefix is the UUID, expected canonical and upper case.
        const std::string uuid = folder.filename().string().substr(std::string(prefix).size());
        QVERIFY(isCanonicalUuid(uuid));
        QCOMPARE(uuid, asciiUpper(uuid));
        // The copy folder is private to the owner: mode 0700.
        QCOMPARE(fs::status(folder).permissions(), fs::perms::owner_all);
        // The copy keeps the program's mode.
        const fs::path copy = folder / UninstallerLauncher::uninstallerName;
        // Compared with the build's uninstaller, so executable bits lost in copying would show.
        QCOMPARE(
            fs::status(bundle::programs(copy) / "QuendraUninstaller").permissions(),
            fs::status(fs::path(QUENDRA_UNINSTALLER_BUNDLE) / "Contents/MacOS/QuendraUninstaller")
                .permissions());

        const auto apps = ourApps(uninstallerIdentifier);
        QCOMPARE(apps.size(), 1U);
        // The copy's path is compared after resolving symbolic links, the form in which the
        // running app's bundle is compared.
        QCOMPARE(apps.front().bundle, resolved(copy));
        QCOMPARE(commandLine(apps.front().process.pid()).mid(1),
                 QStringList({"--component", "client", "--client-app",
                              QString::fromStdString(client.string())}));

        // The running uninstaller is brought forward instead: the new folder
        // goes, without an alert.
        launcher.open(QStringLiteral("client"), std::nullopt);
        // A second open with one uninstaller running still settles, removes its new folder and
        // raises no alert, so the folders and the app count stay as before.
        QVERIFY(settled.wait(quendra::test::conditionWait));
        QVERIFY(alerts_.isEmpty());
        QCOMPARE(copyFolders(), made);
        QCOMPARE(ourApps(uninstallerIdentifier).size(), 1U);
    }

    void theServerPassesItsDataFolder() {
        // Server bundle with a data folder: both must appear in the uninstaller's arguments.
        UninstallerLauncher launcher(QUENDRA_SERVER_BUNDLE, recorder());
        QSignalSpy settled(&launcher, &UninstallerLauncher::launchSettled);
        launcher.open(QStringLiteral("server"), QStringLiteral("/srv/Quendra data"));
        QVERIFY(settled.wait(quendra::test::conditionWait));
        const auto apps = ourApps(uninstallerIdentifier);
        QCOMPARE(apps.size(), 1U);
        QCOMPARE(commandLine(apps.front().process.pid()).mid(1),
                 QStringList({"--component", "server", "--server-app", QUENDRA_SERVER_BUNDLE,
                              "--server-data", "/srv/Quendra data"}));
    }

    void aMissingUninstallerIsAnAlertAndMakesNothing() {
        UninstallerLauncher launcher(appWith(folders_->path("apps"), nullptr), recorder());
        // The alert is recorded during open itself, so no wait on launchSettled is needed.
        launcher.open(QStringLiteral("client"), std::nullopt);
        QCOMPARE(alerts_, QStringList({UninstallerLauncher::missingUninstaller}));
        QVERIFY(fs::is_empty(folders_->temporary()));

        // A launcher without any app bundle also raises the missing-uninstaller alert, the second
        // one recorded.
        UninstallerLauncher outside(std::nullopt, recorder());
        outside.open(QStringLiteral("client"), std::nullopt);
        QCOMPARE(alerts_.size(), 2);
    }

    void aFolderThatCannotBeMadeIsAnAlert() {
        // Root may write anywhere; a path under a regular file fails for all.
        const fs::path blocker = folders_->path("blocker");
        std::ofstream(blocker) << "";
        // Overrides the TMPDIR set by PrivateFolders; its destructor restores the saved value in
        // cleanup.
        qputenv("TMPDIR", QByteArray::fromStdString((blocker / "tmp").string()));
        UninstallerLauncher launcher(QUENDRA_CLIENT_BUNDLE, recorder());
        launcher.open(QStringLiteral("client"), std::nullopt);
        QCOMPARE(alerts_.size(), 1);
        // The alert carries the system's description of the error.
        QVERIFY2(alerts_.front().contains(QStringLiteral("Not a directory")),
                 qPrintable(alerts_.front()));
    }

    void aFailedCopyIsAnAlertAndLeavesNothing() {
        const fs::path app = appWith(folders_->path("apps"), [](const fs::path& uninstaller) {
            fs::create_directories(uninstaller / "Contents");
            ::mkfifo((uninstaller / "Contents/pipe").c_str(), 0600);
        });
        UninstallerLauncher launcher(app, recorder());
        launcher.open(QStringLiteral("client"), std::nullopt);
        QCOMPARE(alerts_.size(), 1);
        QVERIFY(fs::is_empty(folders_->temporary()));
    }

    // The script is not executable, so the launch reports a failure through launchSettled.
    void aProgramThatCannotStartIsAnAlertAndLeavesNothing() {
        const fs::path app =
            appWith(folders_->path("apps"),
                    standIn("#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write));
        UninstallerLauncher launcher(app, recorder());
        QSignalSpy settled(&launcher, &UninstallerLauncher::launchSettled);
        launcher.open(QStringLiteral("client"), std::nullopt);
        QVERIFY(settled.wait(quendra::test::conditionWait));
        QCOMPARE(alerts_.size(), 1);
        QVERIFY2(alerts_.front().contains(QStringLiteral("Permission denied")),
                 qPrintable(alerts_.front()));
        QVERIFY(fs::is_empty(folders_->temporary()));
    }

    // The script ends at once without error: no alert, and its copy folder is removed.
    void aProgramThatReportsNothingLeavesNothingInSilence() {
        const fs::path app =
            appWith(folders_->path("apps"), standIn("#!/bin/sh\nexit 0\n", fs::perms::owner_all));
        UninstallerLauncher launcher(app, recorder());
        QSignalSpy settled(&launcher, &UninstallerLauncher::launchSettled);
        launcher.open(QStringLiteral("client"), std::nullopt);
        QVERIFY(settled.wait(quendra::test::conditionWait));
        QVERIFY(alerts_.isEmpty());
        QVERIFY(fs::is_empty(folders_->temporary()));
    }

private:
    // Collects each alert text in alerts_, cleared in init for each test.
    UninstallerLauncher::Alert recorder() {
        return [this](const QString& description) {
            alerts_.append(description);
        };
    }

    // Looks only at the top level of the temporary folder for names with the copy prefix.
    std::vector<fs::path> copyFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folders_->temporary())) {
            if (entry.path().filename().string().starts_with(prefix)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    std::unique_ptr<PrivateFolders> folders_;
    QStringList alerts_;
};

QTEST_GUILESS_MAIN(UninstallerLauncherTest)
#include "UninstallerLauncherTest.moc"
