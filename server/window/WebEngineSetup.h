#pragma once

namespace quendra::server {

// What the web view needs before the application object exists: a shared
// OpenGL context, the pages' text on the accessibility bus, and, only for a
// process running as root (where Chromium cannot start inside its sandbox),
// the sandbox turned off. Every other user keeps the sandbox.
void prepareWebEngine();

} // namespace quendra::server
