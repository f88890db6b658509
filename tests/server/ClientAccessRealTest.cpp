// The client-access model with the real client-access module from the
// packaged server resources: a download that unzip opens, its client in the
// list, a revoke; and values the module refuses, which change nothing.
#include "AccessTestSupport.h"
#include "RealResources.h"
#include "ServerTestSupport.h"
#include "server/ServerModel.h"
#include "server/access/ClientAccessModel.h"
#include "tests/support/Waits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// Every file under the data folder and the account's authorized_keys, with
// a digest of its content.
QMap<QString, QByteArray> snapshot(const QString& data) {
    // Maps each readable file's path to the SHA-256 digest of its content; a file that cannot be
    // opened gets no entry, so two snapshots are equal only when the same readable files exist
    // with the same bytes.
    QMap<QString, QByteArray> files;
    const auto add = [&files](const QString& path) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            files.insert(path,
                         QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
        }
    };
    // Hidden and System bring in dot files and special files, and Subdirectories walks the whole
    // tree below the data folder, so a change anywhere in it shows up.
    QDirIterator entries(data, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        add(entries.next());
    }
    // The authorized_keys file lies outside the data folder, so it is added on its own; a download
    // writes a line there, so a refused download must leave it as it was.
    add(QDir::homePath() + QStringLiteral("/.ssh/authorized_keys"));
    return files;
}

// Gives an empty string when the file cannot be opened, so a later contains() check fails instead
// of the read stopping the test.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class ClientAccessRealTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateFolders> folders_;
    // Folder of packaged resources built by makeRealResources under the private bundle folder; the
    // server model is made from it.
    QString resources_;
    // Private data folder, exported as QUENDRA_MAC_DATA and snapshotted by the refusal rows.
    QString data_;
    // Shared with the FakeAccessPlatform, so the test can set the save answer before a download
    // and read back which paths were shown.
    std::shared_ptr<AccessPlatformRecord> platform_;
    std::unique_ptr<ServerModel> server_;
    std::unique_ptr<ClientAccessModel> model_;

    // Waits up to conditionWait until the model is no longer busy; it returns false on timeout,
    // which each caller turns into a failure through QVERIFY.
    bool settle() {
        return QTest::qWaitFor([this] { return !model_->busy(); }, quendra::test::conditionWait);
    }

