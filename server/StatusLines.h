#pragma once

#include "core/Json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quendra::server {

// Splits the server process's standard output into lines and decodes each
// line as one JSON object. Lines that are not objects (arrays, bare values,
// malformed or empty lines) are dropped without a word.
class StatusLineBuffer {
public:
    // An unfinished line is kept only up to this size, so that a process
    // writing without newlines cannot make the app grow without limit.
    static constexpr std::size_t maximumUnfinishedLine = 1'048'576;

    // Takes the next chunk and returns the objects of the lines it
    // completed, in order.
    std::vector<json::Value> append(std::string_view chunk);

    void clear() noexcept { pending_.clear(); }
    [[nodiscard]] std::size_t pendingSize() const noexcept { return pending_.size(); }

private:
    std::string pending_;
};

} // namespace quendra::server
