/*
 * Translates between one browser request and the server's `quendra-web` reply. envelope packs the
 * checked request into a single JSON line, with the body in base64 so any bytes survive JSON.
 * reply checks ssh's exit code and output size, then the reply's status, body and headers, and
 * builds the browser's response. Every rejection goes through cannotOpen, so the browser sees the
 * same message whatever was wrong.
 */
#include "client/gateway/WebExchange.h"

#include "core/Base64.h"
#include "core/ClientError.h"
#include "core/Json.h"

#include <optional>
#include <utility>

namespace quendra::web {
namespace {

// Browser headers the Workspace reads, and the names it expects them under.
constexpr std::pair<const char*, const char*> forwardedHeaders[] = {
    {"content-type", "Content-Type"},
    {"x-quendra-ui", "X-Quendra-UI"},
};

[[noreturn]] void cannotOpen() {
    throw ClientError(cannotOpenWorkspace);
}

// Whatever json::exactInteger rejects becomes nothing, so a malformed status falls to the same
// refusal as a missing one.
std::optional<std::int64_t> integer(const json::Value& value) {
    try {
        return json::exactInteger(value);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

// Missing or non-object headers give an empty list rather than an error. A reply whose headers are
// unusable still passes, just without headers of its own.
HeaderList replyHeaders(const json::Value& reply) {
    HeaderList headers;
    const auto found = reply.find("headers");
    if (found == reply.end() || !found->is_object()) {
        return headers;
    }
    for (const auto& [name, value] : found->items()) {
        // One value of another type makes the whole set unusable.
        if (!value.is_string()) {
            return {};
        }
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}

} // namespace

std::string envelope(const BrowserRequest& request, std::string_view body) {
    json::Value headers = json::Value::object();
    // Only these two headers are sent on, looked up by their lower-case names and renamed to the
    // spelling the server expects. A header the browser did not send is left out rather than sent
    // empty.
    for (const auto& [received, sent] : forwardedHeaders) {
        if (const std::string* value = request.header(received)) {
            headers[sent] = *value;
        }
    }
    const json::Value line = {
        {"method", request.method},
        {"path", request.target},
        {"headers", std::move(headers)},
        {"body", base64Encode(body)},
    };
    return json::compactPlain(line) + "\n";
}

HttpResponse reply(int exitCode, std::string_view output) {
    // The exit code and output size are checked before parsing, so oversized output is never
    // handed to the JSON parser.
    if (exitCode != 0 || output.size() > replyOutputLimit) {
        cannotOpen();
    }
    json::Value document;
    try {
        document = json::parse(output, true);
    } catch (const json::DecodingError&) {
        cannotOpen();
    }
    if (!document.is_object()) {
        cannotOpen();
    }

    const auto status = document.find("status");
    const std::optional<std::int64_t> code =
        status == document.end() ? std::nullopt : integer(*status);
    // Only final statuses 200 through 599 pass: a 302 is kept, while a 100 or a missing status is
    // refused.
    if (!code || *code < 200 || *code > 599) {
        cannotOpen();
    }

    const auto body = document.find("body");
    if (body == document.end() || !body->is_string()) {
        cannotOpen();
    }
    std::optional<std::string> decoded = base64Decode(body->get_ref<const std::string&>());
    // The limit applies to the decoded bytes, which are about three quarters of the base64 text's
    // length.
    if (!decoded || decoded->size() > replyBodyLimit) {
        cannotOpen();
    }

    HttpResponse response{static_cast<int>(*code), replyHeaders(document), std::move(*decoded)};
    // Overrides a server entry spelled exactly "Cache-Control", or appends one.
    setHeader(response.headers, "Cache-Control", "no-store");
    return response;
}

} // namespace quendra::web
