#pragma once

#include "server/ServerConnectionInfo.h"

#include <QString>
#include <optional>

namespace quendra::server {

// The desktop services that client access asks for, behind one narrow
// interface so that tests can stand in for them. All calls come from the
// main thread.
class ClientAccessPlatform {
public:
    virtual ~ClientAccessPlatform() = default;

    // Shows a modal save dialog titled `title` that proposes `proposedName`
    // (no type filter). The chosen file's path, or none when the user
    // cancels.
    virtual std::optional<QString> chooseSaveFile(const QString& proposedName,
                                                  const QString& title) = 0;

    // Shows the file selected in a file-manager window. The outcome is not
    // reported.
    virtual void showFileSelected(const QString& path) = 0;

    // A fresh reading of this machine's host name and IPv4 address.
    virtual ServerConnectionInfo currentConnection() = 0;

protected:
    ClientAccessPlatform() = default;
    ClientAccessPlatform(const ClientAccessPlatform&) = default;
    ClientAccessPlatform& operator=(const ClientAccessPlatform&) = default;
};

} // namespace quendra::server
