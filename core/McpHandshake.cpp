/*
 * Builds the client's JSON-RPC lines for the MCP connection test and reads the server's replies.
 * Replies are told apart by an exact integer id. A reply with id 1 answers initialize and sets
 * initialized_, which makes followUpDue() true. A reply with id 2 answers tools/list and yields
 * the tool count. Lines that do not parse, are not objects, or have no integer id return nothing;
 * any reply that has one and carries "error" throws.
 */
#include "core/McpHandshake.h"

#include "core/ClientError.h"
#include "core/Json.h"

#include <algorithm>
#include <limits>

namespace quendra {
namespace {

// Compact JSON holds no raw line feed, so each message is exactly one line.
std::string line(const json::Value& message) {
    return json::compactEscaped(message) + "\n";
}

// The id goes through exactInteger, so 1.0 counts as id 1, while a string id such as "1" returns
// nothing and the line is skipped.
std::optional<std::int64_t> integerId(const json::Value& message) {
    if (!message.contains("id")) {
        return std::nullopt;
    }
    try {
        return json::exactInteger(message.at("id"));
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

// The number of tools in a tools/list result: an array of objects with at
// least one element; anything else is not (yet) an answer.
std::optional<int> toolCount(const json::Value& message) {
    if (!message.contains("result") || !message.at("result").is_object()) {
        return std::nullopt;
    }
    const json::Value& result = message.at("result");
    if (!result.contains("tools") || !result.at("tools").is_array()) {
        return std::nullopt;
    }
    const json::Value& tools = result.at("tools");
    // The size bound keeps the cast to int below from overflowing.
    if (tools.empty() || tools.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !std::all_of(tools.begin(), tools.end(),
                     [](const auto& tool) { return tool.is_object(); })) {
        return std::nullopt;
    }
    return static_cast<int>(tools.size());
}

// A string as it is, anything else as compact JSON.
std::string textForm(const json::Value& value) {
    // A string error prints as is. An object error prints as compact JSON with "/" left unescaped.
    return value.is_string() ? value.get<std::string>() : json::compactPlain(value);
}

} // namespace

std::string McpHandshake::initializeRequest() {
    return line({{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "initialize"},
                 {"params",
                  {{"protocolVersion", "2024-11-05"},
                   {"capabilities", json::Value::object()},
                   {"clientInfo", {{"name", "Quendra Mac Client"}, {"version", "0.1.0"}}}}}});
}

std::string McpHandshake::followUp() {
    return line({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) +
           line({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
}

std::optional<int> McpHandshake::read(std::string_view text) {
    json::Value message;
    try {
        message = json::parse(text);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
    if (!message.is_object()) {
        return std::nullopt;
    }
    const auto id = integerId(message);
    if (!id) {
        return std::nullopt;
    }
    // The error member is checked before the id is matched, so an error reply with any integer id
    // throws, even an unknown one.
    if (message.contains("error")) {
        throw ClientError("Quendra MCP returned an error: " + textForm(message.at("error")));
    }
    // A second id-1 reply sets the flag again but leaves followUpSent_ alone, so the follow-up is
    // not due twice.
    if (*id == 1) {
        initialized_ = true;
        return std::nullopt;
    }
    if (*id == 2) {
        return toolCount(message);
    }
    return std::nullopt;
}

} // namespace quendra
