/*
 * Reads what the server leaves in its data folder and what a process was started with. `readJson`
 * passes file and parse errors on. The other readers return nothing for a missing or wrongly typed
 * value instead of throwing.
 */
#include "uninstaller/ServerFiles.h"

#include "core/ReadFile.h"

#include <algorithm>
#include <limits>

namespace quendra::serverfiles {

json::Value readJson(const std::filesystem::path& file) {
    return json::parse(readFile(file));
}

std::optional<std::int32_t> pid(const json::Value& status) {
    if (!status.is_object() || !status.contains("pid")) {
        return std::nullopt;
    }
    try {
        // A value that is not an exact integer throws DecodingError, which is caught below and
        // gives nothing; 2147483648 parses but fails the range test.
        const std::int64_t value = json::exactInteger(status.at("pid"));
        if (value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(value);
        }
    } catch (const json::DecodingError&) {
    }
    return std::nullopt;
}

std::optional<std::string> runtime(const json::Value& native) {
    if (!native.is_object() || !native.contains("runtime") || !native.at("runtime").is_string()) {
        return std::nullopt;
    }
    return native.at("runtime").get<std::string>();
}

std::optional<std::string> dataArgument(const std::vector<std::string>& args) {
    // Whole elements are compared, so only the first "--data" counts and "--data=x" is not taken;
    // {"p", "--data"} gives nothing.
    const auto flag = std::find(args.begin(), args.end(), "--data");
    if (flag == args.end() || std::next(flag) == args.end()) {
        return std::nullopt;
    }
    return *std::next(flag);
}

} // namespace quendra::serverfiles
