#pragma once

#include <string_view>
#include <vector>

namespace quendra {

// The fields of one line of a kernel table (/proc/net/route, /proc/net/tcp):
// the runs of characters between spaces and tabs.
inline std::vector<std::string_view> whitespaceFields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

} // namespace quendra
