#pragma once

#include "client/gateway/HttpResponse.h"

#include <cstddef>
#include <string_view>

// Blocking reads and writes on one accepted browser connection. Each is
// bounded by the connection's socket time-outs.
namespace quendra::browser {

// Reads at most `capacity` bytes; 0 when the browser closed the connection,
// it failed or the receive time-out passed.
std::size_t receive(int socket, char* buffer, std::size_t capacity);

// Writes all bytes. A closed peer fails with an error instead of raising
// SIGPIPE. Throws ClientError "Browser connection closed".
void send(std::string_view bytes, int socket);

// Writes one complete response: the head of responseHead, then the body.
// A header holding CR or LF throws before anything is written.
void response(int socket, int status, const HeaderList& headers, std::string_view body);

inline void response(int socket, const HttpResponse& reply) {
    response(socket, reply.status, reply.headers, reply.body);
}

} // namespace quendra::browser
