/*
 * Builds the clients window from the top down: title, explanatory texts, the new client form, the
 * action row, the scrolling list of clients, and the message and error lines. The panel makes and
 * owns its ClientAccessModel; the form's fields stay bound to the model's text properties, and the
 * buttons call the model with the app's ServerModel. Any change to the client list rebuilds the
 * rows through showRows, which ends in showState; busy, message, error and server running changes
 * go straight to showState, which sets what is enabled and shown. Each non-spontaneous show asks
 * the model to refresh the list.
 */
#include "server/window/ClientAccessPanel.h"

#include "core/Paths.h"
#include "server/ServerModel.h"
#include "server/access/ClientAccessModel.h"
#include "server/window/Appearance.h"
#include "shell/Spinner.h"

#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quendra::server {
namespace {

using appearance::TextStyle;

// The parent must not be null, since the colour is read from its palette, once, when the label is
// made.
QLabel* wrapped(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = appearance::label(text, style, parent);
    label->setWordWrap(true);
    appearance::setTextColour(*label, appearance::secondary(*parent));
    return label;
}

// Keeps a line edit and one text property of the model in step: what the
// field shows is what the model holds, whether typed or set by assistive
// technology (which sets the text without an edit), and the model's changes
// show in the field.
void bind(QLineEdit& field, const QString& initial, ClientAccessModel& model,
          void (ClientAccessModel::*set)(const QString&),
          void (ClientAccessModel::*changed)(const QString&)) {
    // The text is set before the connections, so showing the initial value does not call the
    // model's setter.
    field.setText(initial);
    QObject::connect(&field, &QLineEdit::textChanged, &model,
                     [&model, set](const QString& text) { (model.*set)(text); });
    // The comparison ends the loop when the model echoes back a value typed into the field, and
    // leaves the field alone when the text already matches.
    QObject::connect(&model, changed, &field, [&field](const QString& text) {
        if (field.text() != text) {
            field.setText(text);
        }
    });
}

} // namespace

