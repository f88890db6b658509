#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quendra {

// One picture of the icon set: its file name and its width and height.
struct IconSetFile {
    std::string name;
    int pixels;
};

// The ten pictures in the order they are written: for each point size a 1x
// picture and a 2x picture, both named by the point size.
std::vector<IconSetFile> iconSetFiles();

// Creates `folder` (and missing parents) and writes the ten pictures into it,
// replacing files of the same names. Stops at the first failure, leaving the
// files written before it, and says what failed on standard error.
// Returns the exit status: 0 when all ten are written, 1 otherwise.
int generateIconSet(const std::filesystem::path& folder);

} // namespace quendra
