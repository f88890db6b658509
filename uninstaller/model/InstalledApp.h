#pragma once

#include "uninstaller/UninstallTypes.h"
#include "uninstaller/model/UninstallPlatform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// Where the component's app is installed: the first that passes the app
// check of "--<component>-app" from the arguments, the bundles of its
// running apps, /Applications and the layout's ~/Applications. Failed
// candidates are passed over without a word; none when all fail.
std::optional<std::filesystem::path> installedApp(std::string_view component,
                                                  const std::vector<std::string>& arguments,
                                                  const UninstallLayout& layout,
                                                  UninstallPlatform& platform);

} // namespace quendra
