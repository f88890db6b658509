#include "core/RunningApps.h"

#include "core/Bundle.h"
#include "core/FileHelpers.h"
#include "core/UniqueFd.h"

#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// Info.plist files are a few kilobytes; anything far larger is not one.
constexpr std::size_t maximumPlistSize = 1024 * 1024;

// The bundle "<X>.app" of a program of "<X>.app/Contents/MacOS", from the
// path alone: the bundle may have been deleted while the program runs.
std::optional<fs::path> bundleByPath(const fs::path& program) {
    const fs::path programs = program.parent_path();
    const fs::path contents = programs.parent_path();
    const fs::path bundle = contents.parent_path();
    if (programs.filename() != "MacOS" || contents.filename() != "Contents" ||
        !bundle.filename().string().ends_with(".app")) {
        return std::nullopt;
    }
    return bundle;
}

// A regular file of at most maximumPlistSize bytes, read through a path of
// /proc/<pid>/fd; none for anything else.
std::optional<std::string> readKept(const fs::path& descriptor) {
    // Not blocking: a FIFO of that name must not hold us up.
    const UniqueFd fd(::open(descriptor.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > maximumPlistSize) {
        return std::nullopt;
    }
    std::string text(maximumPlistSize + 1, '\0');
    std::size_t filled = 0;
    try {
        for (std::size_t n = 1; n != 0 && filled < text.size(); filled += n) {
            n = readSome(fd.get(), text.data() + filled, text.size() - filled, descriptor);
        }
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    if (filled > maximumPlistSize) {
        return std::nullopt;
    }
    text.resize(filled);
    return text;
}

// The identifier of the Info.plist that the process keeps open from its
// bundle, as every app keeps its own: it tells the app also once its bundle
// was deleted. The kernel names a deleted file by its path and " (deleted)".
std::optional<std::string> keptIdentifier(pid_t pid, const fs::path& bundle) {
    const std::string info = (bundle / "Contents/Info.plist").native();
    std::error_code error;
    for (fs::directory_iterator entry(fs::path("/proc") / std::to_string(pid) / "fd", error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry->path(), unreadable).native();
        if (unreadable || (target != info && target != info + " (deleted)")) {
            continue;
        }
        if (const auto text = readKept(entry->path())) {
            return bundle::infoValueIn(*text, "CFBundleIdentifier");
        }
    }
    return std::nullopt;
}

} // namespace

bool RunningApp::requestQuit() const noexcept {
    return process.signal(SIGTERM);
}

std::vector<RunningApp> runningApps(std::string_view identifier) {
    std::vector<RunningApp> apps;
    // Several processes may run from one bundle; read its Info.plist once.
    std::map<fs::path, std::optional<std::string>> identifiers;
    const uid_t user = ::getuid();
    for (const pid_t pid : process::allPIDs()) {
        auto descriptor = process::Descriptor::open(pid);
        if (!descriptor || process::realUser(pid) != user) {
            continue;
        }
        const auto program = process::executable(pid);
        if (!program) {
            continue;
        }
        const auto bundle = bundleByPath(*program);
        if (!bundle) {
            continue;
        }
        auto known = identifiers.find(*bundle);
        if (known == identifiers.end()) {
            known = identifiers.emplace(*bundle, bundle::identifier(*bundle)).first;
        }
        // A bundle without a readable Info.plist (deleted while its app
        // runs) is known by what the app itself keeps open.
        const std::optional<std::string> found =
            known->second ? known->second : keptIdentifier(pid, *bundle);
        // What was read describes this very process only while it still
        // runs; an id reused in between is passed over.
        if (found != identifier || descriptor->ended()) {
            continue;
        }
        apps.push_back(RunningApp{std::move(*descriptor), *bundle});
    }
    return apps;
}

} // namespace quendra
