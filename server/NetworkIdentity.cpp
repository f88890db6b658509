/*
 * Gathers the host name and the IPv4 addresses of the default-route interface into a
 * NetworkReading, each part left unset when it cannot be read. readNetworkIdentity reads
 * gethostname, then /proc/net/route through primaryInterfaceFromRouteTable, then lists that
 * interface's addresses with ipv4Addresses.
 */
#include "server/NetworkIdentity.h"

#include "core/ReadFile.h"
#include "server/RouteTable.h"

#include <arpa/inet.h>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <unistd.h>

namespace quendra::server {
namespace {

// Lets unique_ptr free the getifaddrs list on every return path.
struct FreeInterfaceAddresses {
    void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};

// None only when getifaddrs fails; an interface with no IPv4 address gives an empty list, which is
// distinct from none.
std::optional<QStringList> ipv4Addresses(const std::string& interface) {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, FreeInterfaceAddresses> list(raw);
    QStringList addresses;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr || interface != entry->ifa_name) {
            continue;
        }
        sockaddr_in address{};
        // Copied out instead of cast; the AF_INET check above means the entry holds a sockaddr_in.
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) != nullptr) {
            addresses.append(QString::fromLatin1(text.data()));
        }
    }
    return addresses;
}

} // namespace

NetworkReading readNetworkIdentity() {
    NetworkReading reading;
    std::array<char, HOST_NAME_MAX + 1> name{};
    // Passing one byte less than the buffer keeps the zeroed last byte as a terminator even if the
    // name is truncated without one.
    if (::gethostname(name.data(), name.size() - 1) == 0) {
        reading.systemHostName = QString::fromUtf8(name.data());
        // Text before the first dot: "box.example.lan" gives "box"; a name starting with a dot
        // gives an empty label and no local name.
        const QString label = reading.systemHostName.section(u'.', 0, 0);
        if (!label.isEmpty()) {
            reading.localHostName = label;
        }
    }
    try {
        const std::string routes = readFile("/proc/net/route");
        // Without a usable default route, primaryAddresses stays unset.
        if (const auto interface = primaryInterfaceFromRouteTable(routes)) {
            reading.primaryAddresses = ipv4Addresses(*interface);
        }
    } catch (const std::filesystem::filesystem_error&) {
        // No routing table to read: no address to show.
    }
    return reading;
}

} // namespace quendra::server