private Q_SLOTS:
    // The data folder is made and exported before either model exists; the studio.local host set
    // here serves the first test, and each refusal row then sets its own.
    void initTestCase() {
        folders_ = std::make_unique<PrivateFolders>();
        resources_ = makeRealResources(folders_->path(QStringLiteral("bundle")));
        data_ = folders_->path(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data_));
        // encodeName turns the path into the local 8-bit encoding that an environment variable
        // holds.
        qputenv("QUENDRA_MAC_DATA", QFile::encodeName(data_));
        server_ = std::make_unique<ServerModel>(
            resources_, std::make_unique<FakePlatform>(std::make_shared<PlatformRecord>()));
        platform_ = std::make_shared<AccessPlatformRecord>();
        model_ =
            std::make_unique<ClientAccessModel>(std::make_unique<FakeAccessPlatform>(platform_));
        model_->setHost(QStringLiteral("studio.local"));
    }

    // Both variables are cleared so that nothing run later in the same process inherits them.
    void cleanupTestCase() {
        model_.reset();
        server_.reset();
        qunsetenv("QUENDRA_MAC_DATA");
        qunsetenv("QUENDRA_SSH_HOST_KEY_FILE");
    }

    void createsListsAndRevokes() {
        // The fake save dialog answers with this path, so the download is written here.
        const QString output = folders_->path(QStringLiteral("Quendra-Client-Configured.zip"));
        platform_->saveAnswer = output;
        model_->setLabel(QStringLiteral("Ann's laptop"));
        model_->download(*server_);
        QVERIFY(settle());
        // When an error is present, its text becomes the failure message.
        QVERIFY2(!model_->error(), qPrintable(model_->error().value_or(QString())));
        QVERIFY(model_->message().startsWith(QStringLiteral("Client downloaded.")));
        // The finished download is shown exactly once, at the path the save dialog gave.
        QCOMPARE(platform_->shown, QStringList{output});

        QProcess unzip;
        // unzip -l lists the archive without extracting it; exit code 0 means the file opens as a
        // zip.
        unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-l"), output});
        QVERIFY(unzip.waitForFinished(quendra::test::conditionWait));
        QCOMPARE(unzip.exitCode(), 0);
        const QString listing = QString::fromUtf8(unzip.readAllStandardOutput());
        QVERIFY2(listing.contains(QStringLiteral("Connection.quendraclient")), qPrintable(listing));
        QVERIFY2(listing.contains(QStringLiteral("Quendra Client.app/")), qPrintable(listing));

        QCOMPARE(model_->clients().size(), std::size_t(1));
        const auto& created = model_->clients().front();
        const QString id = row::id(created);
        // 36 characters matches the text form of a UUID, 32 hex digits and four hyphens.
        QCOMPARE(id.size(), 36);
        QCOMPARE(row::label(created), QStringLiteral("Ann's laptop"));
        // A client that has not yet connected reads as pending.
        QCOMPARE(row::stateText(created, QDateTime::currentSecsSinceEpoch()),
                 QStringLiteral("pending"));
        const QString keys = QDir::homePath() + QStringLiteral("/.ssh/authorized_keys");
        // The key line in authorized_keys is tagged quendra-client: followed by the client's id,
        // which is how the revoke below is checked.
        QVERIFY(readAll(keys).contains(QStringLiteral("quendra-client:") + id));

        // Revoking keeps the row and marks it revoked instead of removing it.
        model_->revoke(*server_, id);
        QVERIFY(settle());
        QVERIFY2(!model_->error(), qPrintable(model_->error().value_or(QString())));
        QCOMPARE(model_->message(),
                 QStringLiteral("Access revoked. Active MCP connections close within a few "
                                "seconds."));
        QCOMPARE(model_->clients().size(), std::size_t(1));
        QCOMPARE(row::stateText(model_->clients().front(), QDateTime::currentSecsSinceEpoch()),
                 QStringLiteral("revoked"));
        QVERIFY(!row::revocable(model_->clients().front()));
        // After the revoke, no line tagged with this id is left.
        QVERIFY(!readAll(keys).contains(QStringLiteral("quendra-client:") + id));
    }

    // Host, port and label reach the module as typed; it refuses them with
    // its own text, and nothing on disk changes.
    void refusedValuesChangeNothing_data() {
        // The expected error is the module's exact text, trailing newline included, and is
        // compared whole.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error");
        // 500 characters is five times the 100-character limit that the module's text names.
        QTest::newRow("label of 500 characters")
            << QString(500, u'x') << QStringLiteral("studio.local") << QStringLiteral("22")
            << QStringLiteral("The client name is too long. Use at most 100 characters.\n");
        QTest::newRow("port of letters")
            << QStringLiteral("Mac") << QStringLiteral("studio.local") << QStringLiteral("ssh")
            << QStringLiteral("The SSH port must be a whole number from 1 to 65535.\n");
        QTest::newRow("host with spaces")
            << QStringLiteral("Mac") << QStringLiteral("my studio") << QStringLiteral("22")
            << QStringLiteral("The server hostname or IP is not valid. Use 1 to 253 letters, "
                              "digits, dots, colons or hyphens, starting with a letter or digit "
                              "(an IPv6 address without brackets).\n");
    }

    void refusedValuesChangeNothing() {
        QFETCH(QString, label);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, error);
        // A different name from the first download, so that any file the refusal leaves behind is
        // easy to spot.
        const QString output = folders_->path(QStringLiteral("refused.zip"));
        platform_->saveAnswer = output;
        // Cleared so that shown only holds what this row's download asks to be shown.
        platform_->shown.clear();
        const auto before = snapshot(data_);
        // A copy of the rows before the download, compared after it to prove that the list is
        // unchanged.
        const ClientRows rows = model_->clients();

        model_->setLabel(label);
        model_->setHost(host);
        model_->setPort(port);
        model_->download(*server_);
        QVERIFY(settle());
        QCOMPARE(model_->error(), std::optional<QString>(error));
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(snapshot(data_), before);
        QVERIFY(model_->clients() == rows);
        QVERIFY(platform_->shown.isEmpty());
        // The *.zip* pattern also catches names that go on after .zip, so any partly written
        // download would appear; only the archive from the first test may be there.
        QCOMPARE(QDir(folders_->path(QStringLiteral("."))).entryList({QStringLiteral("*.zip*")}),
                 QStringList{QStringLiteral("Quendra-Client-Configured.zip")});
    }
};

// A QCoreApplication without a GUI is enough, since this test opens no windows.
QTEST_GUILESS_MAIN(ClientAccessRealTest)
#include "ClientAccessRealTest.moc"
