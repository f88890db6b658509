#include "server/window/WebEngineSetup.h"

#include "core/UniqueFd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <malloc.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace quendra::server {
namespace {

void returnFreedMemory() {
    ::malloc_trim(0);
}

// Waits for one process to end, then returns the freed memory and goes.
class RendererEnd final : public QObject {
public:
    explicit RendererEnd(UniqueFd process)
        : QObject(QCoreApplication::instance()), process_(std::move(process)),
          ended_(process_.get(), QSocketNotifier::Read) {
        connect(&ended_, &QSocketNotifier::activated, this, [this] {
            ended_.setEnabled(false);
            // Chromium's own clean-up of the page follows the end in tasks of
            // the event loop.
            QTimer::singleShot(0, &returnFreedMemory);
            deleteLater();
        });
    }

private:
    UniqueFd process_;
    QSocketNotifier ended_;
};

} // namespace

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

void startWebEngine() {
    // The profile of every web view: making it starts the browser side.
    QWebEngineProfile::defaultProfile();
}

void returnFreedWebMemoryAfter(qint64 rendererPid) {
    UniqueFd process(rendererPid > 0 ? ::pidfd_open(static_cast<pid_t>(rendererPid), 0) : -1);
    if (!process) {
        QTimer::singleShot(0, &returnFreedMemory);
        return;
    }
    new RendererEnd(std::move(process));
}

} // namespace quendra::server
