/*
 * Keeps one process per identifier. claim() picks a socket path (under the runtime folder, else
 * the home cache) and takes a file lock around the connect-or-listen step. If an instance answers,
 * it sends the request, reads back that instance's bundle and reports a hand-over; otherwise it
 * removes any stale socket and listens. On the listening side, each accepted connection becomes a
 * Peer that reads one request, replies with our bundle and emits requestReceived. Both directions
 * use the same 4-byte big-endian length framing of a JSON object.
 */
#include "shell/SingleInstance.h"

#include "core/Paths.h"
#include "core/PrivateFiles.h"
#include "core/UniqueFd.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <thread>

namespace fs = std::filesystem;

namespace quendra::shell {
namespace {

// Requests and replies are one small JSON object each, framed by a 32-bit
// big-endian length; anything longer is no peer of ours.
constexpr quint32 maximumMessage = 64 * 1024;
// Up to 30 s waiting for the lock. The 10 s bounds the connect, the reply, and each peer's
// lifetime.
constexpr int lockMilliseconds = 30000;
constexpr int answerMilliseconds = 10000;

// For example, a 10-byte body gets the prefix 00 00 00 0A.
QByteArray frame(const QJsonObject& object) {
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray bytes(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), bytes.data());
    return bytes + body;
}

// The object of the first complete frame at the start of `buffer` (which
// it removes); none while incomplete. `broken` is set for a frame that is
// too long or not a JSON object.
std::optional<QJsonObject> takeFrame(QByteArray& buffer, bool& broken) {
    if (buffer.size() < 4) {
        return std::nullopt;
    }
    // The length is checked before the body arrives, so a huge announced size is refused without
    // buffering it.
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > maximumMessage) {
        broken = true;
        return std::nullopt;
    }
    // For example, a length of 10 needs at least 14 buffered bytes.
    if (static_cast<quint32>(buffer.size()) < 4 + length) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(4, length), &error);
    // The frame is removed even when it does not parse; any bytes after it stay for the next call.
    buffer.remove(0, static_cast<qsizetype>(4 + length));
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        broken = true;
        return std::nullopt;
    }
    return document.object();
}

// A missing file and empty tokens are left out of the object.
QJsonObject encodeRequest(const InstanceRequest& request) {
    QJsonObject object;
    if (request.file) {
        object[QStringLiteral("open")] = *request.file;
    }
    if (!request.tokens.activationToken.empty()) {
        object[QStringLiteral("activationToken")] =
            QString::fromStdString(request.tokens.activationToken);
    }
    if (!request.tokens.startupId.empty()) {
        object[QStringLiteral("startupId")] = QString::fromStdString(request.tokens.startupId);
    }
    return object;
}

// Any JSON object decodes: a missing or non-string field gives no file or an empty token.
InstanceRequest decodeRequest(const QJsonObject& object) {
    InstanceRequest request;
    if (const auto file = object.value(QStringLiteral("open")); file.isString()) {
        request.file = file.toString();
    }
    request.tokens.activationToken =
        object.value(QStringLiteral("activationToken")).toString().toStdString();
    request.tokens.startupId = object.value(QStringLiteral("startupId")).toString().toStdString();
    return request;
}

// Uses Qt's local file name encoding; claim turns the reply back into a path with the matching
// encodeName.
QString pathText(const fs::path& path) {
    return QFile::decodeName(path.c_str());
}

// One later launch talking to the running instance: its request is read,
// answered with our bundle and passed on; a peer that sends nothing usable
// in time is dropped.
class Peer : public QObject {
public:
    // The peer is a child of the SingleInstance and owns the socket, so a disconnect, the timeout
    // or the instance's destruction frees both.
    Peer(QLocalSocket* socket, const fs::path& bundle, SingleInstance* instance,
         std::function<void(const InstanceRequest&)> deliver)
        : QObject(instance), socket_(socket), bundle_(bundle), deliver_(std::move(deliver)) {
        socket_->setParent(this);
        connect(socket_, &QLocalSocket::readyRead, this, &Peer::read);
        connect(socket_, &QLocalSocket::disconnected, this, &QObject::deleteLater);
        QTimer::singleShot(answerMilliseconds, this, &QObject::deleteLater);
        // Reads at once, since data may already have arrived before readyRead was connected.
        read();
    }

private:
    void read() {
        // done_ keeps a second request on the same connection from being answered or delivered.
        if (done_) {
            return;
        }
        buffer_ += socket_->readAll();
        bool broken = false;
        const auto request = takeFrame(buffer_, broken);
        if (broken) {
            done_ = true;
            // Aborting disconnects at once, which in turn schedules the peer's deletion.
            socket_->abort();
            return;
        }
        if (!request) {
            return;
        }
        done_ = true;
        QJsonObject reply;
        reply[QStringLiteral("bundle")] = pathText(bundle_);
        socket_->write(frame(reply));
        socket_->flush();
        // The reply is written and flushed before delivery, so the waiting launch gets its answer
        // however long the request takes to handle.
        socket_->disconnectFromServer();
        deliver_(decodeRequest(*request));
    }

