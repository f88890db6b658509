#pragma once

#include <filesystem>

namespace quendra {

// Gives `target` the picture in `image` as its custom icon in the file
// manager, through the desktop's file-metadata service (the icon is kept as a
// reference to the image file). False when the image cannot be read, the
// target does not exist or the service refuses or is missing.
bool applyCustomIcon(const std::filesystem::path& image, const std::filesystem::path& target);

} // namespace quendra
