#include "core/ConnectionProfile.h"

#include <optional>
#include <type_traits>

namespace quendra {
namespace {

[[noreturn]] void refuse(const std::string& reason, std::string_view key) {
    throw json::DecodingError(reason + " (key \"" + std::string(key) + "\")");
}

const json::Value& required(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        refuse("The data couldn't be read because it is missing.", key);
    }
    return *it;
}

std::string requiredText(const json::Value& object, std::string_view key) {
    const json::Value& value = required(object, key);
    if (!value.is_string()) {
        refuse("The data couldn't be read because it isn't in the correct format.", key);
    }
    return value.get<std::string>();
}

std::int64_t requiredInteger(const json::Value& object, std::string_view key) {
    const json::Value& value = required(object, key);
    try {
        return json::exactInteger(value);
    } catch (const json::DecodingError&) {
        refuse("The data couldn't be read because it isn't in the correct format.", key);
    }
}

// Absent and null both read as nothing; a value of another type is an error.
template <typename T>
std::optional<T> optionalValue(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    const bool rightType = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
    if (!rightType) {
        refuse("The data couldn't be read because it isn't in the correct format.", key);
    }
    return it->template get<T>();
}

} // namespace

json::Value ConnectionProfile::toJson() const {
    json::Value object = json::Value::object();
    object["version"] = version;
    object["id"] = id;
    object["label"] = label;
    object["host"] = host;
    object["user"] = user;
    object["port"] = port;
    object["hostKey"] = hostKey;
    object["expires"] = expires;
    if (bootstrap) {
        object["bootstrap"] = *bootstrap;
    }
    if (enrolled) {
        object["enrolled"] = *enrolled;
    }
    return object;
}

std::string ConnectionProfile::encode() const {
    return json::compactEscaped(toJson());
}

ConnectionProfile ConnectionProfile::fromJson(const json::Value& value) {
    if (!value.is_object()) {
        throw json::DecodingError(
            "The data couldn't be read because it isn't in the correct format. "
            "(a connection profile is an object)");
    }
    return ConnectionProfile{
        .version = requiredInteger(value, "version"),
        .id = requiredText(value, "id"),
        .label = requiredText(value, "label"),
        .host = requiredText(value, "host"),
        .user = requiredText(value, "user"),
        .port = requiredInteger(value, "port"),
        .hostKey = requiredText(value, "hostKey"),
        .expires = requiredInteger(value, "expires"),
        .bootstrap = optionalValue<std::string>(value, "bootstrap"),
        .enrolled = optionalValue<bool>(value, "enrolled"),
    };
}

ConnectionProfile ConnectionProfile::decode(std::string_view text) {
    return fromJson(json::parse(text));
}

} // namespace quendra
