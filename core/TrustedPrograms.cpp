#include "core/TrustedPrograms.h"

#include "core/GLibOwned.h"
#include "core/ProcessTable.h"

#include <glib.h>
#include <system_error>

namespace fs = std::filesystem;

namespace quendra::trusted {
namespace {

std::optional<fs::path> resolvedProgram(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error || !fs::is_regular_file(resolved, error)) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> uriOf(const fs::path& program) {
    glib::String uri(g_filename_to_uri(program.c_str(), nullptr, nullptr));
    if (!uri) {
        return std::nullopt;
    }
    return std::string(uri.get());
}

} // namespace

std::optional<fs::path> runningExecutable() {
    // A program whose file was replaced while it runs (an upgrade, or the
    // client installing the bridge anew) is still the program at that path.
    const auto reported = process::ownExecutable();
    return reported ? resolvedProgram(*reported) : std::nullopt;
}

std::optional<std::vector<fs::path>> programsToTrust(const fs::path& bridge) {
    std::vector<fs::path> programs;
    if (const auto self = process::ownExecutable()) {
        // A running program whose file was deleted without a replacement
        // cannot be named, and an item trusting a stale path would lock it
        // out.
        const auto resolved = resolvedProgram(*self);
        if (!resolved) {
            return std::nullopt;
        }
        programs.push_back(*resolved);
    }
    const auto resolvedBridge = resolvedProgram(bridge);
    if (!resolvedBridge) {
        return std::nullopt;
    }
    programs.push_back(*resolvedBridge);
    return programs;
}

std::optional<std::string> listText(const std::vector<fs::path>& programs) {
    std::string text;
    for (const auto& program : programs) {
        const auto uri = uriOf(program);
        if (!uri) {
            return std::nullopt;
        }
        if (!text.empty()) {
            text += '\n';
        }
        text += *uri;
    }
    return text;
}

bool listNames(std::string_view list, const fs::path& program) {
    const auto uri = uriOf(program);
    if (!uri) {
        return false;
    }
    while (!list.empty()) {
        const auto end = list.find('\n');
        if (list.substr(0, end) == *uri) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        list.remove_prefix(end + 1);
    }
    return false;
}

} // namespace quendra::trusted
