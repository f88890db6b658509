/*
 * Builds the uninstaller's main window around the model: a title, one box per component with
 * remove and keep ticks and an app chooser, the data paths, the message, a scrolling result list,
 * an error line and the buttons. User edits flow through writeSelection into setSelection. Model
 * signals flow back through showSelection, showState and showResults, which set the widgets from
 * the model's current values. applyColours recolours the labels collected in secondary_, the error
 * line, the warning lines and the buttons whenever the palette changes.
 */
#include "uninstaller/window/UninstallWindow.h"

#include "shell/ButtonStyles.h"
#include "shell/Palette.h"
#include "shell/Spinner.h"
#include "shell/Symbols.h"
#include "uninstaller/window/TextStyles.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quendra {
namespace {

using window::TextStyle;

// Shown in place of the path when a component has no app.
const QString appNotFound = QStringLiteral("App not found — saved components can still be removed");

// decodeName turns the path's native bytes into a QString with the local file-name encoding.
QString pathText(const std::filesystem::path& path) {
    return QFile::decodeName(path.c_str());
}

QWidget* title(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* text = new QLabel(QStringLiteral("Uninstall Quendra"), row);
    window::applyStyle(text, TextStyle::largeTitle);
    auto* symbol = new QLabel(row);
    // The symbol is drawn at twice the title's line height and given device pixel ratio 2, so it
    // appears one line high at double resolution.
    const int side = QFontMetrics(text->font()).height();
    QImage image = shell::symbolImage(QStringLiteral("trash"), side * 2,
                                      text->palette().color(QPalette::WindowText));
    image.setDevicePixelRatio(2);
    symbol->setPixmap(QPixmap::fromImage(image));
    layout->addWidget(symbol);
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

} // namespace

UninstallWindow::UninstallWindow(UninstallModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model) {
    setObjectName(QStringLiteral("uninstall"));
    setWindowTitle(QStringLiteral("Uninstall Quendra"));
    auto* content = new QWidget(this);
    content->setMinimumSize(minimumContentSize);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(15);

    column->addWidget(title(content));
    auto* tagline = new QLabel(
        QStringLiteral("Remove the server, the client, or both from this Mac."), content);
    // Collected so that applyColours paints it in the secondary colour.
    secondary_.append(tagline);
    column->addWidget(tagline);

    // addComponentBox returns the box's widgets, which showSelection, showState and writeSelection
    // use later.
    server_ = addComponentBox(
        column, QStringLiteral("Quendra Server"), QStringLiteral("server"),
        QStringLiteral("Keep server data: memories, databases and settings"),
        QStringLiteral(
            "Client SSH access will be revoked. External backup files are always kept."));
    client_ = addComponentBox(
        column, QStringLiteral("Quendra Client"), QStringLiteral("client"),
        QStringLiteral("Keep saved connection profiles and Keychain keys"),
        QStringLiteral("Quendra's agent entries and connection helpers will be removed. Other "
                       "agent settings will be kept and backed up."));

    // The layout is fixed at construction, so these path captions never need updating.
    column->addWidget(
        secondaryLabel(QStringLiteral("Server data: ") + pathText(model.layout().serverData),
                       TextStyle::caption, content));
    column->addWidget(secondaryLabel(QStringLiteral("Client connections: ") +
                                         pathText(model.layout().clientData()),
                                     TextStyle::caption, content));

    message_ = window::selectableLabel(model.message(), TextStyle::callout, content);
    column->addWidget(message_);

    // The results scroll between 100 and 180 pixels high, with no horizontal bar because the
    // labels wrap.
    results_ = new QScrollArea(content);
    results_->setWidgetResizable(true);
    results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    results_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    results_->setMinimumHeight(100);
    results_->setMaximumHeight(180);
    // The results scroll; Tab skips the area, which holds no control.
    results_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(results_);

    // Below the results: after a run that stopped part-way, what it did
    // comes first and then what stopped it.
    error_ = window::selectableLabel({}, TextStyle::callout, content);
    column->addWidget(error_);

    // The stretch keeps the buttons at the bottom when the window is taller than its content.
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    progress_ = new shell::Spinner(content);
    buttons->addWidget(progress_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    quit_ = new QPushButton(content);
    quit_->setAutoDefault(false);
    // The window only asks to quit; the quit path decides, and the delegate refuses while a run is
    // busy.
    connect(quit_, &QPushButton::clicked, this, &UninstallWindow::quitRequested);
    buttons->addWidget(quit_, 0, Qt::AlignVCenter);
    uninstall_ = new QPushButton(QStringLiteral("Uninstall…"), content);
    uninstall_->setAutoDefault(false);
    // The click goes straight to begin, which shows the confirmation itself.
    connect(uninstall_, &QPushButton::clicked, &model, &UninstallModel::begin);
    buttons->addWidget(uninstall_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    column->addWidget(secondaryLabel(
        QStringLiteral("Nothing is removed until you confirm. macOS Remote Login, user accounts, "
                       "unrelated apps and external backups are not changed."),
        TextStyle::caption, content));

    setCentralWidget(content);
    resize(defaultSize);

    // A selection change can enable or disable Uninstall, so the state is refreshed too.
    connect(&model, &UninstallModel::selectionChanged, this, [this] {
        showSelection();
        showState();
    });
    // Both signals carry a bool and showState takes no arguments, so one loop connects both and
    // the bool is dropped.
    for (const auto changed : {&UninstallModel::busyChanged, &UninstallModel::finishedChanged}) {
        connect(&model, changed, this, &UninstallWindow::showState);
    }
    // The message label follows the model directly, with no show method in between.
    connect(&model, &UninstallModel::messageChanged, message_, &QLabel::setText);
    connect(&model, &UninstallModel::errorChanged, this, &UninstallWindow::showState);
    connect(&model, &UninstallModel::detailsChanged, this, &UninstallWindow::showResults);
    connect(&model, &UninstallModel::warningsChanged, this, &UninstallWindow::showResults);
    // The initial fill from the model, since the signals only report later changes.
    showSelection();
    showState();
    showResults();
    applyColours();
}

QLabel* UninstallWindow::secondaryLabel(const QString& text, TextStyle style, QWidget* parent) {
    QLabel* label = window::selectableLabel(text, style, parent);
    secondary_.append(label);
    return label;
}

void UninstallWindow::applyColours() {
    // The window's palette: its parts hear of a change only after it.
    for (QLabel* label : std::as_const(secondary_)) {
        window::makeSecondary(label, palette());
    }
    window::setTextColor(error_, shell::palette::failure(palette()));
    // Warning lines are found by the object name showResults gives them, because the result widget
    // is replaced on every change.
    if (const QWidget* lines = results_->widget()) {
        for (QLabel* warning : lines->findChildren<QLabel*>(QStringLiteral("warning"))) {
            window::setTextColor(warning, shell::palette::warning(palette()));
        }
    }
    // Disabled, it looks like any other disabled button.
    shell::styleButton(*uninstall_, shell::ButtonStyle::destructive, palette());
    shell::styleButton(*quit_, shell::ButtonStyle::plain, palette());
    for (QPushButton* choose : {server_.choose, client_.choose}) {
        shell::styleButton(*choose, shell::ButtonStyle::plain, palette());
    }
}

void UninstallWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The window may hear of its palette before it has all its parts.
    if (event->type() == QEvent::PaletteChange && uninstall_ != nullptr) {
        applyColours();
    }
}

UninstallWindow::ComponentBox
UninstallWindow::addComponentBox(QVBoxLayout* column, const QString& name, const QString& component,
                                 const QString& keep, const QString& note) {
    // Value-initialised, so every pointer is null until it is created below.
    ComponentBox parts{};
    parts.box = new QGroupBox(column->parentWidget());
    auto* inner = new QVBoxLayout(parts.box);
    inner->setContentsMargins(8, 8, 8, 8);
    inner->setSpacing(10);

    parts.remove = new QCheckBox(name, parts.box);
    window::applyStyle(parts.remove, TextStyle::headline);
    // Either tick writes the whole selection back, read from all four boxes.
    connect(parts.remove, &QCheckBox::toggled, this, &UninstallWindow::writeSelection);
    inner->addWidget(parts.remove);

    auto* row = new QHBoxLayout;
    // The app caption starts empty; showSelection fills in the path or the not-found text.
    parts.app = secondaryLabel({}, TextStyle::caption, parts.box);
    row->addWidget(parts.app, 1);
    parts.choose = new QPushButton(QStringLiteral("Choose App…"), parts.box);
    parts.choose->setAutoDefault(false);
    // The two buttons read the same; a screen reader tells them apart.
    QString named = component;
    // Capitalises the first letter: "server" becomes "Server", giving "Choose Server App…".
    named[0] = named[0].toUpper();
    parts.choose->setAccessibleName(QStringLiteral("Choose %1 App…").arg(named));
    // The component text is captured by value, so each button calls chooseApp with its own
    // component.
    connect(parts.choose, &QPushButton::clicked, this,
            [this, component] { model_.chooseApp(component); });
    row->addWidget(parts.choose, 0, Qt::AlignVCenter);
    inner->addLayout(row);

    parts.keep = new QCheckBox(keep, parts.box);
    connect(parts.keep, &QCheckBox::toggled, this, &UninstallWindow::writeSelection);
    inner->addWidget(parts.keep);

    inner->addWidget(secondaryLabel(note, TextStyle::caption, parts.box));
    column->addWidget(parts.box);
    return parts;
}

void UninstallWindow::writeSelection() {
    // Starts from the model's selection so that the app paths, which no tick box holds, are kept.
    UninstallSelection selection = model_.selection();
    selection.server = server_.remove->isChecked();
    selection.keepServerData = server_.keep->isChecked();
    selection.client = client_.remove->isChecked();
    selection.keepClientConnections = client_.keep->isChecked();
    model_.setSelection(selection);
}

void UninstallWindow::showSelection() {
    const UninstallSelection& selection = model_.selection();
    // The signal blockers stop these setChecked calls from firing writeSelection, which would
    // write the selection back while it is being shown.
    const auto show = [](const ComponentBox& parts, bool remove, bool keep,
                         const std::optional<std::filesystem::path>& app) {
        const QSignalBlocker removeQuiet(parts.remove);
        const QSignalBlocker keepQuiet(parts.keep);
        parts.remove->setChecked(remove);
        parts.keep->setChecked(keep);
        // Greyed out while its component is not ticked, its tick kept.
        parts.keep->setEnabled(remove);
        // A missing app shows the not-found text, not an empty line.
        parts.app->setText(app ? pathText(*app) : appNotFound);
    };
    show(server_, selection.server, selection.keepServerData, selection.serverApp);
    show(client_, selection.client, selection.keepClientConnections, selection.clientApp);
}

void UninstallWindow::showState() {
    const bool busy = model_.busy();
    const bool finished = model_.finished();
    const UninstallSelection& selection = model_.selection();
    // The boxes are locked during a run and after a finished one; after a failed run they can be
    // edited again.
    server_.box->setEnabled(!busy && !finished);
    client_.box->setEnabled(!busy && !finished);
    const auto& error = model_.error();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
    progress_->setVisible(busy);
    // After success the quit button reads Close and Uninstall is hidden; during a run the quit
    // button is disabled, as closeEvent and the quit path also refuse.
    quit_->setText(finished ? QStringLiteral("Close") : QStringLiteral("Cancel"));
    quit_->setEnabled(!busy);
    uninstall_->setVisible(!finished);
    // Uninstall needs at least one component ticked.
    uninstall_->setEnabled(!busy && (selection.server || selection.client));
}

void UninstallWindow::showResults() {
    // A new column each time: the area takes its height from the column it
    // was given, so one that showed a longer list before would keep that
    // list's height. Giving it the new one lets go of the old.
    auto* lines = new QWidget;
    auto* column = new QVBoxLayout(lines);
    column->setSpacing(6);
    for (const QString& step : model_.details()) {
        column->addWidget(
            window::selectableLabel(QStringLiteral("✓ ") + step, TextStyle::callout, lines));
    }
    for (const QString& warning : model_.warnings()) {
        QLabel* line = window::selectableLabel(warning, TextStyle::callout, lines);
        // The object name lets applyColours find the warning lines again after a palette change.
        line->setObjectName(QStringLiteral("warning"));
        window::setTextColor(line, shell::palette::warning(palette()));
        column->addWidget(line);
    }
    column->addStretch(1);
    // setWidget makes the new column a child of the scroll area and destroys the one it held
    // before.
    results_->setWidget(lines);
    // Hidden while both lists are empty, as before any run.
    results_->setVisible(!model_.details().isEmpty() || !model_.warnings().isEmpty());
}

void UninstallWindow::closeEvent(QCloseEvent* event) {
    // A close during a run is ignored, so the last window never closes mid-run.
    if (model_.busy()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace quendra
