#include "client/gateway/GatewayAddress.h"

#include "core/Uuid.h"

namespace quendra {

std::string GatewayAddress::origin() const {
    return "http://" + host();
}

std::string GatewayAddress::cookieName() const {
    return "QuendraClient_" + std::to_string(port);
}

std::string GatewayAddress::openURL() const {
    return origin() + openerPath();
}

std::string GatewayAddress::host() const {
    return "127.0.0.1:" + std::to_string(port);
}

std::string GatewayAddress::openerPath() const {
    return "/_quendra_open/" + token;
}

std::string GatewayAddress::cookie() const {
    return cookieName() + "=" + token;
}

std::string newGatewayToken() {
    std::string token;
    // newUuid draws from the random generator, never the time-based one, so
    // the token cannot be guessed from the moment the gateway was made.
    for (int i = 0; i < 2; ++i) {
        for (char c : newUuid()) {
            if (c != '-') {
                token += c;
            }
        }
    }
    return token;
}

} // namespace quendra
