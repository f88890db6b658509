#include "server/window/WebEngineSetup.h"

#include <QCoreApplication>
#include <unistd.h>

namespace quendra::server {

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

} // namespace quendra::server
