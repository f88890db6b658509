/*
 * Turns a raw network reading into the host name and address the windows show. current() reads the
 * machine through readNetworkIdentity and hands the result to from(), so the naming rules stay
 * apart from the system reading.
 */
#include "server/ServerConnectionInfo.h"

#include "core/Paths.h"
#include "server/NetworkIdentity.h"

namespace quendra::server {

QString ServerConnectionInfo::sshAddress() const {
    return QString::fromStdString(loginName()) + u'@' + host;
}

ServerConnectionInfo ServerConnectionInfo::from(const NetworkReading& reading) {
    ServerConnectionInfo info;
    if (reading.localHostName && !reading.localHostName->isEmpty()) {
        info.host = *reading.localHostName;
        // For example, "studio" becomes "studio.local", while "studio.local" stays as it is.
        if (!info.host.endsWith(QStringLiteral(".local"))) {
            info.host += QStringLiteral(".local");
        }
    } else {
        info.host = reading.systemHostName;
    }
    if (reading.primaryAddresses) {
        for (const QString& address : *reading.primaryAddresses) {
            if (!address.startsWith(QStringLiteral("127."))) {
                info.ipv4 = address;
                break;
            }
        }
    }
    return info;
}

ServerConnectionInfo ServerConnectionInfo::current() {
    return from(readNetworkIdentity());
}

} // namespace quendra::server
