#pragma once

#include <QtGlobal>

namespace quendra::server {

// What the web view needs before the application object exists: a shared
// OpenGL context, the pages' text on the accessibility bus, and, only for a
// process running as root (where Chromium cannot start inside its sandbox),
// the sandbox turned off. Every other user keeps the sandbox.
void prepareWebEngine();

// Starts Qt WebEngine's browser side, which launches Chromium's helper
// processes, so that the first web view finds them running. Needs the
// application object; Chromium then stays up until the process ends.
void startWebEngine();

// For a web view that goes: once its renderer process `rendererPid` has
// ended (at once when there is none), gives the heap its page used back to
// the system. Chromium frees most of it only as the renderer ends, and the
// C library keeps freed memory for later use; an app that sits in the tray
// all day may not show a page again for hours.
void returnFreedWebMemoryAfter(qint64 rendererPid);

} // namespace quendra::server
