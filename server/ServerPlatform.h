#pragma once

#include "server/ServerConnectionInfo.h"

#include <QString>
#include <optional>

namespace quendra::server {

// The desktop services the server model asks for, behind one narrow
// interface so that tests can stand in for them. All calls come from the
// main thread.
class ServerPlatform {
public:
    virtual ~ServerPlatform() = default;

    // Shows a modal save panel that proposes `proposedName` and nothing else
    // (no type filter, no start folder). The chosen file's path, or none
    // when the user cancels.
    virtual std::optional<QString> chooseSaveFile(const QString& proposedName) = 0;

    // Replaces the clipboard's contents with `text` as plain text.
    virtual void copyText(const QString& text) = 0;

    // Shows a folder in the file manager. A folder that does not exist opens
    // nothing, without a message; the outcome is not reported.
    virtual void openFolder(const QString& path) = 0;

    // A fresh reading of this machine's host name and IPv4 address.
    virtual ServerConnectionInfo currentConnection() = 0;

protected:
    ServerPlatform() = default;
    ServerPlatform(const ServerPlatform&) = default;
    ServerPlatform& operator=(const ServerPlatform&) = default;
};

} // namespace quendra::server
