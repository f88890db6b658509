// The bundles the build assembles, the icon they carry, and a client
// download made from the packaged server app.
#include "core/Bundle.h"
#include "core/Paths.h"
#include "core/Process.h"
#include "shell/AppIcon.h"
#include "tests/shell/ShellTestSupport.h"

#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QTest>
#include <QtEndian>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::shell;
using namespace quendra::shell::test;

namespace {

// True only for a regular file with the owner execute bit; symlink_status makes a link fail even
// when its target is a program.
bool executable(const fs::path& file) {
    return fs::is_regular_file(fs::symlink_status(file)) &&
           (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The shared libraries a program names (readelf's NEEDED entries).
QStringList neededLibraries(const fs::path& program) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QString::fromStdString(program)});
    // A timeout of two minutes or a nonzero exit gives the one-item list "(readelf failed)"
    // instead of the library names.
    if (!readelf.waitForFinished(120000) || readelf.exitCode() != 0) {
        return {QStringLiteral("(readelf failed)")};
    }
    QStringList needed;
    for (const QByteArray& line : readelf.readAllStandardOutput().split('\n')) {
        if (const qsizetype at = line.indexOf("Shared library: ["); at >= 0) {
            // 17 is the length of the marker "Shared library: [", and chopped(1) drops the closing
            // bracket, leaving the bare library name.
            needed.append(QString::fromUtf8(line.mid(at + 17).chopped(1)));
        }
    }
    return needed;
}

int run(const fs::path& program, const std::vector<std::string>& arguments) {
    Process process = Process::spawn(program, arguments);
    // An empty result from waitFor, with no exit seen within 120 s, becomes -1, which no caller
    // expects.
    return process.waitFor(std::chrono::seconds(120)).value_or(-1);
}

} // namespace

