#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quendra {

// One end of a TCP connection as the kernel's socket tables list it: the
// address in IPv6 form (IPv4 mapped into ::ffff:0:0/96), each 32-bit word as
// stored in memory, and the port in host order.
struct TcpEndpoint {
    std::array<std::uint32_t, 4> address{};
    std::uint16_t port = 0;

    // An IPv4 address given as stored in sockaddr_in (network order).
    static TcpEndpoint fromIpv4(std::uint32_t networkAddress, std::uint16_t port);
    bool operator==(const TcpEndpoint&) const = default;
};

// Reads a socket table in the format of /proc/net/tcp or /proc/net/tcp6 and
// returns the owner of every socket (with an inode, so no time-wait or
// orphaned leftover) whose local end is `local` and remote end is `remote`.
std::vector<uid_t> tcpSocketOwners(std::string_view table, const TcpEndpoint& local,
                                   const TcpEndpoint& remote);

// The owners of the socket at the other end of an accepted IPv4 connection,
// asked of the kernel's socket diagnostics in exact look-ups. Empty when that
// socket has been closed (nobody is left to answer); nothing when the
// diagnostics cannot tell: they cannot be asked, or list no TCP sockets.
std::optional<std::vector<uid_t>> peerOwnersByDiagnostics(int connection);

// The same read from /proc/net/tcp and /proc/net/tcp6, which costs a walk
// over every socket of the system.
std::vector<uid_t> peerOwnersByTables(int connection);

// For a connection accepted on a loopback listener: true only when the
// connecting socket belongs to this process's effective user. The opener
// URL passes through a command line any local user can read, so the token
// alone does not keep other accounts out.
bool peerIsOwnUser(int connection);

} // namespace quendra