// model_ is made in the initialiser list, before form() binds fields to it; it has no Qt parent,
// and the destructor disposes of it.
ClientAccessPanel::ClientAccessPanel(ServerModel& server,
                                     std::unique_ptr<ClientAccessPlatform> platform,
                                     const SymbolSource& symbols, QWidget* parent)
    : QWidget(parent), server_(server), model_(new ClientAccessModel(std::move(platform))) {
    setWindowTitle(windowTitleText());
    setMinimumSize(680, 650);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);

    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    auto* icon = new QLabel(title);
    // The icon is as tall as a line of the bold large title, so it matches the title text beside
    // it.
    const int iconSize = QFontMetrics(appearance::font(TextStyle::largeTitle, true)).height();
    icon->setPixmap(tintedSymbol(symbols(QStringLiteral("laptopcomputer.and.arrow.down")), iconSize,
                                 palette().color(QPalette::WindowText), devicePixelRatioF()));
    titleRow->addWidget(icon);
    auto* titleText =
        appearance::label(QStringLiteral("Connect Your Agents"), TextStyle::largeTitle, title);
    titleText->setFont(appearance::font(TextStyle::largeTitle, true));
    titleRow->addWidget(titleText);
    titleRow->addStretch(1);
    column->addWidget(title);

    column->addWidget(wrapped(QStringLiteral("Create a universal Mac client for this server. It "
                                             "works locally or from another Mac over SSH."),
                              TextStyle::body, this));
    // form(), actionRow() and clientList() fill in the member pointers that showRows and showState
    // use, so they must all run before showRows at the end.
    column->addWidget(form());
    column->addWidget(wrapped(
        QStringLiteral("Enable Remote Login in System Settings → General → Sharing and allow this "
                       "Mac account. Use a network address reachable from the client. No router "
                       "changes are made automatically."),
        TextStyle::callout, this));
    column->addWidget(actionRow());
    column->addWidget(wrapped(
        QStringLiteral("The ZIP includes a one-time setup key, valid for 24 hours. Keep it "
                       "private. On first connection the client creates its own key in Keychain. "
                       "Keys permit Quendra MCP and workspace access only; they cannot open a "
                       "shell or forward arbitrary ports."),
        TextStyle::caption, this));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    column->addWidget(
        appearance::label(QStringLiteral("Client access"), TextStyle::headline, this));
    column->addWidget(clientList(), 1);

    message_ = appearance::label(QString(), TextStyle::callout, this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    appearance::makeSelectable(*message_);
    column->addWidget(message_);

    error_ = appearance::label(QString(), TextStyle::callout, this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    appearance::setTextColour(*error_, appearance::red());
    appearance::makeSelectable(*error_);
    column->addWidget(error_);

    column->addWidget(wrapped(
        QStringLiteral("Client: Apple Silicon + Intel, macOS 14+. Server: Apple Silicon. ChatGPT "
                       "Desktop / Codex, Claude Desktop, Hermes, and other local MCP clients are "
                       "supported. Hosted agents need their own remote connector."),
        TextStyle::caption, this));

    // Only a change of the client list rebuilds the rows; every other change goes to showState
    // alone.
    connect(model_, &ClientAccessModel::clientsChanged, this, &ClientAccessPanel::showRows);
    connect(model_, &ClientAccessModel::busyChanged, this, &ClientAccessPanel::showState);
    connect(model_, &ClientAccessModel::messageChanged, this, &ClientAccessPanel::showState);
    connect(model_, &ClientAccessModel::errorChanged, this, &ClientAccessPanel::showState);
    connect(&server_, &ServerModel::runningChanged, this, &ClientAccessPanel::showState);
    showRows();
}

// Disconnecting first keeps the model's later signals from reaching slots that touch this panel's
// widgets; the model is then passed to deleteWhenDone instead of being deleted here.
ClientAccessPanel::~ClientAccessPanel() {
    model_->disconnect(this);
    model_->deleteWhenDone();
}

QWidget* ClientAccessPanel::form() {
    auto* form = new QWidget(this);
    auto* layout = new QFormLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // The caption is the edit's buddy and its accessible name is the same text, so the field is
    // named both on screen and to assistive technology.
    const auto field = [&](const QString& name, const QString& objectName) {
        auto* edit = new QLineEdit(form);
        edit->setObjectName(objectName);
        edit->setAccessibleName(name);
        auto* caption = new QLabel(name, form);
        caption->setBuddy(edit);
        layout->addRow(caption, edit);
        return edit;
    };
    label_ = field(QStringLiteral("Client name"), QStringLiteral("label"));
    host_ = field(QStringLiteral("Server hostname or IP"), QStringLiteral("host"));
    port_ = field(QStringLiteral("SSH port"), QStringLiteral("port"));
    bind(*label_, model_->label(), *model_, &ClientAccessModel::setLabel,
         &ClientAccessModel::labelChanged);
    bind(*host_, model_->host(), *model_, &ClientAccessModel::setHost,
         &ClientAccessModel::hostChanged);
    bind(*port_, model_->port(), *model_, &ClientAccessModel::setPort,
         &ClientAccessModel::portChanged);

    // The login name is read once, when the form is built.
    auto* user = new QLabel(QString::fromStdString(loginName()), form);
    user->setObjectName(QStringLiteral("user"));
    user->setAccessibleName(QStringLiteral("SSH username"));
    appearance::makeSelectable(*user);
    layout->addRow(QStringLiteral("SSH username"), user);
    return form;
}

QWidget* ClientAccessPanel::actionRow() {
    auto* actions = new QWidget(this);
    auto* layout = new QHBoxLayout(actions);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    download_ = new QPushButton(QStringLiteral("Download Configured Client…"), actions);
    download_->setObjectName(QStringLiteral("download"));
    appearance::makeProminent(*download_);
    // Download is enabled only while the server runs and the model is not busy; showState sees to
    // that.
    connect(download_, &QPushButton::clicked, this, [this] { model_->download(server_); });
    layout->addWidget(download_, 0, Qt::AlignVCenter);

    busyIndicator_ = new shell::Spinner(actions);
    busyIndicator_->setObjectName(QStringLiteral("busyIndicator"));
    layout->addWidget(busyIndicator_, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    // Refresh depends only on the model not being busy, so it stays usable while the server is
    // stopped.
    refresh_ = new QPushButton(QStringLiteral("Refresh"), actions);
    appearance::makeBordered(*refresh_);
    refresh_->setObjectName(QStringLiteral("refresh"));
    connect(refresh_, &QPushButton::clicked, this, [this] { model_->refresh(server_); });
    layout->addWidget(refresh_, 0, Qt::AlignVCenter);
    return actions;
}

QWidget* ClientAccessPanel::clientList() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("clientList"));
    scroll->setAccessibleName(QStringLiteral("Client access"));
    scroll->setMinimumHeight(120);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the rows' buttons, which the list scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);

    // The content layout always holds empty_ at index 0 and a stretch last, with the client rows
    // between them; showRows depends on this order.
    auto* content = new QWidget(scroll);
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(10);
    empty_ = appearance::label(QStringLiteral("No clients created yet."), TextStyle::body, content);
    appearance::setTextColour(*empty_, appearance::secondary(*this));
    rows_->addWidget(empty_);
    rows_->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

void ClientAccessPanel::showRows() {
    // Every row but the empty text and the closing stretch goes.
    while (rows_->count() > 2) {
        // Taking index 1 each pass removes the first row until only empty_ and the stretch are
        // left; three clients give five items and three passes.
        QLayoutItem* item = rows_->takeAt(1);
        // Deleting the row widget deletes its Revoke button, so the button list is cleared right
        // after and holds no stale pointers.
        delete item->widget();
        delete item;
    }
    revokeButtons_.clear();
    revocable_.clear();

    const ClientRows& clients = model_->clients();
    empty_->setVisible(clients.empty());
    // One timestamp for every row, so all state texts are measured against the same moment.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    QWidget* content = rows_->parentWidget();
    // Rows go in after empty_ from index 1, while their object names count from 0: client-0,
    // client-1 and so on.
    int position = 1;
    for (const json::Value& client : clients) {
        auto* rowWidget = new QWidget(content);
        rowWidget->setObjectName(QStringLiteral("client-%1").arg(position - 1));
        appearance::makeCard(*rowWidget, 8);
        auto* layout = new QHBoxLayout(rowWidget);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);

        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(appearance::label(row::label(client), TextStyle::body, rowWidget));
        auto* id = appearance::label(row::shortId(client), TextStyle::caption, rowWidget);
        appearance::setTextColour(*id, appearance::secondary(*this));
        names->addWidget(id);
        layout->addLayout(names);
        layout->addStretch(1);

        auto* state = appearance::label(row::stateText(client, now), TextStyle::caption, rowWidget);
        state->setObjectName(QStringLiteral("state"));
        layout->addWidget(state, 0, Qt::AlignVCenter);

        auto* revoke = new QPushButton(QStringLiteral("Revoke"), rowWidget);
        appearance::makeBordered(*revoke);
        revoke->setObjectName(QStringLiteral("revoke"));
        revoke->setAccessibleDescription(row::label(client));
        connect(revoke, &QPushButton::clicked, this,
                [this, clientId = row::id(client)] { model_->revoke(server_, clientId); });
        layout->addWidget(revoke, 0, Qt::AlignVCenter);

        rows_->insertWidget(position++, rowWidget);
        revokeButtons_.append(revoke);
        // revocable_ runs parallel to revokeButtons_, index for index, for showState to read.
        revocable_.append(row::revocable(client));
    }
    showState();
}

void ClientAccessPanel::showState() {
    const bool busy = model_->busy();
    download_->setEnabled(server_.running() && !busy);
    refresh_->setEnabled(!busy);
    busyIndicator_->setVisible(busy);
    for (int i = 0; i < revokeButtons_.size(); ++i) {
        // A Revoke button is enabled only when its client is revocable and no command is under
        // way.
        revokeButtons_.at(i)->setEnabled(revocable_.at(i) && !busy);
    }
    // The message line hides when its text is empty, while the error line shows whenever an error
    // is present, even an empty one.
    message_->setVisible(!model_->message().isEmpty());
    message_->setText(model_->message());
    error_->setVisible(model_->error().has_value());
    error_->setText(model_->error().value_or(QString()));
}

void ClientAccessPanel::showEvent(QShowEvent* event) {
    // The height is fitted before the base showEvent, with the same 650 minimum the constructor
    // sets, measured at the 680 minimum width.
    appearance::fitMinimumHeight(*this, 650);
    QWidget::showEvent(event);
    // Each time the window shows, not when it merely comes back from being
    // minimised.
    if (!event->spontaneous()) {
        // The list reloads on every show after a hide, not just the first one.
        model_->refresh(server_);
    }
}

} // namespace quendra::server
