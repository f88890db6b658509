#pragma once

#include "client/gateway/BrowserRequest.h"
#include "client/gateway/HttpResponse.h"

#include <cstddef>
#include <string>
#include <string_view>

// The `quendra-web` exchange with the server: one JSON request line on ssh's
// standard input, one JSON reply object on its standard output.
namespace quendra::web {

// What the browser is told about a failed or malformed reply.
inline constexpr const char* cannotOpenWorkspace =
    "Cannot open the workspace. Check that Quendra Server 0.2.1 or later is running and this "
    "client's access is active.";

// Largest body the server may send back, after base64 decoding.
inline constexpr std::size_t replyBodyLimit = 33554432;

// How much of ssh's output is read back at most: a reply with the largest
// body (base64 grows it by a third) and room for its status and headers.
// Anything longer cannot be a reply we would accept.
inline constexpr std::size_t replyOutputLimit = (replyBodyLimit / 3 + 1) * 4 + 4 * 1024 * 1024;

// The request line: method, path, the forwarded headers and the body in
// base64, compact JSON and one line feed.
std::string envelope(const BrowserRequest& request, std::string_view body);

// Judges what ssh returned and turns it into the browser's response, with
// Cache-Control set to no-store. Throws ClientError ("Cannot open the
// workspace...") for a failed or malformed reply.
HttpResponse reply(int exitCode, std::string_view output);

} // namespace quendra::web
