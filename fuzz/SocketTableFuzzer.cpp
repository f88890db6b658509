// Reads one socket table in the format of /proc/net/tcp or /proc/net/tcp6.
#include "client/gateway/LoopbackPeer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    const auto local = quendra::TcpEndpoint::fromIpv4(htonl(INADDR_LOOPBACK), 0xA000);
    const auto remote = quendra::TcpEndpoint::fromIpv4(htonl(INADDR_LOOPBACK), 0x1F90);
    (void)quendra::tcpSocketOwners(table, local, remote);
    return 0;
}
