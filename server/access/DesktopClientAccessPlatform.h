#pragma once

#include "server/access/ClientAccessPlatform.h"

namespace quendra::server {

// Client access on a Linux desktop: the app's save dialog, the file
// manager's ShowItems call over the session bus (else the desktop opens the
// file's folder), and this machine's network identity. Needs a
// QApplication.
class DesktopClientAccessPlatform final : public ClientAccessPlatform {
public:
    std::optional<QString> chooseSaveFile(const QString& proposedName,
                                          const QString& title) override;
    void showFileSelected(const QString& path) override;
    ServerConnectionInfo currentConnection() override;
};

// Opens the folder that holds `path` with the desktop's opener.
void openContainingFolder(const QString& path);

} // namespace quendra::server
