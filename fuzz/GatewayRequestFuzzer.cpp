// Feeds one browser connection through the gateway's request reading and
// checks. The first byte picks how the rest is cut into reads, so the end of
// the head and the body's packets fall anywhere.
#include "client/gateway/RequestReader.h"
#include "client/gateway/WebExchange.h"
#include "core/ClientError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + static_cast<std::size_t>(data[0]) * 97;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const quendra::ByteReader read = [&input, chunk](char* buffer, std::size_t capacity) {
        const std::size_t count = std::min({capacity, chunk, input.size()});
        std::memcpy(buffer, input.data(), count);
        input.remove_prefix(count);
        return count;
    };
    const quendra::GatewayAddress address{8080, std::string(64, 'A')};
    try {
        const quendra::RequestOutcome outcome = quendra::readRequest(read, address);
        if (const auto* forwarded = std::get_if<quendra::ForwardedRequest>(&outcome)) {
            const std::string line = quendra::web::envelope(forwarded->request, forwarded->body);
            if (line.empty() || line.back() != '\n') {
                __builtin_trap();
            }
        } else {
            const auto& answer = std::get<quendra::HttpResponse>(outcome);
            (void)quendra::responseHead(answer.status, answer.headers, answer.body.size());
        }
    } catch (const quendra::ClientError&) {
    }
    return 0;
}
