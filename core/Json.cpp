#include "core/Json.h"

#include "core/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace quendra::json {
namespace {

Value sortedCopy(const Value& value) {
    if (value.is_array()) {
        Value out = Value::array();
        for (const auto& item : value) {
            out.push_back(sortedCopy(item));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (const auto& [key, _] : value.items()) {
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    Value out = Value::object();
    for (const auto& key : keys) {
        out[key] = sortedCopy(value.at(key));
    }
    return out;
}

// True when arrays and objects nest deeper than `limit`. Only brackets
// outside strings count; for text the parser would refuse anyway the answer
// does not matter.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The parser's own account of the fault, without its tag
// ("[json.exception.parse_error.101] "), which means nothing to a reader.
std::string faultOf(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return std::string(text);
}

} // namespace

std::string write(const Value& value, WriteOptions options) {
    const Value sorted = options.sortKeys ? sortedCopy(value) : Value();
    const Value& source = options.sortKeys ? sorted : value;
    std::string text =
        source.dump(options.pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!options.escapeSlashes) {
        return text;
    }
    // Outside strings JSON text never holds "/", so every slash belongs to a
    // string and may be escaped in place.
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string quoted(std::string_view text) {
    const std::string valid = unicode::repairUtf8(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

Value parse(std::string_view text, bool allowScalars) {
    // Writing a value back recurses once per level, so a document nested
    // without bound (a few hundred kilobytes of "[") would overflow the
    // stack of whoever writes it; no document of ours comes near this.
    if (nestsDeeperThan(text, maximumNesting)) {
        throw DecodingError("The data couldn't be read because it isn't in the correct format. "
                            "(too many nested arrays or objects)");
    }
    Value value;
    try {
        value = Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(
            std::string("The data couldn't be read because it isn't in the correct format. (") +
            faultOf(error) + ")");
    }
    if (!allowScalars && !value.is_object() && !value.is_array()) {
        throw DecodingError("The data couldn't be read because it isn't in the correct format. "
                            "(the top-level value is not an object or array)");
    }
    return value;
}

std::int64_t exactInteger(const Value& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw DecodingError("The data couldn't be read because it isn't in the correct format. "
                        "(expected an integer)");
}

} // namespace quendra::json
