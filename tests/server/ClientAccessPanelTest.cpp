// The clients panel against the stand-in server and a scripted stand-in for
// the client-access module: how rows read, what is enabled when, and the
// list loaded each time the panel shows.
#include "server/window/ClientAccessPanel.h"

#include "AccessTestSupport.h"
#include "ServerTestSupport.h"
#include "WindowTestSupport.h"
#include "server/access/ClientAccessModel.h"
#include "tests/support/DesktopPalettes.h"
#include "tests/support/DrawnContrast.h"
#include "tests/support/Waits.h"
#include "tests/support/WindowLook.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace quendra::server;
using namespace quendra::server::test;

namespace {

// A full id longer than a row shows. The row shows only the part before the first dash, while
// Revoke must send the whole id.
const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

} // namespace

// Unlike the model test, each test function builds its own panel, because the panel takes the
// palette it is made in and loads its list on showing.
class ClientAccessPanelTest : public QObject {
    Q_OBJECT

    Sessions sessions_;
    // Shared with each FakeAccessPlatform handed to a panel, so the test can still read what the
    // platform was asked.
    std::shared_ptr<AccessPlatformRecord> platform_;
    std::unique_ptr<AccessStandIn> standIn_;
    // Replacing it destroys the previous panel, which the palette loop relies on.
    std::unique_ptr<ClientAccessPanel> panel_;

    ServerModel& server() { return *sessions_.current().model; }

    // Stops the whole run with qFatal when no child has this object name, rather than returning
    // null for a test to dereference.
    template <typename T = QWidget> T* part(const QString& name) {
        T* found = panel_->findChild<T*>(name);
        if (found == nullptr) {
            qFatal("no %s", qPrintable(name));
        }
        return found;
    }
    // isVisibleTo the panel answers even before the panel is shown, so layout visibility can be
    // checked first.
    bool shown(const QString& name) { return part(name)->isVisibleTo(panel_.get()); }

    // The rows on screen: label, short id, state text, and whether Revoke
    // is enabled.
    QStringList rows() {
        // Walks client-0, client-1 and so on and stops at the first missing name, so row names
        // must run on from 0 without gaps. Each row's labels are read in findChildren order and
        // joined with '|', and the row's first push button gives the last field.
        QStringList lines;
        for (int i = 0;; ++i) {
            auto* row = panel_->findChild<QWidget*>(QStringLiteral("client-%1").arg(i));
            if (row == nullptr) {
                return lines;
            }
            QStringList texts;
            for (auto* label : row->findChildren<QLabel*>()) {
                texts.append(label->text());
            }
            texts.append(row->findChild<QPushButton*>()->isEnabled() ? QStringLiteral("revocable")
                                                                     : QStringLiteral("locked"));
            lines.append(texts.join(u'|'));
        }
    }

    // download is enabled only while the server runs. This starts the server, waits for its launch
    // file, then answers with every service running.
    void startServerRunning() {
        server().start();
        FakeBundle& bundle = sessions_.current().bundle;
        QVERIFY(bundle.waitForFile(QStringLiteral("launch.json")));
        bundle.send(
            {writeOut(statusLine(QStringLiteral("ok"), allServices(QStringLiteral("Running"))))});
        QTRY_VERIFY_WITH_TIMEOUT(server().running(), quendra::test::conditionWait);
    }

private Q_SLOTS:
    void initTestCase() { sessions_.begin(); }

    void init() {
        ModelSession& session = sessions_.open();
        standIn_ = std::make_unique<AccessStandIn>(session.bundle);
        platform_ = std::make_shared<AccessPlatformRecord>();
    }

    void cleanup() {
        panel_.reset();
        standIn_.reset();
        QVERIFY(sessions_.close());
    }

