/*
 * Splits agent files into lines and joins them back, trims text, and reads JSON arrays of strings;
 * the cleanup readers split a file, drop whole lines and join the rest, so kept lines come back
 * unchanged.
 */
#include "uninstaller/AgentFileText.h"

#include "core/Json.h"
#include "core/Unicode.h"

namespace quendra::agentfile {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // The text "a\n" gives "a" and "", and empty text gives one empty line, so joinLines restores
    // either exactly.
    for (;;) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(end + 1);
    }
}

std::string joinLines(const std::vector<std::string_view>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

std::string trimmed(std::string_view text) {
    return unicode::trimSpaces(text);
}

std::optional<std::vector<std::string>> stringArray(std::string_view text) {
    json::Value value;
    try {
        value = json::parse(text);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    // One item that is not a string, as in ["a", 1], rejects the whole array.
    for (const auto& item : value) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

} // namespace quendra::agentfile
