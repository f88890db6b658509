#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

// The project's JSON reading and writing. Writers come in the forms the
// programs' peers expect; readers fail with one error type.
namespace quendra::json {

using Value = nlohmann::ordered_json;

// A document that could not be read, or a value of the wrong shape.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& what) : std::runtime_error(what) {}
};

struct WriteOptions {
    bool pretty = false;        // indented, one member per line
    bool sortKeys = false;      // object members in code point order of their keys
    bool escapeSlashes = false; // every "/" written as "\/"
};

// Serializes a value. Strings that are not valid UTF-8 are repaired with
// U+FFFD rather than failing; numbers read by parseKeepingNumbers come out
// as they were written.
std::string write(const Value& value, WriteOptions options);

// Compact, unsorted, "/" escaped: profiles, MCP messages, enrollment lines.
inline std::string compactEscaped(const Value& value) {
    return write(value, {.pretty = false, .sortKeys = false, .escapeSlashes = true});
}

// Pretty-printed, keys sorted, "/" plain: files edited for other programs.
inline std::string prettySorted(const Value& value) {
    return write(value, {.pretty = true, .sortKeys = true, .escapeSlashes = false});
}

// Compact, unsorted, "/" plain: command-line arguments for other programs.
inline std::string compactPlain(const Value& value) {
    return write(value, {.pretty = false, .sortKeys = false, .escapeSlashes = false});
}

// One JSON string literal: quotes, the escapes JSON requires, and U+007F
// escaped too (TOML forbids it raw); "/" is not escaped. Never fails.
std::string quoted(std::string_view text);

// The deepest nesting of arrays and objects that parse accepts.
inline constexpr std::size_t maximumNesting = 512;

// Parses one document. Top-level scalars are refused unless allowed;
// invalid UTF-8, trailing garbage, malformed text and nesting deeper than
// maximumNesting throw DecodingError.
Value parse(std::string_view text, bool allowScalars = false);

// Parses like parse, but holds every number as the text it was written as,
// and write puts that text back unchanged. For files of other programs that
// are read and written again: their numbers may lie beyond a double or a
// 64-bit integer (123456789012345678901234567890, 2.5e-400) or carry a
// spelling of their own (1E2, -0, 1.10), and reading them as values would
// change them. Such a number is no number to is_number() or exactInteger.
Value parseKeepingNumbers(std::string_view text);

// Reads a number whose value is an exact signed 64-bit integer (1.0 is 1;
// 1.5, 1e30 and non-numbers throw DecodingError).
std::int64_t exactInteger(const Value& value);

} // namespace quendra::json
