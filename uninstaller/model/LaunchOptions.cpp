#include "uninstaller/model/LaunchOptions.h"

#include <algorithm>

namespace quendra::launch {

std::optional<std::string> option(const std::vector<std::string>& arguments,
                                  std::string_view name) {
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || std::next(found) == arguments.end()) {
        return std::nullopt;
    }
    return *std::next(found);
}

std::filesystem::path location(const std::string& value) {
    // Only the current folder is put in front: dot segments and links stay
    // as the caller wrote them. An empty value names the current folder.
    std::error_code failed;
    const std::filesystem::path current = std::filesystem::current_path(failed);
    if (failed) {
        return value;
    }
    return value.empty() ? current : current / value;
}

} // namespace quendra::launch
