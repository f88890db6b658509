#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <optional>

class QTimer;

namespace quendra::server {

// The web view of the Workspace window. It loads a page only when asked for
// another page than the one it loaded last, so the page the user is on
// (links followed inside it included) stays while the window redraws.
// Back and forward go through its context menu, Alt+Left and Alt+Right,
// and the mouse's back and forward buttons. A load that has not finished
// within the time-out is stopped, since the view has no limit of its own.
class WorkspaceBrowser final : public QWebEngineView {
    Q_OBJECT
public:
    WorkspaceBrowser(QString addressPrefix, std::chrono::milliseconds loadTimeout,
                     QWidget* parent = nullptr);
    // The page goes with the view, and the memory it used goes back to the
    // system once its renderer has ended.
    ~WorkspaceBrowser() override;

    WorkspaceBrowser(const WorkspaceBrowser&) = delete;
    WorkspaceBrowser& operator=(const WorkspaceBrowser&) = delete;

    // Loads `<prefix><key>` unless `key` is the page loaded last.
    void showPage(const QString& key);

    [[nodiscard]] const std::optional<QString>& loadedPath() const { return loadedPath_; }

Q_SIGNALS:
    // A load ran past the time-out and was stopped.
    void loadTimedOut(const QUrl& url);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString addressPrefix_;
    std::optional<QString> loadedPath_;
    QTimer* timeout_ = nullptr;
};

} // namespace quendra::server
