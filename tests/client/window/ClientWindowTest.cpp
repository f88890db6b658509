// The setup window over a real model (its connect stood in for), offscreen:
// what shows in each state, what is enabled, the pickers, and the
// "Connection" menu. Runs under tests/support/with-keyring, which gives it
// a home folder of its own.
#include "client/window/ClientWindow.h"

#include "client/model/SelectedProfile.h"
#include "client/window/ClientView.h"
#include "client/window/ConnectionMenu.h"
#include "core/ClientError.h"
#include "shell/ButtonStyles.h"
#include "tests/client/model/ModelTestSupport.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/DesktopPalettes.h"
#include "tests/support/DrawnContrast.h"
#include "tests/support/Waits.h"
#include "tests/support/WindowLook.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

namespace quendra::client {
namespace {

using namespace test;

// The status the model shows before any connection has been tried; the empty-panel test expects it
// among the visible labels.
const QString initialMessage =
    QStringLiteral("Import the connection file included in your server download.");

// A connect the test finishes when it likes, with a result it chooses.
struct HeldConnect {
    // The promise and its shared future sit behind one shared_ptr, so the lambda copied into
    // ClientWork and the test that releases it refer to the same state.
    struct State {
        std::promise<int> release;
        // This relies on declaration order: `release` is constructed before this initialiser calls
        // get_future on it, so swapping the two members would use an unconstructed promise.
        std::shared_future<int> result = release.get_future().share();
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    ClientWork work() const {
        ClientWork stand = testWork();
        // Capturing the shared_ptr by value keeps the state alive for as long as the ClientWork
        // holding the lambda.
        stand.connect = [state = state](const ConnectionProfile&, const ClientStore&) {
            // get blocks until the test calls set_value and then returns that number as the
            // connect's result; a HeldConnect that is never released leaves the connect waiting.
            return state->result.get();
        };
        return stand;
    }
};

class ClientWindowTest : public ::testing::Test {
protected:
    // The old window refers to the old model, so it is destroyed before model_ is replaced, never
    // after.
    void open(ClientWork work = testWork()) {
        window_.reset();
        model_ = client_.launch(std::move(work));
        // A default ClientSymbols is passed, since no test here looks at the drawn icons.
        window_ = std::make_unique<ClientWindow>(*model_, ClientSymbols());
        window_->show();
        // Without this settle, the model's start and the view's first refresh, both queued by
        // show, would not have run before the test checks widgets.
        settle();
    }

