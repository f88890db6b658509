#pragma once

#include "server/window/Symbols.h"
#include "server/window/WorkspaceBrowser.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <chrono>

class QVBoxLayout;

namespace quendra::server {

class SegmentedChoice;

// The Workspace window's content: a choice of four Workspace pages above a
// web view that shows the chosen one while every service runs, and a
// placeholder otherwise. The web view lives only while the server runs; a
// new one loads the chosen page when it runs again. It knows the server
// only through setRunning, so it can live in a process of its own.
class WorkspaceWindow final : public QWidget {
    Q_OBJECT
public:
    struct Page {
        QString label;
        QString key;
    };
    static const QList<Page>& pages();

    // Pages are `addressPrefix` followed by their key (the app passes
    // defaultAddressPrefix; tests their own port).
    WorkspaceWindow(QString addressPrefix, const SymbolSource& symbols, QWidget* parent = nullptr,
                    std::chrono::milliseconds loadTimeout = std::chrono::seconds(60));

    static QString defaultAddressPrefix() { return QStringLiteral("http://127.0.0.1:58090/"); }
    static QString windowTitleText() { return QStringLiteral("Quendra Workspace"); }
    static QSize defaultSize() { return {1200, 850}; }

    // The chosen page's key.
    [[nodiscard]] const QString& section() const { return section_; }
    // Chooses a page as the segmented choice does.
    void choose(const QString& key);

    // Whether every service of the server runs (the placeholder shows until
    // then); starts false.
    void setRunning(bool running);
    [[nodiscard]] bool running() const { return running_; }

    // The web view on screen; none while the placeholder shows.
    [[nodiscard]] WorkspaceBrowser* browser() const { return browser_; }

Q_SIGNALS:
    // A new web view came on screen.
    void browserCreated(quendra::server::WorkspaceBrowser* browser);

private:
    // Brings the content in line with the server's state and the choice.
    void showContent();

    bool running_ = false;
    QString addressPrefix_;
    std::chrono::milliseconds loadTimeout_;
    QString section_ = QStringLiteral("graph");

    SegmentedChoice* choice_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPointer<WorkspaceBrowser> browser_;
};

} // namespace quendra::server
