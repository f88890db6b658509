#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

// The promise of the line-based agent file readers: a new text is the old one
// with whole lines taken out, the rest in its order.
namespace quendra::fuzz {

inline std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(end + 1);
    }
}

inline void requireLinesRemoved(std::string_view before, std::string_view after) {
    const auto old = linesOf(before);
    // No line left joins to the empty text, as does one empty line.
    const auto kept = after.empty() ? std::vector<std::string_view>{} : linesOf(after);
    if (kept.size() >= old.size()) {
        std::abort();
    }
    std::size_t next = 0;
    for (const auto line : kept) {
        while (next < old.size() && old[next] != line) {
            ++next;
        }
        if (next == old.size()) {
            std::abort();
        }
        ++next;
    }
}

} // namespace quendra::fuzz
