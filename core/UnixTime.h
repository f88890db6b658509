#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quendra {

// The current time as whole Unix seconds, truncated towards zero.
inline std::int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What an expiry test asks for "now"; tests hand in a fixed second.
using UnixClock = std::function<std::int64_t()>;

} // namespace quendra
