#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace quendra {

// Owns a folder that must not outlive its user: when this goes, the folder
// goes with everything in it, whatever state it is in. Removal errors are
// ignored: there is nobody left to report them to.
class ScopedFolder {
public:
    explicit ScopedFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;
    ~ScopedFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace quendra
