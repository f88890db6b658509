/*
 * Resolves the home folder, the temporary folder and the login name. Each comes from the
 * environment where one applies, falling back to the real user's password database entry. The
 * passwd returned by lookUpUser points into the caller's buffer, so each caller keeps that vector
 * alive while it reads the entry.
 */
#include "core/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quendra {
namespace {

// "/home/u//" becomes "/home/u". "///" becomes "/", because one character is always kept.
std::string withoutTrailingSlashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Looks the real user up in the password database; throws when there is no
// entry, since no path of ours can be built without it.
passwd lookUpUser(std::vector<char>& buffer) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit; then the buffer starts at 16384 bytes.
    buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            // ERANGE means the entry did not fit, so the buffer doubles and the lookup is retried
            // until it fits.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) {
            throw std::runtime_error("The current user has no entry in the password database.");
        }
        return entry;
    }
}

} // namespace

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return withoutTrailingSlashes(home);
    }
    std::vector<char> buffer;
    passwd entry = lookUpUser(buffer);
    // An entry with a null home field falls back to "/".
    return withoutTrailingSlashes(entry.pw_dir != nullptr ? entry.pw_dir : "/");
}

std::filesystem::path temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') {
        return withoutTrailingSlashes(tmp);
    }
    return "/tmp";
}

std::string loginName() {
    std::vector<char> buffer;
    passwd entry = lookUpUser(buffer);
    // A null name gives an empty string, not an exception.
    return entry.pw_name != nullptr ? entry.pw_name : "";
}

std::filesystem::path applicationSupportDirectory() {
    return homeDirectory() / "Library" / "Application Support";
}

} // namespace quendra
