#pragma once

#include "client/gateway/BrowserRequest.h"
#include "client/gateway/GatewayAddress.h"
#include "client/gateway/HttpResponse.h"

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace quendra {

// Reads at most `capacity` bytes into `buffer` and returns how many; 0 means
// the connection ended, failed or timed out.
using ByteReader = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// A checked request that goes on to the server.
struct ForwardedRequest {
    BrowserRequest request;
    std::string body;
};

// What reading a connection leads to: an answer the gateway gives itself
// (opener, refusals) or a request for the server.
using RequestOutcome = std::variant<HttpResponse, ForwardedRequest>;

inline constexpr std::size_t browserReadSize = 16384;
inline constexpr std::size_t headerAreaLimit = 81920;
inline constexpr std::int64_t requestBodyLimit = 1048576;

// Reads one request from the browser and runs every check that needs no
// server: request line, headers, Host, opener, cookie and Origin, target and
// framing, then the body. Throws ClientError for a failure that the error
// page reports.
RequestOutcome readRequest(const ByteReader& read, const GatewayAddress& address);

} // namespace quendra