    void rowsReadAsTheyShould() {
        // Expiries are set relative to now so pending and expired do not depend on the date the
        // test runs.
        const double now = QDateTime::currentSecsSinceEpoch();
        // Six entries: one full one expiring in an hour; one without label or expiry; one with a
        // numeric label and no id; one that expired five seconds ago; one active one without
        // expiry; and one without state. The expected rows show a missing label reads "Client", a
        // missing expiry counts as expired, and a revoked row's button is locked.
        standIn_->reply(
            QStringLiteral("list"),
            listReply({QJsonObject{{QStringLiteral("id"), uuid},
                                   {QStringLiteral("label"), QStringLiteral("Studio")},
                                   {QStringLiteral("state"), QStringLiteral("pending")},
                                   {QStringLiteral("expires"), now + 3600}},
                       QJsonObject{{QStringLiteral("id"), QStringLiteral("abcde")},
                                   {QStringLiteral("state"), QStringLiteral("pending")}},
                       QJsonObject{{QStringLiteral("label"), 7},
                                   {QStringLiteral("state"), QStringLiteral("revoked")}},
                       QJsonObject{{QStringLiteral("id"), QStringLiteral("xyz")},
                                   {QStringLiteral("label"), QStringLiteral("Old")},
                                   {QStringLiteral("state"), QStringLiteral("pending")},
                                   {QStringLiteral("expires"), now - 5}},
                       QJsonObject{{QStringLiteral("id"), QStringLiteral("s")},
                                   {QStringLiteral("label"), QStringLiteral("Laptop")},
                                   {QStringLiteral("state"), QStringLiteral("active")}},
                       QJsonObject{{QStringLiteral("id"), QStringLiteral("n")},
                                   {QStringLiteral("label"), QStringLiteral("New")}}}));
        // The panel is made before it is shown; its list loads only once it shows.
        panel_ = std::make_unique<ClientAccessPanel>(
            server(), std::make_unique<FakeAccessPlatform>(platform_), noSymbol);
        QVERIFY(shown(QStringLiteral("clientList")));
        panel_->show();
        // Rows appear only after the list that showing started has answered.
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 6, quendra::test::conditionWait);
        QCOMPARE(rows(), QStringList({QStringLiteral("Studio|0f8fad5b|pending|revocable"),
                                      QStringLiteral("Client|abcde|expired|revocable"),
                                      QStringLiteral("Client||revoked|locked"),
                                      QStringLiteral("Old|xyz|expired|revocable"),
                                      QStringLiteral("Laptop|s|active|revocable"),
                                      QStringLiteral("New|n|unknown|revocable")}));
        QCOMPARE(misnamedControls(panel_.get()), QStringList());
        QCOMPARE(quendra::test::buttonsWithOtherInsets(*panel_).join(u'\n'), QString());
        QCOMPARE(quendra::test::focusStopProblems(*panel_).join(u'\n'), QString());

