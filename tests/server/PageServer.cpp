/*
 * Serves every request with a small HTML page built from the request's path, and closes the
 * connection after that one answer. The constructor listens on a port the system picks on
 * loopback, and connects each accepted socket to answer on readyRead and to cleanup on disconnect.
 * answer collects a socket's bytes in pending_ until the header block ends. It then records the
 * path, writes the page and disconnects. A silent server keeps collecting bytes and never replies.
 */
#include "PageServer.h"

#include <QTcpSocket>
#include <stdexcept>

namespace quendra::server::test {

PageServer::PageServer(bool silent, QObject* parent) : QTcpServer(parent), silent_(silent) {
    if (!listen(QHostAddress::LocalHost)) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // A single newConnection signal can stand for several queued sockets, so the loop drains them
    // all.
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            // A request can arrive in several reads, so answer is called on every readyRead and
            // appends to that socket's buffer.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Dropping the buffer here also covers silent servers and half-sent requests,
                // which never reach the removal in answer.
                pending_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

QString PageServer::prefix() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort());
}

void PageServer::answer(QTcpSocket* socket) {
    // operator[] creates an empty buffer the first time a socket is read, so the first chunk needs
    // no special case.
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    // Nothing is answered before the blank line that ends the headers, so a request split across
    // reads is answered only once.
    if (!request.contains("\r\n\r\n") || silent_) {
        return;
    }
    // The request line "GET /graph HTTP/1.1" split on spaces gives the path at index 1. value(1)
    // gives an empty array when the line has no space.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    pending_.remove(socket);
    const QString path = QString::fromLatin1(line.value(1));
    if (path != QStringLiteral("/favicon.ico")) {
        requests_.append(path);
    }
    // The path is written into the page unescaped, as title, heading and the base of the "detail"
    // link.
    const QByteArray body = "<!doctype html><html><head><title>" + path.toUtf8() +
                            "</title></head><body><h1>" + path.toUtf8() +
                            "</h1><a id=\"detail\" href=\"" + path.toUtf8() +
                            "/detail\">Details</a></body></html>";
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
                  "close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // This matches "Connection: close". The disconnected handler then deletes the socket later.
    socket->disconnectFromHost();
}

} // namespace quendra::server::test
