#pragma once

// How long a test waits for a condition that is bound to come. A wait that
// succeeds returns as soon as it holds, so the limit costs nothing; it only
// has to lie far beyond what a loaded machine takes (the sanitizer build on
// two busy cores), and it ends a test whose condition never comes.
namespace quendra::test {

inline constexpr int conditionWait = 120000; // milliseconds

} // namespace quendra::test