    // Lets queued work run: the model's start and the view's refresh.
    static void settle() {
        // Three passes let work queued during one pass run in the next; this is a fixed count, not
        // a wait for idle.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // A stored connection whose connect has just failed: the window with the
    // most to show and to visit.
    void openWithAFailedConnect() {
        storedProfile(client_.store(), "Studio", false);
        ClientWork work = testWork();
        // Throwing ClientError instead of returning a tool count drives the model down its failure
        // path.
        work.connect = [](const ConnectionProfile&, const ClientStore&) -> int {
            throw ClientError("SSH connection failed. Connection refused");
        };
        open(std::move(work));
        button("connectButton")->click();
        // The connect does not finish within the click, so busy is polled; an ASSERT here only
        // leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return !model_->busy(); }));
        // Once busy clears, the view still needs queued events to show the final state.
        settle();
    }

    template <typename Widget> Widget* find(const char* name) const {
        // findChild searches all descendants by objectName.
        auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, so a missing widget is reported with its name while null is
        // still returned to the caller.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QString labelText(const char* name) const { return find<QLabel>(name)->text(); }

    // Which of the window's controls can be used now (a hidden one cannot),
    // and whether the spinner shows.
    struct Enabled {
        // The order here is the order of the Enabled{...} initialisers in the tests; for example
        // {false, true, false, false, true, false, false} means only import and the agent picker
        // are usable.
        bool connectionPicker, import, connect, open, agentPicker, configure, spinner;
        // The defaulted == compares every field in declaration order.
        bool operator==(const Enabled&) const = default;
        // gtest finds PrintTo by argument-dependent lookup, so a failed comparison prints named
        // fields instead of raw bytes.
        friend void PrintTo(const Enabled& e, std::ostream* out) {
            *out << "{picker " << e.connectionPicker << ", import " << e.import << ", connect "
                 << e.connect << ", open " << e.open << ", agents " << e.agentPicker
                 << ", configure " << e.configure << ", spinner " << e.spinner << "}";
        }
    };
    Enabled enabled() const {
        // isVisible also needs every ancestor shown, so an enabled control inside a hidden panel
        // counts as unusable.
        const auto usable = [](const QWidget* widget) {
            return widget->isVisible() && widget->isEnabled();
        };
        return {usable(find<QComboBox>("connectionPicker")),
                usable(button("importButton")),
                usable(button("connectButton")),
                usable(button("openButton")),
                usable(find<QComboBox>("agentPicker")),
                usable(button("configureButton")),
                find<QWidget>("spinner")->isVisible()};
    }

    void choose(const char* picker, int index) {
        auto* combo = find<QComboBox>(picker);
        // setCurrentIndex alone does not emit activated, the signal for a user's pick, so it is
        // emitted by hand to act as a user choosing.
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
        settle();
    }

    // Members are destroyed in reverse order: the window first, then the model it refers to, then
    // the harness whose account and folders the model uses.
    ClientHarness client_;
    std::unique_ptr<ClientModel> model_;
    std::unique_ptr<ClientWindow> window_;
};

// Labels a widget by class and object name for failure messages.
std::string describe(const QWidget* widget) {
    return widget->metaObject()->className() + std::string(" ") +
           widget->objectName().toStdString();
}

TEST_F(ClientWindowTest, NothingStoredShowsTheAddYourServerPanel) {
    open();
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Quendra Client"));
    EXPECT_EQ(window_->objectName(), QStringLiteral("client-setup"));
    EXPECT_TRUE(find<QWidget>("emptyPanel")->isVisible());
    EXPECT_FALSE(find<QWidget>("connectionArea")->isVisible());
    // With nothing stored, only import and the agent picker are usable, and the spinner is hidden.
    EXPECT_EQ(enabled(), (Enabled{false, true, false, false, true, false, false}));
    EXPECT_TRUE(button("uninstallButton")->isEnabled());

    QStringList texts;
    // Only visible, non-empty labels count, so text on hidden panels is left out.
    for (const QLabel* label : window_->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    const QStringList expected{
        QStringLiteral("Quendra Client"),
        QStringLiteral("Your agents. Your server."),
        QStringLiteral("Add your server"),
        QStringLiteral("Download a configured client from the Quendra Server console. Keep "
                       "Connection.quendraclient beside the app for first launch, or import it "
                       "below."),
        QStringLiteral("Agent"),
        initialMessage,
        QStringLiteral("Agent settings change only when you click Configure. Existing settings "
                       "are backed up. The client stays in the menu bar when this window closes. "
                       "Click the head-and-brain icon to open Skyloom and your other Quendra "
                       "tools."),
        QStringLiteral("ChatGPT Desktop / Codex supports local MCP commands. Hosted ChatGPT uses "
                       "its own remote connection flow. SSH requires Remote Login on the server "
                       "and a reachable network address."),
        QStringLiteral("Universal Mac preview 0.1.3 • Apple Silicon + Intel • macOS 14+"),
    };
    for (const QString& text : expected) {
        EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    }
    // Together with the contains checks, the size check proves no extra label shows; the joined
    // list prints what did show.
    EXPECT_EQ(texts.size(), expected.size()) << texts.join(QStringLiteral(" | ")).toStdString();

    // The agent rows, in order, with their display names.
    auto* agents = find<QComboBox>("agentPicker");
    QStringList names;
    for (int i = 0; i < agents->count(); ++i) {
        names.append(agents->itemText(i));
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("ChatGPT Desktop / Codex"),
                                  QStringLiteral("Claude Desktop"), QStringLiteral("Claude Code"),
                                  QStringLiteral("Hermes"), QStringLiteral("Other MCP agent")}));
}

TEST_F(ClientWindowTest, EnablementFollowsTheConnectionAndTheWork) {
    const ConnectionProfile stored = storedProfile(client_.store(), "Studio", false);
    // Holding the connect lets the test look at the window while the work is still running.
    HeldConnect held;
    open(held.work());
    EXPECT_FALSE(find<QWidget>("emptyPanel")->isVisible());
    EXPECT_EQ(labelText("endpoint"), QStringLiteral("robin@studio.example.net:22"));
    EXPECT_EQ(
        labelText("pinned"),
        QStringLiteral("Server identity is pinned. Your SSH key is stored in macOS Keychain."));
    // Selected, not enrolled: connect only.
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false, true, false, false}));

