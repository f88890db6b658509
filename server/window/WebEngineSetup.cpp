#include "server/window/WebEngineSetup.h"

#include <QCoreApplication>
#include <unistd.h>

namespace quendra::server {

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The Workspace pages reach a screen reader like the app's own controls;
    // Chromium builds its accessibility tree only once one asks for it.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")) {
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    }
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

} // namespace quendra::server
