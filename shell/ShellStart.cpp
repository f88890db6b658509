/*
 * Called once at the start of main: installs the quit signal handlers first, then copies argv,
 * takes the launch report pipe and reads the desktop's activation tokens from the environment.
 */
#include "shell/ShellStart.h"

#include "shell/LaunchReport.h"
#include "shell/QuitSignals.h"

#include <cstdlib>

namespace quendra::shell {
namespace {

// An unset variable reads as empty, and empty tokens are left out of forwarded requests.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

} // namespace

ShellStart ShellStart::capture(int argc, const char* const* argv) {
    installQuitSignals();
    ShellStart start;
    for (int i = 0; i < argc; ++i) {
        start.arguments_.emplace_back(argv[i]);
    }
    start.launchReport_ = takeLaunchReportDescriptor();
    start.tokens_.activationToken = environmentValue("XDG_ACTIVATION_TOKEN");
    start.tokens_.startupId = environmentValue("DESKTOP_STARTUP_ID");
    return start;
}

} // namespace quendra::shell
