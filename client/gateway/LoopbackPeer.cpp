#include "client/gateway/LoopbackPeer.h"

#include "core/ReadFile.h"

#include <arpa/inet.h>
#include <charconv>
#include <filesystem>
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

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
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
        const std::vector<std::string_view> f = fields(table.substr(start, end - start));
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

bool peerIsOwnUser(int connection) {
    const auto ours = endpoint(connection, false);
    const auto theirs = endpoint(connection, true);
    if (!ours || !theirs) {
        return false;
    }
    // The connecting socket is listed with the ends the other way round. A
    // dual-stack IPv6 socket connecting to the mapped address shows up in the
    // IPv6 table instead.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::vector<uid_t> owners = tcpSocketOwners(socketTable(table), *theirs, *ours);
        if (owners.empty()) {
            continue;
        }
        for (uid_t owner : owners) {
            if (owner != ::geteuid()) {
                return false;
            }
        }
        return true;
    }
    return false;
}

} // namespace quendra
