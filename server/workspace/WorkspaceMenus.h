#pragma once

#include "server/workspace/WorkspaceProtocol.h"

#include <QString>
#include <functional>

class QWidget;

namespace quendra::server::workspace {

// The menu bar every window of the server app carries, for the Workspace
// window in its own process: the application menu (`appName`, with "Quit",
// Ctrl+Q) and the "Server" menu. Each item hands its request to `send`,
// for the app to carry out.
void addMenus(QWidget& window, const QString& appName, const std::function<void(Request)>& send);

} // namespace quendra::server::workspace
