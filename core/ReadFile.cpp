#include "core/ReadFile.h"

#include "core/FileHelpers.h"
#include "core/UniqueFd.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quendra {

std::string readFile(const fs::path& file) {
    return readFilePrefix(file, std::numeric_limits<std::size_t>::max());
}

std::string readFilePrefix(const fs::path& file, std::size_t limit) {
    const UniqueFd fd = openForReading(file);
    // Read straight into the result, sized from the file when it has a size
    // (one byte more shows its end without a second pass); a file that grows
    // meanwhile, or one without a size (as those of /proc), grows the buffer
    // as it goes.
    struct stat st {};
    const std::size_t sized =
        ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::string bytes(std::min(limit, std::max<std::size_t>(sized + 1, 65536)), '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == bytes.size()) {
            bytes.resize(filled + std::min(limit - filled, std::max<std::size_t>(filled, 65536)));
        }
        const std::size_t n =
            readSome(fd.get(), bytes.data() + filled, bytes.size() - filled, file);
        if (n == 0) {
            break;
        }
        filled += n;
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace quendra
