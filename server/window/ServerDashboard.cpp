/*
 * Builds the server window as one scrolling column of cards, buttons and labels, then keeps it in
 * step with ServerModel. Every connected model change signal goes through scheduleShowState, which
 * folds a burst of signals into one deferred showState. showState reads busy, running, active,
 * services, error, last backup and connection from the model and updates the widgets kept as
 * members. Buttons call model slots directly or the optional DashboardActions callbacks. Back Up…
 * also depends on a file on disk, so a timer rechecks it while the window is shown.
 */
#include "server/window/ServerDashboard.h"

#include "server/ServerModel.h"
#include "server/window/Appearance.h"
#include "server/window/ErrorArea.h"
#include "server/window/StatusDot.h"
#include "shell/ButtonStyles.h"
#include "shell/Spinner.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quendra::server {
namespace {

using appearance::TextStyle;

// Each service's state text is compared with this to pick green; any other state, including the
// Stopped default, shows in the secondary colour.
const QString running = QStringLiteral("Running");

// Room for the few lines of a usual error; a longer one scrolls.
constexpr int errorLines = 4;

// Gives a margin-free horizontal layout installed on owner, with the given gap between items.
QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* symbolLabel(const SymbolSource& symbols, const QString& name, int size,
                    const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedSymbol(symbols(name), size, colour, label->devicePixelRatioF()));
    // The fixed size equals the symbol size, so the pixmap sits centred in a square of exactly
    // size pixels.
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ServerDashboard::ServerDashboard(ServerModel& model, const SymbolSource& symbols,
                                 DashboardActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setWindowTitle(windowTitleText());
    setMinimumSize(660, 575);

    // The content scrolls when the window is shorter than it, so that every
    // part keeps its size at the smallest window (which a tiling window
    // manager may impose whatever the window asks for). The area only
    // scrolls; it is no stop for Tab, and it follows the focus.
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    window->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    column->addWidget(header(symbols));
    column->addWidget(statusLine());
    column->addWidget(serviceGrid(symbols));
    // The order of these calls is the top-to-bottom order of the window.
    column->addWidget(firstRow(symbols));

    // It starts with no text; showState alone sets its text and visibility from the model's error.
    error_ = new ErrorArea(errorLines, this);
    error_->setObjectName(QStringLiteral("errorArea"));
    error_->label()->setObjectName(QStringLiteral("error"));
    // The error's area scrolls only; it is no stop for Tab.
    error_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(error_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* note = appearance::label(
        QStringLiteral("All seven services run natively on this Mac. The server stays running when "
                       "you close this window; Quit stops it safely."),
        TextStyle::callout, this);
    note->setWordWrap(true);
    appearance::setTextColour(*note, appearance::secondary(*this));
    column->addWidget(note);

    column->addWidget(secondRow(symbols));

    // It starts empty; showState fills it from the model's last backup, or hides it.
    lastBackup_ = appearance::label(QString(), TextStyle::caption, this);
    lastBackup_->setObjectName(QStringLiteral("lastBackup"));
    lastBackup_->setWordWrap(true);
    appearance::makeSelectable(*lastBackup_);
    column->addWidget(lastBackup_);

    column->addWidget(connectionBlock());
    column->addStretch(1);
    // setWidget comes after the column is filled; with widgetResizable the content follows the
    // viewport's width, while its height may exceed it.
    scroll->setWidget(content);
    // The content takes the window's background, like any other part of it.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    // It runs only between showEvent and hideEvent, so the file is not polled while the window is
    // hidden.
    backUpCheck_ = new QTimer(this);
    backUpCheck_->setInterval(ServerModel::refreshIntervalMilliseconds);
    connect(backUpCheck_, &QTimer::timeout, this, &ServerDashboard::checkBackUp);

    // The seven connected signals share one slot, so a model operation that emits several in a row
    // costs one refresh.
    connect(&model_, &ServerModel::messageChanged, this, &ServerDashboard::scheduleShowState);
    connect(&model_, &ServerModel::errorChanged, this, &ServerDashboard::scheduleShowState);
    connect(&model_, &ServerModel::lastBackupChanged, this, &ServerDashboard::scheduleShowState);
    connect(&model_, &ServerModel::servicesChanged, this, &ServerDashboard::scheduleShowState);
    connect(&model_, &ServerModel::busyChanged, this, &ServerDashboard::scheduleShowState);
    connect(&model_, &ServerModel::runningChanged, this, &ServerDashboard::scheduleShowState);
    connect(&model_, &ServerModel::connectionChanged, this, &ServerDashboard::scheduleShowState);
    // This first showState fills every widget before the window is shown, so no label or button
    // title starts blank.
    showState();
}

QWidget* ServerDashboard::header(const SymbolSource& symbols) {
    auto* header = new QWidget(this);
    auto* layout = row(header, 14);
    layout->addWidget(
        symbolLabel(symbols, QStringLiteral("brain.head.profile"), 42, appearance::teal(), header));

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = appearance::label(QStringLiteral("Quendra"), TextStyle::largeTitle, header);
    // The bold variant of the large-title font replaces the label's regular one.
    title->setFont(appearance::font(TextStyle::largeTitle, true));
    auto* subtitle =
        appearance::label(QStringLiteral("Your knowledge. On your Mac."), TextStyle::body, header);
    appearance::setTextColour(*subtitle, appearance::secondary(*this));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    layout->addLayout(titles);
    layout->addStretch(1);

    auto* badge = appearance::label(QStringLiteral("APPLE SILICON"), TextStyle::caption, header);
    QFont badgeFont = appearance::font(TextStyle::caption);
    badgeFont.setWeight(QFont::DemiBold);
    badge->setFont(badgeFont);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setContentsMargins(8, 4, 8, 4);
    badge->setAttribute(Qt::WA_StyledBackground);
    // The radius is half the badge's size-hint height, taken after the font and margins are set,
    // so the ends are fully round. For example, a 22-pixel-tall badge gets 11px.
    badge->setStyleSheet(
        QStringLiteral("#badge { background-color: rgba(128, 128, 128, 38); border-radius: %1px; }")
            .arg((badge->sizeHint().height()) / 2));
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    return header;
}

QWidget* ServerDashboard::statusLine() {
    auto* line = new QWidget(this);
    auto* layout = row(line, 8);
    // The dot, message and spinner are kept as members because showState changes them on every
    // refresh.
    dot_ = new StatusDot(line);
    dot_->setObjectName(QStringLiteral("statusDot"));
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    message_ = appearance::label(QString(), TextStyle::headline, line);
    message_->setObjectName(QStringLiteral("message"));
    layout->addWidget(message_);
    busyIndicator_ = new shell::Spinner(line);
    busyIndicator_->setObjectName(QStringLiteral("busyIndicator"));
    layout->addWidget(busyIndicator_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return line;
}

QWidget* ServerDashboard::serviceGrid(const SymbolSource& symbols) {
    auto* grid = new QWidget(this);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The keys listed here get the drive symbol; every other service gets the gear symbol.
    const QStringList storage{QStringLiteral("postgres"), QStringLiteral("qdrant"),
                              QStringLiteral("neo4j")};
    int index = 0;
    // Cells fill two columns row by row: index 0 goes to (0,0), 1 to (0,1) and 2 to (1,0). An odd
    // number of services leaves one cell in the last row.
    for (const QString& key : ServerModel::serviceOrder()) {
        auto* cell = new QWidget(grid);
        cell->setObjectName(QStringLiteral("service-") + key);
        appearance::makeCard(*cell, 12);
        auto* cellLayout = row(cell, 8);
        cellLayout->setContentsMargins(12, 10, 12, 10);
        const QString symbol =
            storage.contains(key) ? QStringLiteral("externaldrive") : QStringLiteral("gearshape.2");
        cellLayout->addWidget(symbolLabel(symbols, symbol, 16, appearance::teal(), cell));
        cellLayout->addWidget(
            appearance::label(ServerModel::labels().value(key, key), TextStyle::body, cell));
        cellLayout->addStretch(1);
        auto* state = appearance::label(QString(), TextStyle::caption, cell);
        state->setObjectName(QStringLiteral("state-") + key);
        cellLayout->addWidget(state);
        // Each state label is stored by key so showState can update it; its text starts empty.
        serviceStates_.insert(key, state);
        layout->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    // Equal stretch and the same small minimum keep both columns the same width.
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);
    layout->setColumnMinimumWidth(0, 10);
    layout->setColumnMinimumWidth(1, 10);
    return grid;
}

QPushButton* ServerDashboard::symbolButton(const QString& text, const QString& symbol,
                                           const SymbolSource& symbols) {
    auto* button = new QPushButton(text, this);
    appearance::makeBordered(*button);
    // The icon is tinted once, with the palette's button-text colour as it is at construction.
    shell::setButtonSymbol(*button,
                           tintedIcon(symbols(symbol), palette().color(QPalette::ButtonText)));
    return button;
}

QWidget* ServerDashboard::firstRow(const SymbolSource& symbols) {
    auto* buttons = new QWidget(this);
    auto* layout = row(buttons, 12);

    startStop_ = new QPushButton(buttons);
    startStop_->setObjectName(QStringLiteral("startStop"));
    appearance::makeProminent(*startStop_);
    // The same button starts or stops, depending on model_.active() at the moment of the click.
    // showState gives it the matching title and disables it while busy.
    connect(startStop_, &QPushButton::clicked, this, [this] {
        if (model_.active()) {
            model_.stop();
        } else {
            model_.start();
        }
    });
    layout->addWidget(startStop_);

    openWorkspace_ =
        symbolButton(QStringLiteral("Open Workspace"), QStringLiteral("sparkles"), symbols);
    openWorkspace_->setObjectName(QStringLiteral("openWorkspace"));
    connect(openWorkspace_, &QPushButton::clicked, this, [this] {
        // An unset callback leaves the button doing nothing, rather than calling an empty
        // std::function, which would throw.
        if (actions_.openWorkspace) {
            actions_.openWorkspace();
        }
    });
    layout->addWidget(openWorkspace_);
    layout->addStretch(1);

    auto* logs =
        symbolButton(QStringLiteral("Logs"), QStringLiteral("doc.text.magnifyingglass"), symbols);
    logs->setObjectName(QStringLiteral("logs"));
    // Logs, Data Folder, Back Up… and Copy MCP Command call model slots directly; Open Workspace,
    // Clients… and Uninstall… go through actions_.
    connect(logs, &QPushButton::clicked, &model_, &ServerModel::revealLogs);
    layout->addWidget(logs);
    return buttons;
}

QWidget* ServerDashboard::secondRow(const SymbolSource& symbols) {
    auto* buttons = new QWidget(this);
    auto* layout = row(buttons, 12);

    auto* dataFolder =
        symbolButton(QStringLiteral("Data Folder"), QStringLiteral("folder"), symbols);
    dataFolder->setObjectName(QStringLiteral("dataFolder"));
    connect(dataFolder, &QPushButton::clicked, &model_, &ServerModel::revealData);
    layout->addWidget(dataFolder);

    // It is kept as a member because checkBackUp enables it only when the server is inactive, not
    // busy, and the data folder holds config.json.
    backUp_ = symbolButton(QStringLiteral("Back Up…"),
                           QStringLiteral("externaldrive.badge.timemachine"), symbols);
    backUp_->setObjectName(QStringLiteral("backUp"));
    connect(backUp_, &QPushButton::clicked, &model_, &ServerModel::backup);
    layout->addWidget(backUp_);

    auto* clients =
        symbolButton(QStringLiteral("Clients…"), QStringLiteral("laptopcomputer"), symbols);
    clients->setObjectName(QStringLiteral("clients"));
    connect(clients, &QPushButton::clicked, this, [this] {
        if (actions_.openClients) {
            actions_.openClients();
        }
    });
    layout->addWidget(clients);
    layout->addStretch(1);

    // Unlike the other buttons of its row it has no symbol, and showState enables it only while
    // the server runs.
    copyMCP_ = new QPushButton(QStringLiteral("Copy MCP Command"), buttons);
    appearance::makeBordered(*copyMCP_);
    copyMCP_->setObjectName(QStringLiteral("copyMCP"));
    connect(copyMCP_, &QPushButton::clicked, &model_, &ServerModel::copyMCP);
    layout->addWidget(copyMCP_);
    return buttons;
}

QWidget* ServerDashboard::connectionBlock() {
    auto* block = new QWidget(this);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    // This line's text is fixed; only the SSH address and network IP lines below change, in
    // showState.
    auto* workspace = appearance::label(QStringLiteral("Local workspace: http://127.0.0.1:58090"),
                                        TextStyle::caption, block);
    appearance::makeSelectable(*workspace);
    layout->addWidget(workspace);

    sshAddress_ = appearance::label(QString(), TextStyle::caption, block);
    sshAddress_->setObjectName(QStringLiteral("sshAddress"));
    appearance::makeSelectable(*sshAddress_);
    layout->addWidget(sshAddress_);

    networkIp_ = appearance::label(QString(), TextStyle::caption, block);
    networkIp_->setObjectName(QStringLiteral("networkIp"));
    appearance::makeSelectable(*networkIp_);
    layout->addWidget(networkIp_);

    auto* remote = appearance::label(
        QStringLiteral("Remote access requires Remote Login on this Mac. The workspace is local; "
                       "use an SSH tunnel from another computer."),
        TextStyle::caption, block);
    remote->setWordWrap(true);
    appearance::setTextColour(*remote, appearance::secondary(*this));
    layout->addWidget(remote);

    // The footer puts the version caption on the left and Uninstall… on the right, with a stretch
    // between.
    auto* footer = new QWidget(block);
    auto* footerLayout = row(footer, 8);
    auto* version = appearance::label(QStringLiteral("Native server preview 0.2.3"),
                                      TextStyle::caption, footer);
    appearance::setTextColour(*version, appearance::secondary(*this));
    footerLayout->addWidget(version);
    footerLayout->addStretch(1);
    auto* uninstall = new QPushButton(QStringLiteral("Uninstall…"), footer);
    appearance::makeBordered(*uninstall);
    uninstall->setObjectName(QStringLiteral("uninstall"));
    connect(uninstall, &QPushButton::clicked, this, [this] {
        if (actions_.uninstall) {
            actions_.uninstall();
        }
    });
    footerLayout->addWidget(uninstall);
    layout->addWidget(footer);
    return block;
}

void ServerDashboard::scheduleShowState() {
    // An operation of the model announces several changes one after the
    // other (busy before the process exists, say); the window shows the
    // state once they are all made.
    if (!showPending_) {
        // The flag stops later signals of the same burst from queueing more calls. It is cleared
        // before showState runs, so a change made during showState schedules another pass.
        showPending_ = true;
        // A zero-delay single shot runs once control returns to the event loop, after the model's
        // whole series of signals. With this as its context, it is dropped if the dashboard is
        // destroyed first.
        QTimer::singleShot(0, this, [this] {
            showPending_ = false;
            showState();
        });
    }
}

void ServerDashboard::showState() {
    const bool busy = model_.busy();
    const bool runningNow = model_.running();
    // Running wins over busy: running shows green, busy but not running shows orange, and anything
    // else the secondary colour.
    dot_->setColour(runningNow ? appearance::green()
                    : busy     ? appearance::orange()
                               : appearance::secondary(*this));
    message_->setText(model_.message());
    busyIndicator_->setVisible(busy);

    for (const QString& key : ServerModel::serviceOrder()) {
        // A service missing from the model's map shows as Stopped.
        const QString state = model_.services().value(key, QStringLiteral("Stopped"));
        // The keys are the same serviceOrder keys that serviceGrid stored labels for, so each
        // lookup finds a label.
        QLabel* label = serviceStates_.value(key);
        label->setText(state);
        appearance::setTextColour(*label, state == running ? appearance::green()
                                                           : appearance::secondary(*this));
    }

    startStop_->setText(model_.active() ? QStringLiteral("Stop Server")
                                        : QStringLiteral("Start Server"));
    // While busy the button is disabled, so a second start or stop cannot be requested in the
    // middle of an operation.
    startStop_->setEnabled(!busy);
    openWorkspace_->setEnabled(runningNow);
    copyMCP_->setEnabled(runningNow);

    const QString errorText = model_.error().value_or(QString());
    const bool errorShown = model_.error().has_value();
    // isVisibleTo(this) compares with the area's own shown state, which stays meaningful even
    // while the window itself is hidden.
    if (error_->isVisibleTo(this) != errorShown || error_->label()->text() != errorText) {
        error_->setText(errorText);
        // Visibility follows has_value, not the text, so an error with empty text still shows the
        // area.
        error_->setVisible(errorShown);
    }
    lastBackup_->setVisible(model_.lastBackup().has_value());
    // Hidden lines keep no text, so that nothing stale reaches a screen reader.
    lastBackup_->setText(
        model_.lastBackup() ? QStringLiteral("Backup saved: ") + *model_.lastBackup() : QString());

    const ServerConnectionInfo& connection = model_.connection();
    sshAddress_->setText(QStringLiteral("Server (SSH): ") + connection.sshAddress());
    // Without an IPv4 address the line is hidden and emptied, like the backup line.
    networkIp_->setVisible(connection.ipv4.has_value());
    networkIp_->setText(connection.ipv4 ? QStringLiteral("Network IP: ") + *connection.ipv4
                                        : QString());
    // Every refresh rechecks Back Up…, since active and busy also gate it.
    checkBackUp();
}

void ServerDashboard::checkBackUp() {
    // For example, a stopped, idle server whose data folder lacks config.json keeps Back Up…
    // disabled until the file appears and a check runs.
    backUp_->setEnabled(!model_.active() && !model_.busy() &&
                        QFileInfo::exists(model_.data() + QStringLiteral("/config.json")));
}

void ServerDashboard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // showState also runs checkBackUp, so the button is up to date before the timer's first tick,
    // one interval after start.
    showState();
    backUpCheck_->start();
    Q_EMIT appeared();
}

void ServerDashboard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // While the window is hidden, only the model's signals and activation recheck the button.
    backUpCheck_->stop();
}

void ServerDashboard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only gaining activation triggers a check; losing it leaves the button as it is.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        checkBackUp();
    }
}

} // namespace quendra::server
