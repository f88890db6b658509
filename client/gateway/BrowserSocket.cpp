/*
 * Thin wrappers over recv and send for one browser socket, both retrying on EINTR; receive folds
 * errors into 0, and send loops over partial writes and throws once no progress is made.
 */
#include "client/gateway/BrowserSocket.h"

#include "core/ClientError.h"

#include <cerrno>
#include <sys/socket.h>

namespace quendra::browser {

std::size_t receive(int socket, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, capacity, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // An error other than EINTR reads as 0, the same as an orderly close, so callers need only
        // one end test.
        return count < 0 ? 0 : static_cast<std::size_t>(count);
    }
}

void send(std::string_view bytes, int socket) {
    while (!bytes.empty()) {
        const ssize_t count = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw ClientError("Browser connection closed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

void response(int socket, int status, const HeaderList& headers, std::string_view body) {
    send(responseHead(status, headers, body.size()), socket);
    send(body, socket);
}

} // namespace quendra::browser
