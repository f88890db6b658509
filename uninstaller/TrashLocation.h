#pragma once

#include <filesystem>

namespace quendra {

// The data home by the XDG rules: $XDG_DATA_HOME when it is an absolute
// path, else <home>/.local/share. The home Trash lies in it.
std::filesystem::path dataHome(const std::filesystem::path& home);

// Takes a relative XDG_DATA_HOME, which the XDG rules say to ignore, out of
// the environment, so that the libraries that read it (GLib, once per
// process) find the data home of `dataHome`. For the very start of `main`,
// before any thread runs.
void ignoreRelativeDataHome();

// True when a place that a Trash move reported is where the freedesktop.org
// Trash keeps items: an absolute path directly in the "files" folder of the
// home Trash ($XDG_DATA_HOME/Trash) or of a volume's ".Trash-<uid>" or
// ".Trash/<uid>". Anything else (a relative path above all) means the item
// did not reach a Trash.
bool isTrashLocation(const std::filesystem::path& location);

} // namespace quendra
