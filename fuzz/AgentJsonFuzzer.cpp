#include "core/ClientError.h"
#include "uninstaller/AgentCleanup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

// Any bytes are refused, left alone, or rewritten into a JSON object that
// parses, whose top-level servers hold none of ours, that a second cleanup
// leaves alone, and that holds everything else unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string bridge =
        "/home/u/Library/Application Support/Quendra Client/bin/QuendraBridge";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> cleaned;
    try {
        cleaned = quendra::AgentCleanup::json(bytes, bridge);
    } catch (const quendra::ClientError&) {
        return 0;
    } catch (const quendra::json::DecodingError&) {
        return 0;
    }
    if (!cleaned) {
        return 0;
    }
    // A parse failure escapes as an exception, which libFuzzer reports.
    const quendra::json::Value document = quendra::json::parse(*cleaned);
    if (!document.is_object() || !document.contains("mcpServers") ||
        !document.at("mcpServers").is_object()) {
        std::abort();
    }
    for (const auto& [name, server] : document.at("mcpServers").items()) {
        if (quendra::AgentCleanup::owned(server, bridge)) {
            std::abort();
        }
    }
    if (quendra::AgentCleanup::json(*cleaned, bridge)) {
        std::abort();
    }
    // Every other value reads as it did: each number's text went back to its
    // own place.
    quendra::json::Value before = quendra::json::parse(bytes);
    auto& servers = before.at("mcpServers");
    for (auto server = servers.begin(); server != servers.end();) {
        server = quendra::AgentCleanup::owned(*server, bridge) ? servers.erase(server)
                                                               : std::next(server);
    }
    if (quendra::json::prettySorted(document) != quendra::json::prettySorted(before)) {
        std::abort();
    }
    return 0;
}
