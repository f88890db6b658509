#pragma once

#include "server/ServerConnectionInfo.h"

namespace quendra::server {

// Reads this machine's names and primary addresses: the host name from
// gethostname (its first label is the local name), the primary interface
// from the default route in /proc/net/route, its IPv4 addresses from
// getifaddrs. Whatever cannot be read is left out.
NetworkReading readNetworkIdentity();

} // namespace quendra::server