        // Revoke sends the whole id.
        panel_->findChild<QWidget*>(QStringLiteral("client-0"))->findChild<QPushButton*>()->click();
        // Waits for the revoke and its follow-up list to end.
        QTRY_VERIFY_WITH_TIMEOUT(!panel_->model().busy(), quendra::test::conditionWait);
        QStringList revoke;
        // Run 1 is the revoke, since run 0 was the list loaded on showing.
        for (const auto& value : standIn_->calls().at(1).value(u"arguments").toArray()) {
            revoke.append(value.toString());
        }
        // Index 2 is the command word, after -m and the module path. From index 5, after --data
        // and its folder, come --id and the full id.
        QCOMPARE(revoke.mid(2, 1), QStringList{QStringLiteral("revoke")});
        QCOMPARE(revoke.mid(5), QStringList({QStringLiteral("--id"), uuid}));
    }

    // Every text, the rows' cards included, reads at 4.5:1 or more as drawn
    // in light and dark desktop palettes (the panel takes the palette it is
    // made in).
    void everyTextReadsInLightAndDarkPalettes() {
        standIn_->reply(
            QStringLiteral("list"),
            listReply({QJsonObject{{QStringLiteral("id"), uuid},
                                   {QStringLiteral("label"), QStringLiteral("Studio")},
                                   {QStringLiteral("state"), QStringLiteral("active")}},
                       QJsonObject{{QStringLiteral("id"), QStringLiteral("abcde")},
                                   {QStringLiteral("state"), QStringLiteral("revoked")}}}));
        const QPalette original = QApplication::palette();
        // Puts the application palette back when the test leaves, even when a check fails, so
        // later tests are not drawn in a test palette.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
        for (const auto& [name, palette] : quendra::test::desktopPalettes()) {
            QApplication::setPalette(palette);
            // A new panel for each palette, since a panel keeps the palette it was made in.
            panel_ = std::make_unique<ClientAccessPanel>(
                server(), std::make_unique<FakeAccessPlatform>(platform_), noSymbol);
            panel_->show();
            QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 2, quendra::test::conditionWait);
            const QStringList faint = quendra::test::faintTexts(*panel_);
            QVERIFY2(faint.isEmpty(), qPrintable(name + (":\n" + faint.join(u'\n'))));
        }
    }

    // The state text's rule on its own: whole seconds, a missing expiry.
    void stateTextRule_data() {
        // Each client is JSON text, parsed by quendra::json::parse and judged at the fixed time
        // 1000.7.
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<QString>("text");
        // At 1000.7 an expiry of 1000 still counts as pending, so only whole seconds of now are
        // compared; 999 has expired.
        QTest::newRow("expires this second")
            << QByteArray(R"({"state":"pending","expires":1000})") << QStringLiteral("pending");
        QTest::newRow("expired a second ago")
            << QByteArray(R"({"state":"pending","expires":999})") << QStringLiteral("expired");
        // An expiry that is not a number is treated like a missing one: expired.
        QTest::newRow("expiry of another type")
            << QByteArray(R"({"state":"pending","expires":"2000"})") << QStringLiteral("expired");
        // A state that is not a string reads "unknown" even with an expiry ahead.
        QTest::newRow("state of another type")
            << QByteArray(R"({"state":1,"expires":2000})") << QStringLiteral("unknown");
        // revoked wins over any expiry, even one long past.
        QTest::newRow("revoked whatever its expiry")
            << QByteArray(R"({"state":"revoked","expires":1})") << QStringLiteral("revoked");
    }

    void stateTextRule() {
        QFETCH(QByteArray, client);
        QFETCH(QString, text);
        QCOMPARE(row::stateText(quendra::json::parse(client.toStdString()), 1000.7), text);
    }

    // Download only while the server runs and nothing is busy; while busy
    // every button is off and the fields stay editable; message and error
    // show together, the message first.
    void enablesWhatTheStateAllows() {
        // One active client, so one row with a Revoke button.
        standIn_->reply(
            QStringLiteral("list"),
            listReply({QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                   {QStringLiteral("state"), QStringLiteral("active")}}}));
        panel_ = std::make_unique<ClientAccessPanel>(
            server(), std::make_unique<FakeAccessPlatform>(platform_), noSymbol);
        panel_->show();
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 1, quendra::test::conditionWait);
        auto* download = part<QPushButton>(QStringLiteral("download"));
        auto* refresh = part<QPushButton>(QStringLiteral("refresh"));
        const auto revoke = [this] {
            return panel_->findChild<QWidget*>(QStringLiteral("client-0"))
                ->findChild<QPushButton*>();
        };
        // The server is not running yet, so only download is off.
        QVERIFY(!download->isEnabled());
        QVERIFY(refresh->isEnabled());
        QVERIFY(revoke()->isEnabled());
        QVERIFY(!shown(QStringLiteral("busyIndicator")));
        QVERIFY(!shown(QStringLiteral("message")));
        QVERIFY(!shown(QStringLiteral("error")));

        startServerRunning();
        QVERIFY(download->isEnabled());

        // The revoke is held until "go", and the follow-up list fails, so busy lasts and an error
        // follows.
        standIn_->reply(QStringLiteral("revoke"),
                        {{QStringLiteral("await"), QStringLiteral("go")}});
        standIn_->reply(QStringLiteral("list"),
                        {{QStringLiteral("stderr"), QStringLiteral("list failed")},
                         {QStringLiteral("exit"), 1}});
        // Every button turns off at once, before the held revoke ends.
        revoke()->click();
        QVERIFY(!download->isEnabled());
        QVERIFY(!refresh->isEnabled());
        QVERIFY(!revoke()->isEnabled());
        QVERIFY(shown(QStringLiteral("busyIndicator")));
        auto* label = part<QLineEdit>(QStringLiteral("label"));
        QVERIFY(label->isEnabled() && !label->isReadOnly());
        // Typing appends " 2" to the default "My Mac", and the model follows the field.
        QTest::keyClicks(label, QStringLiteral(" 2"));
        QCOMPARE(panel_->model().label(), QStringLiteral("My Mac 2"));
        // Assistive technology sets a field's text without typing it.
        QAccessible::queryAccessibleInterface(label)->setText(QAccessible::Value,
                                                              QStringLiteral("Studio"));
        QCOMPARE(label->text(), QStringLiteral("Studio"));
        QCOMPARE(panel_->model().label(), QStringLiteral("Studio"));

        // Releasing the revoke lets it succeed and its list fail, giving a message and an error
        // together.
        standIn_->touch(QStringLiteral("go"));
        QTRY_VERIFY_WITH_TIMEOUT(!panel_->model().busy(), quendra::test::conditionWait);
        QVERIFY(download->isEnabled());
        QVERIFY(shown(QStringLiteral("message")));
        QVERIFY(shown(QStringLiteral("error")));
        QCOMPARE(part<QLabel>(QStringLiteral("error"))->text(), QStringLiteral("list failed"));
        QVERIFY(part(QStringLiteral("message"))->y() < part(QStringLiteral("error"))->y());
        // The failed list keeps the row loaded before.
        QCOMPARE(rows().size(), 1);
    }

    // The list loads on every showing, and only then; an empty one reads
    // "No clients created yet.".
    void loadsTheListEachTimeItShows() {
        // The fields are filled from the model's defaults before the panel ever shows.
        panel_ = std::make_unique<ClientAccessPanel>(
            server(), std::make_unique<FakeAccessPlatform>(platform_), noSymbol);
        QCOMPARE(part<QLineEdit>(QStringLiteral("host"))->text(), QStringLiteral("studio.local"));
        QCOMPARE(part<QLineEdit>(QStringLiteral("port"))->text(), QStringLiteral("22"));
        QCOMPARE(part<QLineEdit>(QStringLiteral("label"))->text(), QStringLiteral("My Mac"));
        // No list runs while the panel has never been shown.
        QTest::qWait(200);
        QVERIFY(standIn_->calls().isEmpty());
        panel_->show();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_->calls().size(), 1, quendra::test::conditionWait);
        QVERIFY(buttonNamed(panel_.get(), QStringLiteral("Refresh")));
        QVERIFY(panel_->findChildren<QLabel*>().count() > 0);
        // Looks for a visible label with the empty-list text, since this list reply was left
        // unscripted.
        bool empty = false;
        for (auto* label : panel_->findChildren<QLabel*>()) {
            empty |= label->text() == QStringLiteral("No clients created yet.") &&
                     label->isVisibleTo(panel_.get());
        }
        QVERIFY(empty);
        // Hiding and showing again loads the list a second time.
        panel_->hide();
        panel_->show();
        QTRY_COMPARE_WITH_TIMEOUT(standIn_->calls().size(), 2, quendra::test::conditionWait);
        // Waiting past the server model's refresh interval shows the panel does not reload the
        // list on that timer.
        QTest::qWait(ServerModel::refreshIntervalMilliseconds + 500);
        QCOMPARE(standIn_->calls().size(), 2);
    }
};

// PrivateFolders is made before the QApplication and lives for the whole run. A full QApplication
// is used because the panel is a widget.
int main(int argc, char** argv) {
    const PrivateFolders folders;
    QApplication app(argc, argv);
    ClientAccessPanelTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ClientAccessPanelTest.moc"
