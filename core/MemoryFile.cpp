/*
 * Creates memfd-backed files. sealed sizes the file, copies the bytes in through a shared mapping,
 * sets mode 0600 and adds the seals. It keeps the mapping so that the destructor can zero and
 * unmap it. A move hands over the descriptor and the mapping and leaves the source with null
 * contents, so the source's destructor does nothing.
 */
#include "core/MemoryFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quendra {
namespace {

// errno is read when the exception is built, so this must be called straight after the failing
// system call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

MemoryFile::MemoryFile(const char* name)
    : fd_(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
    if (!fd_) {
        fail("Could not create a file in memory");
    }
}

MemoryFile MemoryFile::sealed(const char* name, std::string_view bytes) {
    MemoryFile file(name);
    // For empty bytes nothing is sized or mapped. contents_ stays null, so there is nothing to
    // wipe, but the file is still sealed.
    if (!bytes.empty()) {
        if (::ftruncate(file.descriptor(), static_cast<off_t>(bytes.size())) != 0) {
            fail("Could not size a file in memory");
        }
        void* mapped =
            ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, file.descriptor(), 0);
        if (mapped == MAP_FAILED) {
            fail("Could not map a file in memory");
        }
        file.contents_ = static_cast<char*>(mapped);
        file.size_ = bytes.size();
        std::memcpy(file.contents_, bytes.data(), bytes.size());
    }
    // F_SEAL_SEAL comes last in effect, so no seal can be added or removed afterwards.
    // F_SEAL_FUTURE_WRITE blocks later writes but not the mapping already held.
    if (::fchmod(file.descriptor(), 0600) != 0 ||
        ::fcntl(file.descriptor(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        fail("Could not seal a file in memory");
    }
    return file;
}

MemoryFile::MemoryFile(MemoryFile&& other) noexcept
    : fd_(std::move(other.fd_)), contents_(std::exchange(other.contents_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MemoryFile::~MemoryFile() {
    if (contents_ != nullptr) {
        ::explicit_bzero(contents_, size_);
        ::munmap(contents_, size_);
    }
}

std::filesystem::path MemoryFile::path() const {
    // The path is built from our pid and the descriptor number, so it names the file only while
    // fd_ stays open in this process.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
}

} // namespace quendra
