#pragma once

#include <chrono>
#include <functional>
#include <thread>

// How long a test waits for a condition that is bound to come. A wait that
// succeeds returns as soon as it holds, so the limit costs nothing; it only
// has to lie far beyond what a loaded machine takes (the sanitizer build on
// two busy cores), and it ends a test whose condition never comes.
namespace quendra::test {

inline constexpr int conditionWait = 120000; // milliseconds

// Waits until `condition` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(conditionWait)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quendra::test
