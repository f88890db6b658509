// The floor the Workspace window is measured against: a bare Qt WebEngine
// program that shows one web view loading the address it is given, with Qt
// WebEngine set up as the Workspace program sets it up. It does nothing
// else, so the time to its page on the screen is what Qt WebEngine itself
// costs.
#include "server/window/WebEngineSetup.h"

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
    quendra::server::prepareWebEngine();
    QApplication application(argc, argv);
    if (argc != 2) {
        qCritical("usage: web_view_floor URL");
        return 2;
    }

    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("Web View Floor"));
    view.resize(1200, 850);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return QApplication::exec();
}
