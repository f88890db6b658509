#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Summary figures of the benchmark programs' timings.
namespace quendra::bench {

// The p-th quantile (0 to 1) of the values, interpolating between the two
// nearest ranks, so that the median of an even count is the mean of the
// middle two. Needs at least one value.
inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double rank = p * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(rank);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double fraction = rank - static_cast<double>(below);
    return values[below] + fraction * (values[above] - values[below]);
}

inline double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

} // namespace quendra::bench
