#pragma once

#include "server/ServerPlatform.h"

namespace quendra::server {

// The app's one save dialog: Qt's file dialog, modal, proposing
// `proposedName` in the dialog's usual folder, titled `title` (the
// toolkit's own title when empty), with no type filter. The chosen path, or
// none when the user cancels.
std::optional<QString> showSaveDialog(const QString& proposedName, const QString& title);

// The server model's platform services on a Linux desktop: Qt's file dialog,
// the clipboard, the desktop's opener for folders, and this machine's
// network identity. Needs a QApplication.
class DesktopServerPlatform final : public ServerPlatform {
public:
    std::optional<QString> chooseSaveFile(const QString& proposedName) override;
    void copyText(const QString& text) override;
    void openFolder(const QString& path) override;
    ServerConnectionInfo currentConnection() override;
};

} // namespace quendra::server