// Qt test cases for the built bundles. init gives each case its own PrivateFolders, and cleanup
// requires that apps with the client identifier have quit before those folders are dropped.
class PackagingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { folders_ = std::make_unique<PrivateFolders>(); }
    void cleanup() {
        QVERIFY(quitApps("com.fernwick.quendra.client"));
        folders_.reset();
    }

    // One row per bundle: its path, bundle identifier, executable name and display name, which is
    // also the .app folder name.
    void eachBundleHasItsLayout_data() {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        QTest::newRow("server") << QUENDRA_SERVER_BUNDLE << "com.fernwick.quendra.server"
                                << "QuendraServer"
                                << "Quendra Server";
        QTest::newRow("client") << QUENDRA_CLIENT_BUNDLE << "com.fernwick.quendra.client"
                                << "QuendraClient"
                                << "Quendra Client";
        QTest::newRow("uninstaller")
            << QUENDRA_UNINSTALLER_BUNDLE << "com.fernwick.quendra.uninstaller"
            << "QuendraUninstaller"
            << "Uninstall Quendra";
    }

    void eachBundleHasItsLayout() {
        QFETCH(QString, bundle);
        QFETCH(QString, identifier);
        QFETCH(QString, program);
        QFETCH(QString, name);
        const fs::path app = bundle.toStdString();
        QCOMPARE(app.filename().string(), name.toStdString() + ".app");
        // Values are compared as optionals, so a missing Info key fails instead of matching an
        // empty string.
        QCOMPARE(bundle::identifier(app), std::optional(identifier.toStdString()));
        QCOMPARE(bundle::infoValue(app, "CFBundleExecutable"),
                 std::optional(program.toStdString()));
        QCOMPARE(bundle::infoValue(app, "CFBundleName"), std::optional(name.toStdString()));
        // The real program, not a wrapper or a link: /proc/<pid>/exe names it.
        QVERIFY(executable(bundle::programs(app) / program.toStdString()));
        QVERIFY(fs::is_regular_file(bundle::resources(app) / "Quendra.icns"));
    }

    void theAppsCarryTheirResources() {
        const fs::path client = bundle::resources(QUENDRA_CLIENT_BUNDLE);
        // The client carries the bridge program and a nested uninstaller app with its own
        // identifier.
        QVERIFY(executable(client / "QuendraBridge"));
        QCOMPARE(bundle::identifier(client / "Uninstall Quendra.app"),
                 std::optional<std::string>("com.fernwick.quendra.uninstaller"));

        // The Workspace window's program beside the app's; only it loads
        // Chromium, while the app starts without it.
        const fs::path programs = bundle::programs(QUENDRA_SERVER_BUNDLE);
        QVERIFY(executable(programs / "QuendraWorkspace"));
        const auto web = [](const fs::path& program) {
            return neededLibraries(program).filter(QStringLiteral("WebEngine"));
        };
        // The workspace program must link a library whose name contains WebEngine, and the server
        // program must link none.
        QVERIFY(!web(programs / "QuendraWorkspace").isEmpty());
        QCOMPARE(web(programs / "QuendraServer"), QStringList());

        const fs::path server = bundle::resources(QUENDRA_SERVER_BUNDLE);
        QVERIFY(fs::is_regular_file(server / "server.py"));
        QVERIFY(fs::is_regular_file(server / "payload/mcp_server.py"));
        // The bundled python3 is checked only as a symlink, because executable() would reject a
        // link.
        QVERIFY(fs::is_symlink(server / "runtime/python/bin/python3"));
        QVERIFY(executable(server / "runtime/postgres/bin/postgres"));
        // The client archive inside the server app is the one aDownloadGivesAClientThatStarts
        // packs into a download.
        QVERIFY(fs::is_regular_file(server / "Quendra-Client-Universal.zip"));
        QCOMPARE(bundle::identifier(server / "Uninstall Quendra.app"),
                 std::optional<std::string>("com.fernwick.quendra.uninstaller"));
    }

    void theIconReadsInEverySize() {
        const fs::path resources = bundle::resources(QUENDRA_CLIENT_BUNDLE);
        QImageReader reader(QString::fromStdString((resources / "Quendra.icns").string()));
        // The file holds ten images but only seven distinct sides, so some sides appear twice and
        // sizes is a set.
        QCOMPARE(reader.imageCount(), 10);
        std::set<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            sizes.insert(image.width());
        }
        QCOMPARE(sizes, (std::set<int>{16, 32, 64, 128, 256, 512, 1024}));
        // The window icon: one picture of each size a desktop shows, none
        // larger (every picture goes to the window system with each window).
        std::set<int> iconSides;
        for (const QSize& size : appIcon(resources).availableSizes()) {
            QCOMPARE(size.width(), size.height());
            iconSides.insert(size.width());
        }
        QCOMPARE(iconSides, (std::set<int>{16, 32, 64, 128, 256}));
        // The count of 5 together with the set of five sides means one picture per side, taken
        // from the same icon file.
        QCOMPARE(appIcon(resources).availableSizes().size(), 5);
    }

    // Builds a minimal icns file by hand: an 8-byte header of the icns tag and the big-endian
    // total length, then one ic09 entry whose length counts its own 8-byte header plus the PNG.
    void anIconWithOnlyLargePicturesIsStillTheIcon() {
        QImage picture(512, 512, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        const auto bigEndian = [](quint32 value) {
            const quint32 wire = qToBigEndian(value);
            return QByteArray(reinterpret_cast<const char*>(&wire), 4);
        };
        // For a PNG of n bytes, the entry is n + 8 bytes long and the whole file is n + 16.
        const QByteArray entry = "ic09" + bigEndian(quint32(8 + png.size())) + png;
        const QByteArray file = "icns" + bigEndian(quint32(8 + entry.size())) + entry;
        const fs::path resources = folders_->path("Resources");
        fs::create_directories(resources);
        std::ofstream(resources / "Quendra.icns", std::ios::binary)
            .write(file.constData(), file.size());
        // With no picture of 256 or smaller, appIcon still keeps the 512 picture instead of giving
        // no icon.
        QCOMPARE(appIcon(resources).availableSizes(), QList<QSize>{QSize(512, 512)});
    }

    void aMissingOrUnreadableIconIsNoIcon() {
        // Having no resources folder, and having a folder without the icon file, both give a null
        // icon.
        QVERIFY(appIcon(std::nullopt).isNull());
        const fs::path resources = folders_->path("Resources");
        fs::create_directories(resources);
        QVERIFY(appIcon(resources).isNull());
        // The header and entry lengths add up (21 for the file, 8 + 5 = 13 for the entry), but the
        // five payload bytes are no image; the explicit length keeps the embedded zero bytes.
        const std::string unreadable("icns\0\0\0\x15ic09\0\0\0\x0dxxxxx", 21);
        std::ofstream(resources / "Quendra.icns") << unreadable;
        QVERIFY(appIcon(resources).isNull());
    }

    // Makes a download the way the server app does, then checks that it unpacks into a client that
    // launches.
    void aDownloadGivesAClientThatStarts() {
        const fs::path resources = bundle::resources(QUENDRA_SERVER_BUNDLE);
        const fs::path hostKey = folders_->path("host_key");
        // -C "" gives the host key an empty comment.
        QCOMPARE(run("/usr/bin/ssh-keygen",
                     {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", hostKey.string()}),
                 0);
        // The variable gives the client-access module the new public host key; it is removed right
        // after the run, so later cases do not see it.
        qputenv("QUENDRA_SSH_HOST_KEY_FILE", QByteArray::fromStdString(hostKey.string() + ".pub"));
        const fs::path download = folders_->path("download.zip");
        const fs::path python = resources / "runtime/python/bin/python3";
        // The client-access module is run from the payload folder, as the
        // server app runs it.
        const fs::path previous = fs::current_path();
        fs::current_path(resources / "payload");
        const int created =
            run(python, {"-m", "app.services.client_access", "create", "--data",
                         folders_->path("data").string(), "--host", "127.0.0.1", "--user",
                         loginName(), "--port", "22", "--label", "Test", "--app-zip",
                         (resources / "Quendra-Client-Universal.zip").string(), "--output",
                         download.string()});
        // The directory is restored before created is compared, so a failed comparison cannot
        // leave the test process in the payload folder.
        fs::current_path(previous);
        qunsetenv("QUENDRA_SSH_HOST_KEY_FILE");
        QCOMPARE(created, 0);

        const fs::path unpacked = folders_->path("unpacked");
        QCOMPARE(run("/usr/bin/unzip", {"-q", download.string(), "-d", unpacked.string()}), 0);
        const fs::path client = unpacked / "Quendra Client.app";
        QVERIFY(fs::is_regular_file(unpacked / "Connection.quendraclient"));
        QVERIFY(executable(bundle::programs(client) / "QuendraClient"));
        QVERIFY(executable(bundle::resources(client) / "QuendraBridge"));
        QVERIFY(executable(bundle::resources(client) /
                           "Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller"));

        // launch must succeed and report the unpacked app; the app's path is resolved before the
        // comparison.
        const LaunchResult started = launch(client);
        QVERIFY(!started.error);
        QCOMPARE(started.bundle, std::optional(resolved(client)));
    }

private:
    std::unique_ptr<PrivateFolders> folders_;
};

QTEST_MAIN(PackagingTest)
#include "PackagingTest.moc"
