#include "client/gateway/LoopbackPeer.h"

#include "core/Fields.h"
#include "core/ReadFile.h"
#include "core/UniqueFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace quendra {
namespace {

template <typename Number> std::optional<Number> parseNumber(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "0100007F:1F90" (IPv4) or 32 hexadecimal digits, ":" and the port (IPv6).
std::optional<TcpEndpoint> parseEndpoint(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view address = text.substr(0, colon);
    const auto port = parseNumber<std::uint16_t>(text.substr(colon + 1), 16);
    if (!port || (address.size() != 8 && address.size() != 32)) {
        return std::nullopt;
    }
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < address.size() / 8; ++i) {
        const auto word = parseNumber<std::uint32_t>(address.substr(i * 8, 8), 16);
        if (!word) {
            return std::nullopt;
        }
        words[i] = *word;
    }
    if (address.size() == 8) {
        return TcpEndpoint::fromIpv4(words[0], *port);
    }
    return TcpEndpoint{words, *port};
}

// The table's text; a table that cannot be read lists nobody.
std::string socketTable(const char* path) {
    try {
        return readFile(path);
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
}

std::optional<TcpEndpoint> endpoint(int connection, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    const int result = peer ? ::getpeername(connection, generic, &length)
                            : ::getsockname(connection, generic, &length);
    if (result != 0 || address.sin_family != AF_INET || length != sizeof address) {
        return std::nullopt;
    }
    return TcpEndpoint::fromIpv4(address.sin_addr.s_addr, ntohs(address.sin_port));
}

// The owners of the live IPv4 TCP socket whose own end is `local` and whose
// remote end is `remote`, asked of the kernel's socket diagnostics on
// `diagnostics` in one exact look-up. Empty when there is no such socket or
// only a closed leftover of it; nothing when the kernel does not answer.
std::optional<std::vector<uid_t>> socketOwners(int diagnostics, const TcpEndpoint& local,
                                               const TcpEndpoint& remote) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    message.request.id.idiag_src[0] = local.address[3];
    message.request.id.idiag_dst[0] = remote.address[3];
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnostics, &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    char buffer[8192];
    const ssize_t received = ::recv(diagnostics, buffer, sizeof buffer, 0);
    if (received <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(received);
    const std::size_t headerSize = NLMSG_ALIGN(sizeof(nlmsghdr));
    std::vector<uid_t> owners;
    for (std::size_t offset = 0; offset + headerSize <= size;) {
        nlmsghdr reply{};
        std::memcpy(&reply, buffer + offset, sizeof reply);
        if (reply.nlmsg_len < headerSize || reply.nlmsg_len > size - offset) {
            break;
        }
        const char* data = buffer + offset + headerSize;
        const std::size_t dataSize = reply.nlmsg_len - headerSize;
        if (reply.nlmsg_type == NLMSG_ERROR && dataSize >= sizeof(nlmsgerr)) {
            nlmsgerr error{};
            std::memcpy(&error, data, sizeof error);
            // No such socket is an answer; anything else means we cannot ask.
            if (error.error == -ENOENT) {
                return owners;
            }
            return std::nullopt;
        }
        if (reply.nlmsg_type == SOCK_DIAG_BY_FAMILY && dataSize >= sizeof(inet_diag_msg)) {
            inet_diag_msg socket{};
            std::memcpy(&socket, data, sizeof socket);
            // Time-wait and orphaned leftovers have no inode and no owner.
            if (socket.idiag_inode != 0) {
                owners.push_back(socket.idiag_uid);
            }
        }
        offset += NLMSG_ALIGN(reply.nlmsg_len);
    }
    return owners;
}

} // namespace

TcpEndpoint TcpEndpoint::fromIpv4(std::uint32_t networkAddress, std::uint16_t port) {
    return TcpEndpoint{{0, 0, htonl(0xFFFF), networkAddress}, port};
}

std::vector<uid_t> tcpSocketOwners(std::string_view table, const TcpEndpoint& local,
                                   const TcpEndpoint& remote) {
    std::vector<uid_t> owners;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) {
            end = table.size();
        }
        // sl local_address rem_address st queues timer retransmits uid timeout inode ...
        const std::vector<std::string_view> f = whitespaceFields(table.substr(start, end - start));
        start = end + 1;
        if (f.size() < 10) {
            continue;
        }
        const auto localEnd = parseEndpoint(f[1]);
        const auto remoteEnd = parseEndpoint(f[2]);
        const auto uid = parseNumber<uid_t>(f[7], 10);
        const auto inode = parseNumber<std::uint64_t>(f[9], 10);
        if (localEnd && remoteEnd && uid && inode && *inode != 0 && *localEnd == local &&
            *remoteEnd == remote) {
            owners.push_back(*uid);
        }
    }
    return owners;
}

std::optional<std::vector<uid_t>> peerOwnersByDiagnostics(int connection) {
    const auto ours = endpoint(connection, false);
    const auto theirs = endpoint(connection, true);
    if (!ours || !theirs) {
        return std::vector<uid_t>{};
    }
    const UniqueFd diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics) {
        return std::nullopt;
    }
    const timeval limit{1, 0};
    ::setsockopt(diagnostics.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The connecting socket's own end is the connection's remote end. A
    // dual-stack IPv6 socket connected to the mapped address is found by
    // the same IPv4 look-up.
    std::optional<std::vector<uid_t>> owners = socketOwners(diagnostics.get(), *theirs, *ours);
    if (!owners || !owners->empty()) {
        return owners;
    }
    // No live socket there: either it has been closed, and nobody is left
    // to answer, or this kernel's diagnostics do not list TCP sockets at
    // all. Our own end, which is surely open, tells which.
    const std::optional<std::vector<uid_t>> ourselves =
        socketOwners(diagnostics.get(), *ours, *theirs);
    if (ourselves && !ourselves->empty()) {
        return owners;
    }
    return std::nullopt;
}

std::vector<uid_t> peerOwnersByTables(int connection) {
    const auto ours = endpoint(connection, false);
    const auto theirs = endpoint(connection, true);
    if (!ours || !theirs) {
        return {};
    }
    // A dual-stack IPv6 socket connecting to the mapped address is listed in
    // the IPv6 table.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::vector<uid_t> owners = tcpSocketOwners(socketTable(table), *theirs, *ours);
        if (!owners.empty()) {
            return owners;
        }
    }
    return {};
}

bool peerIsOwnUser(int connection) {
    // The diagnostics answer in a few exact steps whatever the number of
    // sockets, also for a peer that has closed its end at once. The tables,
    // whose walk grows with every socket of the system (time-wait leftovers
    // included), are only for a kernel whose diagnostics cannot tell.
    std::optional<std::vector<uid_t>> owners = peerOwnersByDiagnostics(connection);
    if (!owners) {
        owners = peerOwnersByTables(connection);
    }
    return !owners->empty() && std::all_of(owners->begin(), owners->end(),
                                           [](uid_t owner) { return owner == ::geteuid(); });
}

} // namespace quendra