    QLocalSocket* socket_;
    fs::path bundle_;
    std::function<void(const InstanceRequest&)> deliver_;
    QByteArray buffer_;
    bool done_ = false;
};

// The exclusive lock over one identifier's connect-or-listen step. The
// kernel lets go of it when its holder dies, so a crashed launch never
// blocks the next one. Waits at most `milliseconds`; an invalid descriptor
// when the lock could not be had.
UniqueFd lockInstance(const fs::path& file, int milliseconds) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        return {};
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // flock has no timeout, so it polls every 5 ms until the deadline; 30000 ms allows about 6000
    // attempts.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() > deadline) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd;
}

std::optional<fs::path> environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    // An unset or relative value is ignored.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

} // namespace

SingleInstance::SingleInstance(QString identifier, fs::path bundle, QObject* parent)
    : QObject(parent), identifier_(std::move(identifier)), bundle_(std::move(bundle)) {
    // Connected here, but the server only listens once claim succeeds.
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

std::optional<fs::path> SingleInstance::socketPath(const QString& identifier, QString* error) {
    std::vector<fs::path> folders;
    if (const auto runtime = environmentFolder("XDG_RUNTIME_DIR")) {
        folders.push_back(*runtime / "quendra");
    }
    folders.push_back(homeDirectory() / ".cache" / "quendra");
    const QByteArray name = QFile::encodeName(identifier);
    QString reason;
    // The first folder whose socket path fits and that can be made private wins; otherwise the
    // error is the last folder's reason.
    for (const auto& folder : folders) {
        const fs::path socket = folder / name.toStdString();
        // sun_path needs room for a terminating NUL, hence >=.
        if (socket.native().size() >= sizeof(sockaddr_un::sun_path)) {
            reason =
                QStringLiteral("The path %1 is too long for a local socket.").arg(pathText(socket));
            continue;
        }
        try {
            privateDirectory(folder);
            return socket;
        } catch (const fs::filesystem_error& failure) {
            reason = QString::fromLocal8Bit(failure.what());
        }
    }
    if (error != nullptr) {
        *error = reason;
    }
    return std::nullopt;
}

SingleInstance::Claim SingleInstance::claim(const InstanceRequest& request) {
    Claim result;
    const auto path = socketPath(identifier_, &result.error);
    if (!path) {
        return result;
    }
    const QString socketName = pathText(*path);
    // The lock file sits beside the socket, named like it with ".lock" added.
    fs::path lockFile = *path;
    lockFile += ".lock";
    const UniqueFd lock = lockInstance(lockFile, lockMilliseconds);
    if (!lock) {
        result.error = QStringLiteral("Could not take the lock %1.").arg(pathText(lockFile));
        return result;
    }

    QLocalSocket socket;
    socket.connectToServer(socketName);
    // A connection means an instance is listening: send the request and wait for a single reply
    // frame.
    if (socket.waitForConnected(answerMilliseconds)) {
        socket.write(frame(encodeRequest(request)));
        QByteArray buffer;
        const QDeadlineTimer deadline(answerMilliseconds);
        bool broken = false;
        // Each wait gets only what remains of one deadline, so several partial reads together
        // still take at most 10 s.
        while (!deadline.hasExpired() &&
               socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            buffer += socket.readAll();
            if (const auto reply = takeFrame(buffer, broken)) {
                result.outcome = Claim::Outcome::handedOver;
                result.runningBundle =
                    QFile::encodeName(reply->value(QStringLiteral("bundle")).toString())
                        .toStdString();
                return result;
            }
            if (broken) {
                break;
            }
        }
        // A timeout, a malformed reply or a closed connection all end here.
        result.error =
            QStringLiteral("%1 is already running but does not answer.").arg(identifier_);
        return result;
    }

    // Nobody listens: the socket, if any, is a crashed instance's.
    QLocalServer::removeServer(socketName);
    // Listening begins while the lock is still held; the lock is released when claim returns, by
    // which time a later launch finds the server.
    if (!server_.listen(socketName)) {
        result.error = server_.errorString();
        return result;
    }
    result.outcome = Claim::Outcome::running;
    return result;
}

void SingleInstance::accept() {
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        new Peer(socket, bundle_, this,
                 [this](const InstanceRequest& request) { Q_EMIT requestReceived(request); });
    }
}

} // namespace quendra::shell
