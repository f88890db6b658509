/*
 * Builds the client's main window content over one ClientModel and keeps it in step with the
 * model. The constructor lays out the header, empty-state panel, connection picker, action row,
 * agent picker, messages, notes and footer. It then routes every model change signal to
 * scheduleRefresh, which folds a burst of changes into one queued refresh that reads the model
 * afresh. User actions go straight to model slots. The one thing the view reports back is a
 * changed selection, through noteShownSelection, which tracks what was shown during each showing
 * of the window. Fonts, colours and symbols are set in applyStyle, which runs again when the
 * palette or font changes.
 */
#include "client/window/ClientView.h"

#include "client/window/EmptyStatePanel.h"
#include "client/window/TextStyle.h"
#include "shell/ButtonStyles.h"
#include "shell/Spinner.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quendra::client {
namespace {

constexpr int headerSymbolSize = 40;

// Uses the view's explicit size, so the text need not end in a null character; the bytes are read
// as UTF-8.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Lets the user select and copy the label's text with mouse or keyboard; the label is returned so
// it can be wrapped around a new.
QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

// Labels of the two pickers share one width so that the pickers line up.
void alignLabels(QLabel* first, QLabel* second) {
    // Relies on size hints, so both labels must already hold their text; a longer label later
    // would not widen the other.
    const int width = qMax(first->sizeHint().width(), second->sizeHint().width());
    first->setFixedWidth(width);
    second->setFixedWidth(width);
}

} // namespace

ClientView::ClientView(ClientModel& model, ClientSymbols symbols, QWidget* parent)
    : QWidget(parent), model_(model), symbols_(std::move(symbols)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);

    // Widgets appear top to bottom in the order they are added here.
    layout->addWidget(makeHeader());
    emptyPanel_ = new EmptyStatePanel(symbols_, this);
    emptyPanel_->setObjectName(QStringLiteral("emptyPanel"));
    layout->addWidget(emptyPanel_);
    // Must come before makeAgentRow, which aligns its label with connectionLabel_ created here; in
    // the other order that pointer would still be unset.
    layout->addWidget(makeConnectionArea());
    layout->addWidget(makeActionRow());

    openButton_ = new QPushButton(QStringLiteral("Open Quendra"), this);
    openButton_->setObjectName(QStringLiteral("openButton"));
    connect(openButton_, &QPushButton::clicked, &model_, &ClientModel::openWorkspace);
    layout->addWidget(openButton_, 0, Qt::AlignLeft);

    divider_ = new QFrame(this);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider_);

    layout->addWidget(makeAgentRow());

    configureButton_ = new QPushButton(this);
    configureButton_->setObjectName(QStringLiteral("configureButton"));
    connect(configureButton_, &QPushButton::clicked, &model_, &ClientModel::configureAgent);
    layout->addWidget(configureButton_, 0, Qt::AlignLeft);

    message_ = selectable(new QLabel(this));
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    layout->addWidget(message_);

    error_ = selectable(new QLabel(this));
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    layout->addWidget(error_);

    settingsNote_ = makeNote(QStringLiteral(
        "Agent settings change only when you click Configure. Existing settings are backed up. "
        "The client stays in the menu bar when this window closes. Click the head-and-brain "
        "icon to open Skyloom and your other Quendra tools."));
    layout->addWidget(settingsNote_);
    networkNote_ = makeNote(QStringLiteral(
        "ChatGPT Desktop / Codex supports local MCP commands. Hosted ChatGPT uses its own remote "
        "connection flow. SSH requires Remote Login on the server and a reachable network "
        "address."));
    layout->addWidget(networkNote_);

    // Extra height goes above the footer, which keeps to the bottom edge.
    layout->addStretch(1);
    layout->addWidget(makeFooter());

    // Every change signal funnels into scheduleRefresh, so several changes in one pass of the
    // event loop cost a single refresh.
    connect(&model_, &ClientModel::busyChanged, this, &ClientView::scheduleRefresh);
    connect(&model_, &ClientModel::verifiedChanged, this, &ClientView::scheduleRefresh);
    connect(&model_, &ClientModel::profilesChanged, this, &ClientView::scheduleRefresh);
    connect(&model_, &ClientModel::selectedChanged, this, &ClientView::scheduleRefresh);
    connect(&model_, &ClientModel::agentChanged, this, &ClientView::scheduleRefresh);
    connect(&model_, &ClientModel::messageChanged, this, &ClientView::scheduleRefresh);
    connect(&model_, &ClientModel::errorChanged, this, &ClientView::scheduleRefresh);

    // The style is applied before the first refresh, and refresh is called directly rather than
    // queued, so the widgets hold the model's state before the view is first shown.
    applyStyle();
    refresh();
}

