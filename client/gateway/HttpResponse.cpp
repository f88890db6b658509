/*
 * Builds every answer the gateway gives the browser and turns a status, header list and body size
 * into the raw response head. The canned replies (empty, refusal, opener, error page) are plain
 * HttpResponse values, and responseHead serializes any of them, checking each header on the way
 * out.
 */
#include "client/gateway/HttpResponse.h"

#include "core/ClientError.h"
#include "core/Unicode.h"

namespace quendra {
namespace {

bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

// Names are matched exactly and case-sensitively, and only the first match is replaced, so
// "cache-control" and "Cache-Control" stay two separate entries.
void setHeader(HeaderList& headers, std::string_view name, std::string_view value) {
    for (auto& [key, existing] : headers) {
        if (key == name) {
            existing = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::string responseHead(int status, const HeaderList& headers, std::size_t bodySize) {
    std::string head =
        "HTTP/1.1 " + std::to_string(status) +
        " Quendra\r\nConnection: close\r\nContent-Length: " + std::to_string(bodySize) +
        "\r\nReferrer-Policy: no-referrer\r\n";
    for (const auto& [name, value] : headers) {
        // A CR or LF would end the header line early and let a name or value add lines of its own,
        // so the whole response is refused instead.
        if (holdsLineBreak(name) || holdsLineBreak(value)) {
            throw ClientError("Invalid workspace response header");
        }
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

HttpResponse emptyResponse(int status) {
    return {status, {}, {}};
}

HttpResponse refusalResponse() {
    return {403, {}, "Open Quendra from the client's menu bar icon to access this workspace."};
}

// HttpOnly keeps page scripts from reading the token, SameSite=Strict keeps other sites' requests
// from carrying it, and Path=/ makes every gateway path receive it.
HttpResponse openerResponse(std::string_view cookie) {
    return {303,
            {{"Location", "/graph"},
             {"Set-Cookie", std::string(cookie) + "; HttpOnly; SameSite=Strict; Path=/"},
             {"Cache-Control", "no-store"}},
            {}};
}

HttpResponse errorPage(std::string_view message) {
    // Platform errors may quote paths in any encoding; the page is UTF-8.
    return {502,
            {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
            "Quendra\n\n" + unicode::repairUtf8(message) +
                "\n\nCheck the server, then choose Open Quendra from the menu bar to try again."};
}

} // namespace quendra
