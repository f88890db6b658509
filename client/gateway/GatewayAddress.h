#pragma once

#include <cstdint>
#include <string>

namespace quendra {

// How the browser reaches one gateway: its loopback port and its secret.
// Every value here is fixed once the port is known.
struct GatewayAddress {
    std::uint16_t port = 0;
    std::string token;

    // "http://127.0.0.1:<port>", what a browser sends as Origin.
    [[nodiscard]] std::string origin() const;
    // "QuendraClient_<port>".
    [[nodiscard]] std::string cookieName() const;
    // The one address handed to the browser: origin + opener path.
    [[nodiscard]] std::string openURL() const;
    // The only Host header accepted: "127.0.0.1:<port>".
    [[nodiscard]] std::string host() const;
    // "/_quendra_open/<token>".
    [[nodiscard]] std::string openerPath() const;
    // "<cookieName>=<token>", the cookie the browser must return.
    [[nodiscard]] std::string cookie() const;
};

// 64 upper-case hexadecimal characters from two random UUIDs.
std::string newGatewayToken();

} // namespace quendra
