#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendra::server {

// The primary network interface: the one that carries the IPv4 default
// route, read from the text of /proc/net/route. With several default routes
// the one with the lowest metric wins (the first of equals), as the kernel
// would choose. None when no usable default route is listed.
std::optional<std::string> primaryInterfaceFromRouteTable(std::string_view table);

} // namespace quendra::server
