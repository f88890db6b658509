#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quendra::test {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built Glyphmint with `args` in the working folder `cwd`, with a
// home, temporary and XDG folders of its own under `sandbox`, no display and
// no session bus, and returns its exit status and both output streams.
RunResult runGlyphmint(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::filesystem::path& sandbox);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace quendra::test
