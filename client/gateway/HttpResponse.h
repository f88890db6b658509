#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

// Header names to values, written in this order after the fixed lines.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One complete answer for the browser.
struct HttpResponse {
    int status = 0;
    HeaderList headers;
    std::string body;
};

// Replaces the value of the entry named exactly `name`, or appends one.
void setHeader(HeaderList& headers, std::string_view name, std::string_view value);

// The head of a response: status line with the reason phrase "Quendra",
// the fixed Connection, Content-Length and Referrer-Policy lines, then
// `headers` unchanged, then the blank line. Throws ClientError "Invalid
// workspace response header" when a name or value holds CR or LF.
std::string responseHead(int status, const HeaderList& headers, std::size_t bodySize);

// A reply with no body and no headers of its own (400, 403, 405).
HttpResponse emptyResponse(int status);

// The 403 that tells the user how to open the workspace.
HttpResponse refusalResponse();

// The 303 that sets the gateway's cookie and sends the browser to /graph.
HttpResponse openerResponse(std::string_view cookie);

// The 502 page that shows a failure's message.
HttpResponse errorPage(std::string_view message);

} // namespace quendra
