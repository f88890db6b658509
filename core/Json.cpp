#include "core/Json.h"

#include "core/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace quendra::json {
namespace {

// A number read by parseKeepingNumbers: its text as a binary value, a type
// that JSON text never yields, with this subtype to say what the bytes are.
constexpr std::uint64_t numberTextSubtype = 0x4e;

bool isNumberText(const Value& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == numberTextSubtype;
}

// The index just past the string that opens at `start`, or the end of the
// text when it is not closed.
std::size_t stringEnd(std::string_view text, std::size_t start) {
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// True when arrays and objects nest deeper than `limit`. Only brackets
// outside strings count; for text the parser would refuse anyway the answer
// does not matter.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i) - 1;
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

// The text of each number, in the order the parser meets them. Outside
// strings only numbers hold "-" or digits; in text that parses, each run of
// number characters is one number.
std::vector<std::string_view> numberTexts(std::string_view text) {
    std::vector<std::string_view> numbers;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i) - 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t end =
                std::min(text.find_first_not_of("0123456789+-.eE", i), text.size());
            numbers.push_back(text.substr(i, end - i));
            i = end - 1;
        }
    }
    return numbers;
}

void writeTo(std::string& out, const Value& value, const WriteOptions& options, std::size_t indent);

// Starts the next member or element: a comma after the first, and in the
// pretty form a line of its own.
void nextItem(std::string& out, bool first, const WriteOptions& options, std::size_t indent) {
    if (!first) {
        out += ',';
    }
    if (options.pretty) {
        out += '\n';
        out.append(indent, ' ');
    }
}

void closeItems(std::string& out, char bracket, const WriteOptions& options, std::size_t indent) {
    if (options.pretty) {
        out += '\n';
        out.append(indent, ' ');
    }
    out += bracket;
}

// The library's own scalar form: its number format and its string escapes,
// with invalid UTF-8 replaced.
std::string scalarText(const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void writeObject(std::string& out, const Value& value, const WriteOptions& options,
                 std::size_t indent) {
    std::vector<std::pair<const std::string*, const Value*>> members;
    members.reserve(value.size());
    for (auto member = value.begin(); member != value.end(); ++member) {
        members.emplace_back(&member.key(), &*member);
    }
    if (options.sortKeys) {
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        nextItem(out, i == 0, options, indent + 2);
        out += scalarText(*members[i].first);
        out += options.pretty ? ": " : ":";
        writeTo(out, *members[i].second, options, indent + 2);
    }
    closeItems(out, '}', options, indent);
}

// The layout is the library's dump with an indent of two spaces; only the
// numbers read as text are written differently, as that text.
void writeTo(std::string& out, const Value& value, const WriteOptions& options,
             std::size_t indent) {
    if (value.is_object() && !value.empty()) {
        writeObject(out, value, options, indent);
    } else if (value.is_array() && !value.empty()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            nextItem(out, i == 0, options, indent + 2);
            writeTo(out, value[i], options, indent + 2);
        }
        closeItems(out, ']', options, indent);
    } else if (isNumberText(value)) {
        const auto& bytes = value.get_binary();
        out.append(bytes.begin(), bytes.end());
    } else {
        out += scalarText(value);
    }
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

// Parses one document, refusing top-level scalars unless allowed; the
// callback, if any, may change each value as it is read.
Value parsed(std::string_view text, bool allowScalars, const Value::parser_callback_t& callback) {
    // Writing a value back recurses once per level, so a document nested
    // without bound (a few hundred kilobytes of "[") would overflow the
    // stack of whoever writes it; no document of ours comes near this.
    if (nestsDeeperThan(text, maximumNesting)) {
        throw DecodingError("The data couldn't be read because it isn't in the correct format. "
                            "(too many nested arrays or objects)");
    }
    Value value;
    try {
        value = Value::parse(text.begin(), text.end(), callback);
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

} // namespace

std::string write(const Value& value, WriteOptions options) {
    std::string text;
    writeTo(text, value, options, 0);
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
    return parsed(text, allowScalars, nullptr);
}

Value parseKeepingNumbers(std::string_view text) {
    const std::vector<std::string_view> numbers = numberTexts(text);
    std::size_t next = 0;
    return parsed(text, false, [&](int, Value::parse_event_t event, Value& value) {
        if (event == Value::parse_event_t::value && value.is_number()) {
            if (next == numbers.size()) {
                // Only text the parser refuses anyway holds more numbers
                // than runs of number characters.
                throw DecodingError(
                    "The data couldn't be read because it isn't in the correct format.");
            }
            const std::string_view number = numbers[next++];
            value = Value::binary(std::vector<std::uint8_t>(number.begin(), number.end()),
                                  numberTextSubtype);
        }
        return true;
    });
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