QWidget* ClientView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    symbol_ = new QLabel(header);
    symbol_->setObjectName(QStringLiteral("symbol"));
    // The label's fixed size matches the pixmap size drawn in applyStyle, so the header keeps its
    // height whether or not a symbol is shown.
    symbol_->setFixedSize(headerSymbolSize, headerSymbolSize);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new QLabel(QStringLiteral("Quendra Client"), header);
    title_->setObjectName(QStringLiteral("title"));
    tagline_ = new QLabel(QStringLiteral("Your agents. Your server."), header);
    tagline_->setObjectName(QStringLiteral("tagline"));
    titles->addWidget(title_);
    titles->addWidget(tagline_);
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

QWidget* ClientView::makeConnectionArea() {
    connectionArea_ = new QWidget(this);
    connectionArea_->setObjectName(QStringLiteral("connectionArea"));
    auto* area = new QVBoxLayout(connectionArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    connectionLabel_ = new QLabel(QStringLiteral("Connection"), connectionArea_);
    connectionPicker_ = new QComboBox(connectionArea_);
    connectionPicker_->setObjectName(QStringLiteral("connectionPicker"));
    connectionPicker_->setAccessibleName(QStringLiteral("Connection"));
    // Labels may run to 100 characters: the picker keeps its width and its
    // list shows them whole.
    connectionPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connectionPicker_->setMinimumContentsLength(24);
    connectionLabel_->setBuddy(connectionPicker_);
    // activated fires only on a user's choice, not on the setCurrentIndex in fillConnectionPicker,
    // so a refresh never writes back to the model. Each item's data holds the profile id.
    connect(connectionPicker_, &QComboBox::activated, this, [this](int index) {
        model_.setSelected(connectionPicker_->itemData(index).toString());
    });
    row->addWidget(connectionLabel_);
    row->addWidget(connectionPicker_);
    row->addStretch(1);
    area->addLayout(row);

    endpoint_ = selectable(new QLabel(connectionArea_));
    endpoint_->setObjectName(QStringLiteral("endpoint"));
    area->addWidget(endpoint_);
    pinned_ = new QLabel(
        QStringLiteral("Server identity is pinned. Your SSH key is stored in macOS Keychain."),
        connectionArea_);
    pinned_->setObjectName(QStringLiteral("pinned"));
    pinned_->setWordWrap(true);
    area->addWidget(pinned_);
    return connectionArea_;
}

QWidget* ClientView::makeActionRow() {
    auto* actions = new QWidget(this);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    importButton_ = new QPushButton(QStringLiteral("Import Connection…"), actions);
    importButton_->setObjectName(QStringLiteral("importButton"));
    connect(importButton_, &QPushButton::clicked, &model_, &ClientModel::importFile);
    spinner_ = new shell::Spinner(actions);
    spinner_->setObjectName(QStringLiteral("spinner"));
    // "&&" shows one ampersand instead of marking a mnemonic.
    connectButton_ = new QPushButton(QStringLiteral("Connect && Verify"), actions);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    connect(connectButton_, &QPushButton::clicked, &model_, &ClientModel::connectNow);
    row->addWidget(importButton_);
    row->addWidget(spinner_);
    row->addWidget(connectButton_);
    row->addStretch(1);
    return actions;
}

QWidget* ClientView::makeAgentRow() {
    auto* agents = new QWidget(this);
    auto* row = new QHBoxLayout(agents);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    agentLabel_ = new QLabel(QStringLiteral("Agent"), agents);
    agentPicker_ = new QComboBox(agents);
    agentPicker_->setObjectName(QStringLiteral("agentPicker"));
    agentPicker_->setAccessibleName(QStringLiteral("Agent"));
    agentPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    agentPicker_->setMinimumContentsLength(24);
    // Items are added in the order of Agent::allCases, so a picker index maps straight back to an
    // agent; both the activated handler and refresh rely on that order.
    for (const Agent agent : Agent::allCases) {
        agentPicker_->addItem(text(agent.rawValue()));
    }
    agentLabel_->setBuddy(agentPicker_);
    connect(agentPicker_, &QComboBox::activated, this, [this](int index) {
        // Guards against an index outside the list, such as -1 when the picker has no current
        // item.
        if (index >= 0 && static_cast<std::size_t>(index) < Agent::allCases.size()) {
            model_.setAgent(Agent::allCases.at(static_cast<std::size_t>(index)));
        }
    });
    row->addWidget(agentLabel_);
    row->addWidget(agentPicker_);
    row->addStretch(1);
    alignLabels(connectionLabel_, agentLabel_);
    return agents;
}

QWidget* ClientView::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    version_ = new QLabel(
        QStringLiteral("Universal Mac preview 0.1.3 • Apple Silicon + Intel • macOS 14+"), footer);
    version_->setObjectName(QStringLiteral("version"));
    uninstallButton_ = new QPushButton(QStringLiteral("Uninstall…"), footer);
    uninstallButton_->setObjectName(QStringLiteral("uninstallButton"));
    // The view only forwards the click as its own signal; what uninstalling does is left to
    // whoever connects it.
    connect(uninstallButton_, &QPushButton::clicked, this, &ClientView::uninstallRequested);
    row->addWidget(version_);
    row->addStretch(1);
    row->addWidget(uninstallButton_);
    return footer;
}

