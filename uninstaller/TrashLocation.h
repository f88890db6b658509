#pragma once

#include <filesystem>

namespace quendra {

// True when a place that a Trash move reported is where the freedesktop.org
// Trash keeps items: an absolute path directly in the "files" folder of the
// home Trash ($XDG_DATA_HOME/Trash) or of a volume's ".Trash-<uid>" or
// ".Trash/<uid>". Anything else (a relative path above all) means the item
// did not reach a Trash.
bool isTrashLocation(const std::filesystem::path& location);

} // namespace quendra
