#include "client/gateway/RequestReader.h"

#include "core/ClientError.h"
#include "core/Unicode.h"

#include <optional>

namespace quendra {
namespace {

constexpr std::string_view headerEnd = "\r\n\r\n";

// Appends one read to `received`; throws when the browser sent nothing.
void readMore(const ByteReader& read, std::string& received) {
    const std::size_t before = received.size();
    received.resize(before + browserReadSize);
    const std::size_t count = read(received.data() + before, browserReadSize);
    received.resize(before + std::min(count, browserReadSize));
    if (count == 0) {
        throw ClientError("Browser request ended early");
    }
}

bool carriesCookie(const BrowserRequest& request, const std::string& cookie) {
    const std::string* header = request.header("cookie");
    if (header == nullptr) {
        return false;
    }
    std::size_t start = 0;
    while (start <= header->size()) {
        std::size_t end = header->find(';', start);
        if (end == std::string::npos) {
            end = header->size();
        }
        const std::string_view piece(header->data() + start, end - start);
        if (!piece.empty() && unicode::trimSpaces(piece) == cookie) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool authorized(const BrowserRequest& request, const GatewayAddress& address) {
    if (!carriesCookie(request, address.cookie())) {
        return false;
    }
    const std::string* origin = request.header("origin");
    if (origin != nullptr && *origin != address.origin()) {
        return false;
    }
    // A browser always names the origin of a form or script POST; one that
    // does not may come from anywhere.
    return request.method != "POST" || origin != nullptr;
}

// The declared body length, or nothing when the target or framing is not
// acceptable.
std::optional<std::int64_t> acceptedLength(const BrowserRequest& request) {
    const std::string& target = request.target;
    if (target.empty() || target.front() != '/' || target.starts_with("//") ||
        request.header("transfer-encoding") != nullptr) {
        return std::nullopt;
    }
    const std::string* lengthText = request.header("content-length");
    const std::optional<std::int64_t> length = parseDecimal(lengthText ? *lengthText : "0");
    if (!length || *length < 0 || *length > requestBodyLimit ||
        (request.method == "GET" && *length != 0)) {
        return std::nullopt;
    }
    return length;
}

} // namespace

RequestOutcome readRequest(const ByteReader& read, const GatewayAddress& address) {
    std::string received;
    std::size_t blockEnd = std::string::npos;
    while (blockEnd == std::string::npos) {
        // Only the last few bytes of the previous reads can start the end
        // marker, so each read is searched once.
        const std::size_t from = received.size() < headerEnd.size() ? 0 : received.size() - 3;
        readMore(read, received);
        if (received.size() > headerAreaLimit) {
            throw ClientError("Browser request headers too large");
        }
        blockEnd = received.find(headerEnd, from);
    }

    std::optional<BrowserRequest> request =
        parseRequestHead(std::string_view(received).substr(0, blockEnd));
    if (!request) {
        return emptyResponse(405);
    }
    const std::string* host = request->header("host");
    if (host == nullptr || *host != address.host()) {
        return emptyResponse(403);
    }
    if (request->method == "GET" && request->target == address.openerPath()) {
        return openerResponse(address.cookie());
    }
    if (!authorized(*request, address)) {
        return refusalResponse();
    }
    const std::optional<std::int64_t> length = acceptedLength(*request);
    if (!length) {
        return emptyResponse(400);
    }

    const auto expected = static_cast<std::size_t>(*length);
    std::string body = received.substr(blockEnd + headerEnd.size());
    // Bytes beyond the length in the packet that ended the head are a second
    // request or a lie about the length; no request is ever pipelined.
    if (body.size() > expected) {
        return emptyResponse(400);
    }
    while (body.size() < expected) {
        readMore(read, body);
        if (body.size() > expected) {
            throw ClientError("Invalid browser request length");
        }
    }
    return ForwardedRequest{std::move(*request), std::move(body)};
}

} // namespace quendra
