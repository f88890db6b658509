#include "core/PrivateFiles.h"

#include "core/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quendra {
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Removes the temporary file unless the write got as far as the rename.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

} // namespace

void privateDirectory(const fs::path& folder) {
    const fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder);
    // Walk down from the first missing ancestor so that every folder created
    // here is created 0700 from the start.
    std::vector<fs::path> missing;
    for (fs::path p = absolute; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            fail("Could not create folder", *it, errno);
        }
    }
    if (::chmod(absolute.c_str(), 0700) != 0) {
        fail("Could not set folder permissions", absolute, errno);
    }
}

void privateWrite(std::string_view bytes, const fs::path& file) {
    const fs::path target = file.is_absolute() ? file : fs::absolute(file);
    privateDirectory(target.parent_path());

    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        fail("Could not create file", target, errno);
    }
    TemporaryFile temporary(pattern);

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Could not write file", target, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        fail("Could not set file permissions", target, errno);
    }
    if (::fsync(fd.get()) != 0) {
        fail("Could not write file", target, errno);
    }
    if (::close(fd.release()) != 0) {
        fail("Could not write file", target, errno);
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        fail("Could not replace file", target, errno);
    }
    temporary.keep();
}

} // namespace quendra