    // While a connect runs.
    button("connectButton")->click();
    settle();
    // During the connect, everything except the agent picker is off and the spinner shows.
    EXPECT_EQ(enabled(), (Enabled{false, false, false, false, true, false, true}));
    EXPECT_EQ(labelText("message"), QStringLiteral("Verifying SSH and Quendra MCP…"));

    // Verified (the stand-in enrolls nothing, so Open Quendra stays off).
    held.state->release.set_value(12);
    ASSERT_TRUE(waitUntil([&] { return !model_->busy(); }));
    settle();
    // A successful connect makes configure usable; open stays off because the profile is not
    // enrolled.
    EXPECT_EQ(enabled(), (Enabled{true, true, true, false, true, true, false}));
    EXPECT_EQ(labelText("message"), QStringLiteral("Connected securely. Quendra offers 12 MCP "
                                                   "tools. Choose your agent below."));
    EXPECT_EQ(button("configureButton")->text(), QStringLiteral("Configure Selected Agent"));
    // Index 4 is the fifth entry, "Other MCP agent", which the model holds as Agent::other, and
    // the configure button's label changes with it.
    choose("agentPicker", 4);
    EXPECT_EQ(model_->agent(), Agent::other);
    EXPECT_EQ(button("configureButton")->text(), QStringLiteral("Copy MCP Configuration"));

