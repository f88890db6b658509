#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The options another app passes when it opens the uninstaller:
// "--component <server|client>", "--<component>-app <bundle>" and
// "--server-data <folder>", read from the argument list as it was given.
namespace quendra::launch {

// The element right after the first element that is exactly `name`
// (whatever it holds, another option name included); none when `name` is
// absent or last. "--name=value" in one element is not the option.
std::optional<std::string> option(const std::vector<std::string>& arguments, std::string_view name);

// An option's value taken as a location: a relative path counts from the
// current folder; nothing else is changed.
std::filesystem::path location(const std::string& value);

} // namespace quendra::launch