QLabel* ClientView::makeNote(const QString& note) {
    auto* label = new QLabel(note, this);
    label->setWordWrap(true);
    return label;
}

void ClientView::applyStyle() {
    // Every font and colour below derives from the widget's current font and palette, which is why
    // changeEvent reruns this.
    const QFont base = font();
    const QPalette& colours = palette();

    title_->setFont(style::title(base));
    style::setTextColor(*tagline_, style::secondary(colours));
    endpoint_->setFont(style::monospacedBody(base));
    pinned_->setFont(style::caption(base));
    style::setTextColor(*pinned_, style::secondary(colours));
    message_->setFont(style::callout(base));
    error_->setFont(style::callout(base));
    style::setTextColor(*error_, style::failure(colours));
    for (QLabel* note : {settingsNote_, networkNote_}) {
        note->setFont(style::caption(base));
        style::setTextColor(*note, style::secondary(colours));
    }
    version_->setFont(style::smallestCaption(base));
    style::setTextColor(*version_, style::secondary(colours));
    uninstallButton_->setFont(style::caption(base));
    style::setTextColor(*divider_, style::separator(colours));

    const QColor teal = style::teal(colours);
    // An empty symbols function means no symbols at all. The header symbol is hidden whenever its
    // icon is null, and the open button gets a null icon.
    const bool hasSymbols = static_cast<bool>(symbols_);
    const QIcon brain = hasSymbols ? symbols_(QStringLiteral("brain.head.profile"), teal) : QIcon();
    symbol_->setVisible(!brain.isNull());
    // The pixmap is drawn at the widget's device pixel ratio so the 40-point symbol stays sharp on
    // high-density screens.
    symbol_->setPixmap(
        brain.pixmap(QSize(headerSymbolSize, headerSymbolSize), devicePixelRatioF()));
    shell::setButtonSymbol(*openButton_, hasSymbols ? symbols_(QStringLiteral("globe"),
                                                               colours.color(QPalette::ButtonText))
                                                    : QIcon());

    // The one prominent action is filled with the accent; the others are
    // plain.
    shell::styleButton(*connectButton_, shell::ButtonStyle::filled, colours);
    for (QPushButton* button : {importButton_, openButton_, configureButton_, uninstallButton_}) {
        shell::styleButton(*button, shell::ButtonStyle::plain, colours);
    }
}

void ClientView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the view appears, a refresh is queued so that the picker and the recorded
    // selection catch up with the model.
    scheduleRefresh();
}

void ClientView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Shown again, the picker starts afresh, as a newly opened window does.
    shownSelection_.reset();
}

