/*
 * Spells and compares path texts: `text` and `standardized` drop a trailing separator, `plain`
 * collapses separators and "." segments but keeps "..", and `resolved` goes through the file
 * system, falling back to `standardized` when it cannot. `isBelow` compares by prefix plus
 * separator, and the canonical variants retry under NFC so two normal forms of a name count as
 * one.
 */
#include "uninstaller/PathText.h"

#include "core/Unicode.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quendra::paths {
namespace {

std::string withoutTrailingSeparators(std::string text) {
    // `size() > 1` keeps "/" as it is: "/a/b//" becomes "/a/b" and "//" becomes "/".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string text(const fs::path& path) {
    return withoutTrailingSeparators(path.native());
}

fs::path plain(const fs::path& path) {
    const std::string_view given = path.native();
    std::vector<std::string_view> segments;
    for (std::size_t start = 0; start < given.size();) {
        // `find` gives npos for the last segment; clamping it to the size takes that segment and
        // moves `start` past the end. For example, "a//./b" gives the segments "a" and "b", joined
        // as "a/b".
        const std::size_t end = std::min(given.find('/', start), given.size());
        const std::string_view segment = given.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    const bool absolute = given.starts_with('/');
    if (segments.empty()) {
        // For example, "///" gives "/", "./." gives "." and "" stays "".
        return absolute ? "/" : given.empty() ? "" : ".";
    }
    std::string joined;
    for (const std::string_view segment : segments) {
        if (absolute || !joined.empty()) {
            joined.push_back('/');
        }
        joined.append(segment);
    }
    return joined;
}

std::string standardized(const fs::path& path) {
    return withoutTrailingSeparators(fs::path(text(path)).lexically_normal().native());
}

std::string resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = path.empty() ? fs::current_path(error) : fs::absolute(path, error);
    // When the path cannot be made absolute, the given path is carried on as it is.
    if (error) {
        absolute = path;
    }
    // The existing leading part is resolved through links and the rest is normalised lexically.
    fs::path real = fs::weakly_canonical(absolute, error);
    if (error) {
        return standardized(absolute);
    }
    return withoutTrailingSeparators(real.native());
}

bool hasDotDot(const fs::path& path) {
    return std::ranges::any_of(path, [](const fs::path& segment) { return segment == ".."; });
}

bool isBelow(const std::string& inner, const std::string& outer) {
    // "/" holds every other absolute path; its text already ends in "/".
    return inner.starts_with(outer.ends_with('/') ? outer : outer + "/");
}

std::string lastComponent(const std::string& text) {
    const auto slash = text.find_last_of('/');
    if (slash == std::string::npos || text == "/") {
        return text;
    }
    return text.substr(slash + 1);
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
    // The byte comparison comes first; NFC forms are built only when the texts differ.
    return a == b || unicode::nfc(a) == unicode::nfc(b);
}

bool canonicallyBelow(const std::string& inner, const std::string& outer) {
    return isBelow(inner, outer) || isBelow(unicode::nfc(inner), unicode::nfc(outer));
}

} // namespace quendra::paths
