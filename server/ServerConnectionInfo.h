#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace quendra::server {

// What the system says about this machine's network identity, before the
// rules below turn it into what the windows show.
struct NetworkReading {
    // The short local (Bonjour-style) name; none when the system has none.
    std::optional<QString> localHostName;
    // The host name as the process information reports it.
    QString systemHostName;
    // The IPv4 addresses of the primary interface, in the system's order;
    // none when the interface or its addresses cannot be read.
    std::optional<QStringList> primaryAddresses;
};

// The host name and IPv4 address of this machine, as the windows show them
// and as client downloads name the server.
struct ServerConnectionInfo {
    QString host;
    std::optional<QString> ipv4;

    // "<login name>@<host>": the SSH address of this server.
    [[nodiscard]] QString sshAddress() const;

    friend bool operator==(const ServerConnectionInfo&, const ServerConnectionInfo&) = default;

    // Applies the naming rules to a reading: the local name gets ".local"
    // (unless it already ends so), else the system host name is used as it
    // is; the address is the first one outside 127.0.0.0/8.
    static ServerConnectionInfo from(const NetworkReading& reading);

    // A fresh reading of this machine.
    static ServerConnectionInfo current();
};

} // namespace quendra::server

Q_DECLARE_METATYPE(quendra::server::ServerConnectionInfo)
