#pragma once

#include <QMap>
#include <QStringList>
#include <QTcpServer>

// A tiny HTTP server on 127.0.0.1 that stands in for the Workspace: every
// page names itself and links to "<page>/detail". It records the pages
// asked for (favicons aside). A server made `silent` accepts connections
// and never answers.
namespace quendra::server::test {

class PageServer final : public QTcpServer {
    Q_OBJECT
public:
    explicit PageServer(bool silent = false, QObject* parent = nullptr);

    // "http://127.0.0.1:<port>/".
    [[nodiscard]] QString prefix() const;
    // The paths asked for, in order ("/graph", ...).
    [[nodiscard]] const QStringList& requests() const { return requests_; }
    [[nodiscard]] int count(const QString& path) const { return requests_.count(path); }

private:
    void answer(QTcpSocket* socket);

    bool silent_;
    QStringList requests_;
    QMap<QTcpSocket*, QByteArray> pending_;
};

} // namespace quendra::server::test
