// Judges one `quendra-web` reply as ssh would hand it back and writes the
// head of the browser's response from it.
#include "client/gateway/WebExchange.h"
#include "core/ClientError.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    try {
        const quendra::HttpResponse reply = quendra::web::reply(0, output);
        if (reply.status < 200 || reply.status > 599) {
            __builtin_trap();
        }
        (void)quendra::responseHead(reply.status, reply.headers, reply.body.size());
    } catch (const quendra::ClientError&) {
    }
    return 0;
}
