// The model with the real server side from the packaged server resources:
// start, all seven services running, stop.
#include "ServerTestSupport.h"
#include "core/UniqueFd.h"
#include "server/ServerModel.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// A port that nothing listens on right now (another process may still take
// it before the Workspace binds it; the test then tries again).
quint16 freePort() {
    const quendra::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// The live processes that carry the data folder after --data or in
// QUENDRA_STATE_DIR, as the uninstaller finds them.
QList<qint64> processesOf(const QString& data) {
    const QByteArray path = QFile::encodeName(data);
    QList<qint64> found;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || !processAlive(pid)) {
            continue;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray arguments = '\0' + cmdline.readAll();
        const QByteArray environment = '\0' + environ.readAll();
        if (arguments.contains(QByteArray("\0--data\0", 8) + path + '\0') ||
            environment.contains(QByteArray("\0QUENDRA_STATE_DIR=", 19) + path + '\0')) {
            found.append(pid);
        }
    }
    return found;
}

} // namespace

class RealServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateFolders> folders_;
    QString data_;

private Q_SLOTS:
    void initTestCase() {
        folders_ = std::make_unique<PrivateFolders>();
        data_ = folders_->path(QStringLiteral("data"));
        qputenv("QUENDRA_MAC_DATA", QFile::encodeName(data_));
    }

    void cleanup() {
        const QList<qint64> left = processesOf(data_);
        for (const qint64 pid : left) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        QVERIFY2(left.isEmpty(), "a server process outlived the test");
    }

    void startsRunsAndStops() {
        ServerModel model(QStringLiteral(QUENDRA_SERVER_RESOURCES),
                          std::make_unique<FakePlatform>(std::make_shared<PlatformRecord>()));
        const QString dashboard = QStringLiteral("dashboard");
        for (int attempt = 0; attempt < 5 && !model.running(); ++attempt) {
            qputenv("QUENDRA_WORKSPACE_PORT", QByteArray::number(freePort()));
            model.start();
            QVERIFY(model.active());
            QTRY_VERIFY_WITH_TIMEOUT(model.running() ||
                                         model.services().value(dashboard) == u"Failed" ||
                                         !model.active(),
                                     60000);
            if (!model.running()) {
                // The Workspace's port was taken meanwhile: stop, try another.
                model.stop();
                QTRY_VERIFY_WITH_TIMEOUT(!model.active(), 60000);
            }
        }
        QVERIFY2(model.running(), qPrintable(model.error().value_or(model.message())));
        QVERIFY(!model.busy());
        for (const QString& key : ServerModel::serviceOrder()) {
            QCOMPARE(model.services().value(key), QStringLiteral("Running"));
        }
        QCOMPARE(model.error(), std::nullopt);
        QVERIFY(QFile::exists(data_ + QStringLiteral("/status.json")));
        QCOMPARE(processesOf(data_).size(), 1 + ServerModel::serviceOrder().size());

        model.stop();
        QCOMPARE(model.message(), QStringLiteral("Stopping services and saving databases…"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.active(), 60000);
        QCOMPARE(model.message(), QStringLiteral("Server stopped. Your memories are saved."));
        QCOMPARE(model.error(), std::nullopt);
        QCOMPARE(model.services(), allServices(QStringLiteral("Stopped")));
        QVERIFY(!model.busy());
        QVERIFY(!model.running());
        QCOMPARE(processesOf(data_), QList<qint64>());
    }
};

QTEST_GUILESS_MAIN(RealServerTest)
#include "RealServerTest.moc"