void ClientView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only palette and font changes matter, since those are the inputs applyStyle derives
    // everything from.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        applyStyle();
    }
}

void ClientView::scheduleRefresh() {
    // The flag keeps at most one refresh queued. It is cleared at the start of refresh, so a
    // change made during a refresh queues another.
    if (refreshQueued_) {
        return;
    }
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, &ClientView::refresh, Qt::QueuedConnection);
}

void ClientView::refresh() {
    refreshQueued_ = false;
    const bool busy = model_.busy();
    const std::optional<ConnectionProfile> current = model_.profile();
    // An empty profile list shows the empty-state panel in place of the whole connection area.
    const bool empty = model_.profiles().empty();

    emptyPanel_->setVisible(empty);
    connectionArea_->setVisible(!empty);
    fillConnectionPicker();
    connectionPicker_->setEnabled(!busy);
    endpoint_->setVisible(current.has_value());
    pinned_->setVisible(current.has_value());
    endpoint_->setText(current ? QString::fromStdString(current->endpoint()) : QString());

    importButton_->setEnabled(!busy);
    spinner_->setVisible(busy);
    // Connect needs a current profile, Open also needs that profile enrolled, and Configure needs
    // a verified connection; all three, with Import and the picker, stay disabled while the model
    // is busy.
    connectButton_->setEnabled(current.has_value() && !busy);
    openButton_->setEnabled(current.has_value() && current->isEnrolled() && !busy);

    const Agent agent = model_.agent();
    // Selects the index whose agent matches the model; if none matches, the picker keeps its
    // previous item.
    for (std::size_t i = 0; i < Agent::allCases.size(); ++i) {
        if (Agent::allCases.at(i) == agent) {
            agentPicker_->setCurrentIndex(static_cast<int>(i));
        }
    }
    // For Agent::other the button copies the configuration instead of configuring an agent, and
    // its text says so.
    configureButton_->setText(agent == Agent::other ? QStringLiteral("Copy MCP Configuration")
                                                    : QStringLiteral("Configure Selected Agent"));
    configureButton_->setEnabled(model_.verified() && !busy);

    message_->setText(model_.message());
    // The error label is shown only while the model holds an error; otherwise its text is emptied
    // as well.
    error_->setVisible(model_.error().has_value());
    error_->setText(model_.error().value_or(QString()));

    // Runs last, after the picker already shows the model's selection.
    noteShownSelection();
}

void ClientView::fillConnectionPicker() {
    const ProfileList& profiles = model_.profiles();
    // The picker is rebuilt only when the count, an id or a label differs position by position.
    // The same three profiles in the same order leave the items alone, while one renamed label or
    // a reorder clears and refills the whole list.
    bool same = connectionPicker_->count() == static_cast<int>(profiles.size());
    for (int i = 0; same && i < connectionPicker_->count(); ++i) {
        const ConnectionProfile& entry = profiles.at(static_cast<std::size_t>(i));
        same = connectionPicker_->itemData(i).toString() == QString::fromStdString(entry.id) &&
               connectionPicker_->itemText(i) == QString::fromStdString(entry.label);
    }
    if (!same) {
        connectionPicker_->clear();
        for (const ConnectionProfile& entry : profiles) {
            connectionPicker_->addItem(QString::fromStdString(entry.label),
                                       QString::fromStdString(entry.id));
        }
    }
    // findData gives -1 when the selected id is not in the list, which leaves the picker with no
    // current item.
    connectionPicker_->setCurrentIndex(connectionPicker_->findData(model_.selected()));
}

void ClientView::noteShownSelection() {
    // With no profiles, or while the view is hidden, the recorded selection is forgotten, so the
    // next showing starts fresh.
    if (model_.profiles().empty() || !isVisible()) {
        shownSelection_.reset();
        return;
    }
    if (!shownSelection_) {
        // First shown: the selection it appears with is no change.
        shownSelection_ = model_.selected();
        return;
    }
    // Only a change seen while the view stays visible is reported. For example, if the view is
    // shown with profile A and the model then selects B, the model hears selectionChanged once and
    // B is recorded, so a further refresh with B reports nothing.
    if (*shownSelection_ != model_.selected()) {
        shownSelection_ = model_.selected();
        model_.selectionChanged();
    }
}

} // namespace quendra::client
