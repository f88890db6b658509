#include "server/window/WorkspaceBrowser.h"

#include "server/window/WebEngineSetup.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QWebEnginePage>

namespace quendra::server {

WorkspaceBrowser::WorkspaceBrowser(QString addressPrefix, std::chrono::milliseconds loadTimeout,
                                   QWidget* parent)
    : QWebEngineView(parent), addressPrefix_(std::move(addressPrefix)) {
    setAccessibleName(QStringLiteral("Workspace page"));

    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    timeout_->setInterval(loadTimeout);
    connect(this, &QWebEngineView::loadStarted, timeout_, qOverload<>(&QTimer::start));
    connect(this, &QWebEngineView::loadFinished, timeout_, &QTimer::stop);
    connect(timeout_, &QTimer::timeout, this, [this] {
        // A first load that never answered has no url() yet.
        const QUrl url = page()->requestedUrl();
        stop();
        Q_EMIT loadTimedOut(url);
    });

    // The view follows the mouse's back and forward buttons itself; the
    // keys a browser answers need actions of their own.
    auto* back = new QAction(this);
    back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QAction::triggered, this, &QWebEngineView::back);
    addAction(back);
    auto* forward = new QAction(this);
    forward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    forward->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(forward, &QAction::triggered, this, &QWebEngineView::forward);
    addAction(forward);
}

WorkspaceBrowser::~WorkspaceBrowser() {
    returnFreedWebMemoryAfter(page()->renderProcessPid());
}

void WorkspaceBrowser::showPage(const QString& key) {
    if (loadedPath_ == key) {
        return;
    }
    loadedPath_ = key;
    load(QUrl(addressPrefix_ + key));
}

void WorkspaceBrowser::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // Entries that need a second window, a download or the developer tools
    // do nothing in a view of its own; the rest (back, forward, reload,
    // editing) stays.
    for (const QWebEnginePage::WebAction unused :
         {QWebEnginePage::SavePage, QWebEnginePage::ViewSource, QWebEnginePage::InspectElement,
          QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
          QWebEnginePage::OpenLinkInNewBackgroundTab, QWebEnginePage::DownloadLinkToDisk,
          QWebEnginePage::DownloadImageToDisk, QWebEnginePage::DownloadMediaToDisk}) {
        menu->removeAction(pageAction(unused));
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace quendra::server
