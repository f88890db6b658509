/*
 * Builds the Workspace window's content: a bar holding a segmented choice of the pages listed by
 * pages(), above either a placeholder or a WorkspaceBrowser. choose and setRunning store their
 * state in section_ and running_, and both then call showContent. showContent is the only place
 * that creates, loads or deletes the browser. The constructor calls it last, after the choice and
 * placeholder exist. Because running_ starts false, the window opens with the placeholder shown.
 */
#include "server/window/WorkspaceWindow.h"

#include "server/window/Appearance.h"
#include "server/window/SegmentedChoice.h"
#include "server/window/WorkspaceBrowser.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quendra::server {
namespace {

using appearance::TextStyle;

// `parent` must not be null, because its palette supplies the secondary colour. The symbol, title
// and description sit centred between two equal stretches.
QWidget* makePlaceholder(const SymbolSource& symbols, QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    auto* layout = new QVBoxLayout(placeholder);
    layout->setSpacing(10);
    layout->addStretch(1);

    auto* symbol = new QLabel(placeholder);
    symbol->setPixmap(tintedSymbol(symbols(QStringLiteral("server.rack")), 48,
                                   appearance::secondary(*parent),
                                   placeholder->devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* title =
        appearance::label(QStringLiteral("Start your server"), TextStyle::largeTitle, placeholder);
    QFont titleFont = appearance::font(TextStyle::largeTitle, true);
    // The title is the bold large-title font scaled to three quarters of its size; a 24 pt font,
    // for example, becomes 18 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 0.75);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* description =
        appearance::label(QStringLiteral("Open the server window and click Start Server."),
                          TextStyle::body, placeholder);
    description->setAlignment(Qt::AlignCenter);
    appearance::setTextColour(*description, appearance::secondary(*parent));
    layout->addWidget(description);
    layout->addStretch(1);
    return placeholder;
}

} // namespace

const QList<WorkspaceWindow::Page>& WorkspaceWindow::pages() {
    // Built once, on the first call. The order sets the segment indexes: index 0 maps to key
    // "graph", which matches section_'s initial value.
    static const QList<Page> list{{QStringLiteral("Skyloom"), QStringLiteral("graph")},
                                  {QStringLiteral("Memories"), QStringLiteral("memories")},
                                  {QStringLiteral("Ask"), QStringLiteral("ask")},
                                  {QStringLiteral("Setup"), QStringLiteral("setup")}};
    return list;
}

WorkspaceWindow::WorkspaceWindow(QString addressPrefix, const SymbolSource& symbols,
                                 QWidget* parent, std::chrono::milliseconds loadTimeout)
    : QWidget(parent), addressPrefix_(std::move(addressPrefix)), loadTimeout_(loadTimeout) {
    setWindowTitle(windowTitleText());
    setMinimumSize(900, 650);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    QStringList labels;
    for (const Page& page : pages()) {
        labels.append(page.label);
    }
    auto* bar = new QWidget(this);
    auto* barLayout = new QVBoxLayout(bar);
    barLayout->setContentsMargins(12, 12, 12, 12);
    choice_ = new SegmentedChoice(QStringLiteral("Workspace"), labels, bar);
    barLayout->addWidget(choice_);
    layout_->addWidget(bar);
    // The segment index maps back to a key through the same list. The labels and keys therefore
    // stay aligned only while both come from pages().
    connect(choice_, &SegmentedChoice::chosen, this,
            [this](int index) { choose(pages().at(index).key); });

    placeholder_ = makePlaceholder(symbols, this);
    layout_->addWidget(placeholder_, 1);

    showContent();
}

void WorkspaceWindow::choose(const QString& key) {
    // Only a segment with a matching key is selected. An unknown key selects no segment, but it
    // still becomes section_ and is loaded as a path.
    for (int i = 0; i < pages().size(); ++i) {
        if (pages().at(i).key == key) {
            choice_->setCurrent(i);
        }
    }
    section_ = key;
    showContent();
}

void WorkspaceWindow::setRunning(bool running) {
    // A repeated state does nothing, so the browser is not torn down and rebuilt, and its page and
    // history stay.
    if (running == running_) {
        return;
    }
    running_ = running;
    showContent();
}

void WorkspaceWindow::showContent() {
    if (!running_) {
        if (browser_) {
            // The page and its history go with the view: a server that runs
            // again starts with a new one.
            browser_->hide();
            // The view is hidden at once and deleted when control returns to the event loop. Its
            // destructor then passes the renderer's pid on so the freed memory can be returned.
            browser_->deleteLater();
            browser_ = nullptr;
        }
        placeholder_->show();
        return;
    }
    if (!browser_) {
        // A browser is made only on the first running state after none existed. The signal is
        // emitted before its first load, so a receiver can connect to it in time.
        browser_ = new WorkspaceBrowser(addressPrefix_, loadTimeout_, this);
        browser_->setObjectName(QStringLiteral("browser"));
        layout_->addWidget(browser_, 1);
        placeholder_->hide();
        Q_EMIT browserCreated(browser_);
    }
    // Every running call reaches this line. showPage skips the load when section_ equals the path
    // it loaded last, so a page the user followed inside the view is kept.
    browser_->showPage(section_);
}

} // namespace quendra::server
