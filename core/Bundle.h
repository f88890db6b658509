#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// App bundles: folders laid out as "<Name>.app/Contents/{Info.plist,MacOS,
// Resources}". The programs find their own bundle, their resources and the
// identifiers of other bundles through these helpers only, so one rule
// decides what a bundle is.
namespace quendra::bundle {

// The nearest folder above `executable` whose name ends in ".app" and that
// has Contents/MacOS; none when there is no such folder. The path is taken
// as given (no links resolved).
std::optional<std::filesystem::path> containing(const std::filesystem::path& executable);

// The bundle of the running program (from its executable as the kernel
// names it); none when it does not run from a bundle.
std::optional<std::filesystem::path> own();

// "<bundle>/Contents/Resources".
std::filesystem::path resources(const std::filesystem::path& bundle);

// "<bundle>/Contents/MacOS".
std::filesystem::path programs(const std::filesystem::path& bundle);

// The text value of `key` in the top-level dictionary of the bundle's
// Contents/Info.plist (an XML property list); none when the file cannot be
// read or parsed, or holds no such text.
std::optional<std::string> infoValue(const std::filesystem::path& bundle, std::string_view key);

// CFBundleIdentifier of the bundle.
std::optional<std::string> identifier(const std::filesystem::path& bundle);

// The same reading of Info.plist text already in memory.
std::optional<std::string> infoValueIn(std::string_view plist, std::string_view key);

} // namespace quendra::bundle
