/*
 * Extracts message, services and pid from a decoded status object, and a wrongly typed part
 * becomes an absent one. pidOf and servicesOf do the per-field checks, so readStatusRecord only
 * has to look the keys up.
 */
#include "server/StatusRecord.h"

#include <limits>

namespace quendra::server {
namespace {

std::optional<std::int32_t> pidOf(const json::Value& value) {
    try {
        const std::int64_t pid = json::exactInteger(value);
        // For example, 4294967296 falls outside the 32-bit range and gives no pid, as does any
        // value for which exactInteger throws.
        if (pid >= std::numeric_limits<std::int32_t>::min() &&
            pid <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(pid);
        }
    } catch (const json::DecodingError&) {
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> servicesOf(const json::Value& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> services;
    for (const auto& [key, state] : value.items()) {
        // One non-string state voids the whole map rather than dropping that key; for example,
        // {"api": 1} gives no services.
        if (!state.is_string()) {
            return std::nullopt;
        }
        services[key] = state.get<std::string>();
    }
    return services;
}

} // namespace

StatusRecord readStatusRecord(const json::Value& object) {
    StatusRecord record;
    if (!object.is_object()) {
        return record;
    }
    if (const auto it = object.find("message"); it != object.end() && it->is_string()) {
        record.message = it->get<std::string>();
    }
    if (const auto it = object.find("services"); it != object.end()) {
        record.services = servicesOf(*it);
    }
    if (const auto it = object.find("pid"); it != object.end()) {
        record.pid = pidOf(*it);
    }
    return record;
}

} // namespace quendra::server
