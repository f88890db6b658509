// Draws the setup window in its main states, at its default and its
// smallest size, into PNG files for a person to look at, with the symbols
// the app draws. Not a test: run by hand on a display, for example (one
// line)
//   tests/support/with-keyring tests/support/with-display
//       build/default/tests/client/window/client_window_screenshots OUT
#include "client/window/ClientWindow.h"
#include "client/window/ConnectionMenu.h"
#include "core/ClientError.h"
#include "core/PrivateFiles.h"
#include "shell/Symbols.h"
#include "tests/client/model/ModelTestSupport.h"
#include "tests/support/WindowLook.h"

#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPalette>
#include <QTest>
#include <future>
#include <iostream>

using namespace quendra;
using namespace quendra::client;
namespace ct = quendra::client::test;

namespace {

// Wraps the shell's symbolIcon, so the pictures show the symbols the app itself draws.
ClientSymbols appSymbols() {
    return [](const QString& name, const QColor& color) {
        return shell::symbolIcon(name, color);
    };
}

// prepare runs after the window has shown, so the state it brings about is what both pictures
// capture.
void shoot(ClientModel& model, const QString& folder, const QString& name,
           const std::function<void()>& prepare = {}) {
    ClientWindow window(model, appSymbols());
    // The window is the menu's parent and deletes it when it goes out of scope.
    window.menuBar()->addMenu(new ConnectionMenu(&window));
    window.show();
    // qWait keeps processing events for 100 ms, letting the show and the first refresh finish
    // before drawing.
    QTest::qWait(100);
    if (prepare) {
        prepare();
    }
    QTest::qWait(100);
    window.grab().save(folder + QStringLiteral("/%1-default.png").arg(name));
    // The second picture is taken at minimumSizeHint, and the size printed after is that smaller
    // one.
    window.resize(window.minimumSizeHint());
    QTest::qWait(100);
    window.grab().save(folder + QStringLiteral("/%1-minimum.png").arg(name));
    std::cout << name.toStdString() << ": " << window.width() << "x" << window.height() << "\n";
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // --dark counts only as the third argument; three arguments with anything else there fail the
    // check below.
    const bool dark = argc == 3 && std::string(argv[2]) == "--dark";
    if (argc != 2 && !dark) {
        std::cerr << "usage: client_window_screenshots FOLDER [--dark]\n";
        // A missing folder or extra arguments end with status 2 before anything is drawn.
        return 2;
    }
    if (dark) {
        QApplication::setPalette(quendra::test::darkPalette());
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath creates any missing parent folders and succeeds if the folder already exists.
    QDir().mkpath(folder);

    {
        // Each scene has its own block and harness, so accounts and stores never carry over, and
        // the model goes before the harness it uses.
        ct::ClientHarness client;
        auto model = client.launch();
        shoot(*model, folder, QStringLiteral("empty"));
    }
    {
        ct::ClientHarness client;
        ct::storedProfile(client.store(), "Studio Mac", true);
        ct::storedProfile(client.store(), "Annex", false);
        // Writes the id of whichever profile the store lists last as the selection, so the picture
        // shows that one selected.
        privateWrite(client.store().profiles().back().id,
                     client.store().root() / "selected-profile");
        ClientWork work = ct::testWork();
        // The connect returns 12 at once, giving a successful connect with 12 tools.
        work.connect = [](const ConnectionProfile&, const ClientStore&) {
            return 12;
        };
        auto model = client.launch(work);
        shoot(*model, folder, QStringLiteral("connected"), [&] {
            model->connectNow();
            // The wait's result is ignored; the pictures are taken even if the connect has not
            // finished in time.
            ct::waitUntil([&] { return !model->busy(); });
        });
    }
    {
        ct::ClientHarness client;
        ct::storedProfile(client.store(), "Studio Mac", false);
        ClientWork work = ct::testWork();
        // The connect throws, so this scene shows the error line and the failure message.
        work.connect = [](const ConnectionProfile&, const ClientStore&) -> int {
            throw ClientError("SSH connection failed. ssh: connect to host studio.example.net "
                              "port 22: Connection refused");
        };
        auto model = client.launch(work);
        shoot(*model, folder, QStringLiteral("error"), [&] {
            model->connectNow();
            ct::waitUntil([&] { return !model->busy(); });
        });
    }
    {
        ct::ClientHarness client;
        ct::storedProfile(client.store(), "Studio Mac", true);
        // Only the shared future is captured by the connect, so the promise is kept here to
        // release it later.
        auto release = std::make_shared<std::promise<int>>();
        ClientWork work = ct::testWork();
        work.connect = [result = release->get_future().share()](const ConnectionProfile&,
                                                                const ClientStore&) {
            return result.get();
        };
        auto model = client.launch(work);
        // prepare starts the connect but does not wait, so both pictures show the busy window.
        shoot(*model, folder, QStringLiteral("busy"), [&] { model->connectNow(); });
        // Releasing only after shoot, then waiting, lets the held connect end before the model and
        // harness are destroyed.
        release->set_value(1);
        ct::waitUntil([&] { return !model->busy(); });
    }
    return 0;
}