    // Enrolled, after a restart: Open Quendra, but no agent set-up until a
    // connect in this run.
    ConnectionProfile enrolled = stored;
    enrolled.enrolled = true;
    client_.store().save(enrolled);
    // open() makes a new model over the saved, enrolled profile, which is how a restart looks to
    // the window.
    open();
    EXPECT_EQ(enabled(), (Enabled{true, true, true, true, true, false, false}));
}

TEST_F(ClientWindowTest, ErrorLineShowsTheFailure) {
    storedProfile(client_.store(), "Studio", false);
    ClientWork work = testWork();
    work.connect = [](const ConnectionProfile&, const ClientStore&) -> int {
        throw ClientError("SSH connection failed. Connection refused");
    };
    open(std::move(work));
    // The error label stays hidden until a connect has failed.
    EXPECT_FALSE(find<QLabel>("error")->isVisible());
    button("connectButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !model_->busy(); }));
    settle();
    EXPECT_TRUE(find<QLabel>("error")->isVisible());
    EXPECT_EQ(labelText("error"), QStringLiteral("SSH connection failed. Connection refused"));
    EXPECT_EQ(labelText("message"), QStringLiteral("Connection needs attention."));
    // The error text can be selected with the mouse, so a user can copy it.
    EXPECT_TRUE(find<QLabel>("error")->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ClientWindowTest, PickerReportsChangesOnlyAfterItWasFirstShown) {
    const ConnectionProfile studio = storedProfile(client_.store(), "Studio");
    const ConnectionProfile annex = storedProfile(client_.store(), "Annex");
    open();
    auto* picker = find<QComboBox>("connectionPicker");
    // Annex, stored second, comes first in the picker and is current when the window first shows.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Annex"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Annex"));
    // The first showing must not write the selection file, even though the picker has a current
    // item.
    EXPECT_FALSE(std::filesystem::exists(selectedProfileFile(client_.store())))
        << "appearing with a selection is no change";

    // Index 1 is Studio; picking it updates the model and writes Studio's id to the selection
    // file.
    choose("connectionPicker", 1);
    EXPECT_EQ(model_->selected().toStdString(), studio.id);
    EXPECT_EQ(readSelectedProfile(client_.store()), studio.id);

    // A change the model makes counts as well, once shown.
    std::filesystem::remove(selectedProfileFile(client_.store()));
    model_->setSelected(QString::fromStdString(annex.id));
    settle();
    EXPECT_EQ(picker->currentText(), QStringLiteral("Annex"));
    EXPECT_EQ(readSelectedProfile(client_.store()), annex.id);

    // Hidden, the picker reports nothing; shown again it starts afresh.
    window_->close();
    std::filesystem::remove(selectedProfileFile(client_.store()));
    model_->setSelected(QString::fromStdString(studio.id));
    settle();
    window_->show();
    settle();
    EXPECT_EQ(picker->currentText(), QStringLiteral("Studio"));
    EXPECT_FALSE(std::filesystem::exists(selectedProfileFile(client_.store())));
}

TEST_F(ClientWindowTest, ControlsCarryTheirVisibleNames) {
    storedProfile(client_.store(), "Studio");
    open();
    // Every button's accessible name must equal its visible text once the doubled ampersand, which
    // a button shows as a single "&", is collapsed.
    for (QPushButton* control : window_->findChildren<QPushButton*>()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr) << describe(control);
        QString visible = control->text();
        visible.replace(QStringLiteral("&&"), QStringLiteral("&"));
        EXPECT_EQ(accessible->text(QAccessible::Name), visible) << describe(control);
    }
    EXPECT_EQ(button("connectButton")->text(), QStringLiteral("Connect && Verify"));
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(button("connectButton"))->text(QAccessible::Name),
        QStringLiteral("Connect & Verify"));
    for (const char* name : {"connectionPicker", "agentPicker"}) {
        auto* picker = find<QComboBox>(name);
        EXPECT_FALSE(picker->accessibleName().isEmpty()) << name;
        // Each picker is labelled by its visible caption.
        bool labelled = false;
        for (const QLabel* label : window_->findChildren<QLabel*>()) {
            // The loop accumulates over all labels; a picker counts as labelled when some label
            // has it as buddy and that label's text equals its accessible name.
            labelled =
                labelled || (label->buddy() == picker && label->text() == picker->accessibleName());
        }
        EXPECT_TRUE(labelled) << name;
    }
}

// One entry per line, so an empty list compares as "" and a failure prints each item on its own
// line.
std::string lines(const QStringList& list) {
    return list.join(u'\n').toStdString();
}

TEST_F(ClientWindowTest, ButtonsShareOneLookAndGreyOutWhenDisabled) {
    storedProfile(client_.store(), "Studio", false);
    open();
    // Both the application's palette and the dark palette are checked in turn.
    for (const QPalette& palette : {QApplication::palette(), quendra::test::darkPalette()}) {
        window_->setPalette(palette);
        settle();
        // The window colour in the trace tells which palette a failure came from.
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        EXPECT_EQ(lines(quendra::test::buttonsWithOtherInsets(*window_)), "");
        QPushButton* connect = button("connectButton");
        ASSERT_TRUE(connect->isEnabled());
        // The enabled connect button must be drawn with the filled style's normal background for
        // the current palette.
        EXPECT_EQ(
            quendra::test::drawnFill(*connect).name().toStdString(),
            shell::buttonColours(shell::ButtonStyle::filled, shell::ButtonState::normal, palette)
                .background.name()
                .toStdString());
        // Disabled, the same button must be drawn in the palette's disabled button colour; it is
        // enabled again before the next palette.
        connect->setEnabled(false);
        EXPECT_EQ(quendra::test::drawnFill(*connect).name().toStdString(),
                  palette.color(QPalette::Disabled, QPalette::Button).name().toStdString());
        connect->setEnabled(true);
    }
}

TEST_F(ClientWindowTest, EveryTextReadsInLightAndDarkPalettes) {
    // Every desktop palette is applied in turn, expecting no text to be reported as faint.
    const auto check = [&] {
        for (const auto& [name, palette] : quendra::test::desktopPalettes()) {
            window_->setPalette(palette);
            settle();
            EXPECT_EQ(lines(quendra::test::faintTexts(*window_)), "") << name;
        }
    };
    // Empty (the panel), and with a connection whose connect failed.
    open();
    check();
    // ASSERT_NO_FATAL_FAILURE stops the test if the helper's own assertion failed.
    ASSERT_NO_FATAL_FAILURE(openWithAFailedConnect());
    check();
}

TEST_F(ClientWindowTest, TabVisitsNamedControlsOnly) {
    // Empty, and with a connection whose connect failed (more to visit).
    open();
    EXPECT_EQ(lines(quendra::test::focusStopProblems(*window_)), "");
    ASSERT_NO_FATAL_FAILURE(openWithAFailedConnect());
    // A failed connect leaves the connect button among the tab stops.
    const QList<QWidget*> stops = quendra::test::tabStops(*window_);
    EXPECT_TRUE(stops.contains(button("connectButton")));
    EXPECT_EQ(lines(quendra::test::focusStopProblems(*window_)), "");
}

TEST_F(ClientWindowTest, ClosingHidesAndShowSetupBringsItBack) {
    // The window is built by hand rather than with open(), so both spies are attached before the
    // first show and count it.
    model_ = client_.launch();
    window_ = std::make_unique<ClientWindow>(*model_, ClientSymbols());
    QSignalSpy shown(window_.get(), &ClientWindow::shown);
    QSignalSpy uninstall(window_.get(), &ClientWindow::uninstallRequested);
    window_->show();
    settle();
    EXPECT_EQ(shown.count(), 1);
    // The first show uses defaultSize, and the central widget keeps at least minimumViewSize.
    EXPECT_EQ(window_->size(), ClientWindow::defaultSize);
    EXPECT_GE(window_->centralWidget()->minimumWidth(), ClientWindow::minimumViewSize.width());
    EXPECT_GE(window_->centralWidget()->minimumHeight(), ClientWindow::minimumViewSize.height());

    // close only hides the window; window_ is used again below.
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    // Nothing enrolled, so opening the Workspace asks for the window.
    model_->openWorkspace();
    settle();
    EXPECT_TRUE(window_->isVisible());
    // The window's show after openWorkspace emits shown a second time.
    EXPECT_EQ(shown.count(), 2);

    // Clicking uninstall only emits uninstallRequested once; nothing is uninstalled here.
    button("uninstallButton")->click();
    EXPECT_EQ(uninstall.count(), 1);
}

TEST_F(ClientWindowTest, ConnectionMenu) {
    // The menu has no parent and no model yet.
    ConnectionMenu menu;
    EXPECT_EQ(menu.title(), QStringLiteral("Connection"));
    QStringList items;
    for (const QAction* action : menu.actions()) {
        // Separators are listed as "-" so the expected list shows where they fall.
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(items, QStringList({QStringLiteral("Open Quendra"),
                                  QStringLiteral("Show Menu Bar Controls"), QStringLiteral("-"),
                                  QStringLiteral("Uninstall Client…"), QStringLiteral("Quit")}));
    EXPECT_EQ(menu.menuBarControlsAction()->shortcut(),
              QKeySequence(QStringLiteral("Shift+Ctrl+M")));
    // Only the menu bar controls action has a shortcut; the other three must have none.
    for (QAction* action : {menu.openAction(), menu.uninstallAction(), menu.quitAction()}) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    }

    QSignalSpy controls(&menu, &ConnectionMenu::showMenuBarControls);
    QSignalSpy uninstall(&menu, &ConnectionMenu::uninstallClient);
    QSignalSpy quit(&menu, &ConnectionMenu::quitRequested);
    menu.menuBarControlsAction()->trigger();
    menu.uninstallAction()->trigger();
    menu.quitAction()->trigger();
    EXPECT_EQ(controls.count(), 1);
    EXPECT_EQ(uninstall.count(), 1);
    EXPECT_EQ(quit.count(), 1);

    // Open Quendra reaches the model only once the window gave it one.
    auto model = client_.started();
    const QString before = model->message();
    // With no model set, triggering open changes nothing the model shows.
    menu.openAction()->trigger();
    EXPECT_EQ(model->message(), before);
    menu.setModel(model.get());
    menu.openAction()->trigger();
    // With a model and nothing connected, open answers with this request to connect first.
    EXPECT_EQ(model->message(), QStringLiteral("Connect and verify your server first, then open "
                                               "Quendra from the menu bar."));

    // Attached to the window, the shortcut works there.
    open();
    // The window is the parent and owns the menu, so it is deleted with the window.
    auto* attached = new ConnectionMenu(window_.get());
    window_->menuBar()->addMenu(attached);
    settle();
    QSignalSpy fromKey(attached, &ConnectionMenu::showMenuBarControls);
    // A shortcut fires only in the active window, so the window is activated and waited on before
    // the key is sent.
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), quendra::test::conditionWait));
    QTest::keyClick(window_.get(), Qt::Key_M, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(fromKey.count(), 1);
}

} // namespace
} // namespace quendra::client
