#pragma once

// SIGTERM and SIGINT turned into the app's normal quit path. A handler that
// only writes one byte to a close-on-exec, non-blocking self-pipe; the event
// loop watches the pipe's read end. The signals are never blocked: every
// child Qt starts (xdg-open, the browser, the file manager, the web view's
// processes) would inherit the mask and ignore SIGTERM. Children get default
// dispositions on exec, since a caught signal does not survive exec.
namespace quendra::shell {

// Installs both handlers; later calls do nothing. Call it first thing in
// main, before any thread starts. Throws std::system_error when the pipe
// cannot be made.
void installQuitSignals();

// The pipe's read end (readable once a signal arrived); -1 before install.
int quitSignalDescriptor() noexcept;

// Empties the pipe; true when at least one signal had arrived.
bool takeQuitSignals() noexcept;

} // namespace quendra::shell
