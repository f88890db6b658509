#pragma once

#include "shell/ShellStart.h"

class QWidget;

namespace quendra::shell {

// Brings a window forward and gives it focus: shown (also when minimised or
// hidden), raised and activated. A later launch's token, when there is one
// for the platform in use, goes with the request, so that the desktop's
// focus-stealing prevention lets the window take focus: on Wayland through
// XDG_ACTIVATION_TOKEN (which Qt's activation request reads), on X11 as the
// time of the user's launch in _NET_ACTIVE_WINDOW, after which that launch's
// startup notification is ended.
void activateWindow(QWidget* window, const ActivationTokens& tokens);

} // namespace quendra::shell
