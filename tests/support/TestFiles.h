#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// File helpers shared by the tests.
namespace quendra::test {

// The permission bits of a file or folder.
inline mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Writes `bytes` as the whole file, making its folders first.
inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// What the backups made beside `file` (<name>.quendra-backup-<UUID>) hold,
// in the folder's order. A backup may hold secrets: each must be the
// user's alone (0600).
inline std::vector<std::string> backupsOf(const std::filesystem::path& file) {
    std::vector<std::string> found;
    const std::string prefix = file.filename().string() + ".quendra-backup-";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix)) {
            EXPECT_EQ(modeOf(entry.path()), 0600U) << entry.path();
            std::ostringstream bytes;
            bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
            found.push_back(bytes.str());
        }
    }
    return found;
}

// The first line of every private key file OpenSSH writes.
inline const std::string privateKeyMarker = "-----BEGIN OPENSSH PRIVATE KEY-----";

// Files at any depth under `folder` whose bytes hold `text`, such as a
// private key that something left behind. Entries that vanish while they
// are looked at are passed over.
inline std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& folder,
                                                       const std::string& text) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator();
         entry.increment(error)) {
        if (!entry->is_regular_file(error)) {
            continue;
        }
        std::ostringstream bytes;
        bytes << std::ifstream(entry->path(), std::ios::binary).rdbuf();
        if (bytes.str().find(text) != std::string::npos) {
            found.push_back(entry->path());
        }
    }
    return found;
}

// A fresh folder under the test's temporary directory, removed afterwards.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quendra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace quendra::test
