#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace quendra::server::test {

// Stands in for the desktop's opener (QDesktopServices::setUrlHandler with
// the slot "open"): records what it was asked to open.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace quendra::server::test
