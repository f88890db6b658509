// Glyphmint: draws the app icon set and sets custom file icons.
#include "tools/icon/FinderIcon.h"
#include "tools/icon/IconSet.h"

#include <cstdio>
#include <glib.h>
#include <string_view>
#include <vector>

namespace {

int usage() {
    std::fputs("Usage: Glyphmint generate output.iconset | Glyphmint apply icon.icns target\n",
               stderr);
    return 2;
}

int apply(const char* image, const char* target) {
    if (!quendra::applyCustomIcon(image, target)) {
        std::fputs("Could not set Finder icon\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Standard output stays empty whatever a library has to say.
    g_log_writer_default_set_use_stderr(TRUE);

    const std::vector<std::string_view> args(argv, argv + argc);
    if (args.size() == 4 && args[1] == "apply") {
        return apply(argv[2], argv[3]);
    }
    if (args.size() == 3 && args[1] == "generate") {
        return quendra::generateIconSet(argv[2]);
    }
    return usage();
}
