/*
 * Picks the interface of the lowest-metric IPv4 default route from /proc/net/route text. Lines are
 * split on newlines and the first is skipped as the header. Every other line is split into
 * blank-separated fields, read as a hexadecimal destination, flags and mask and a decimal metric.
 */
#include "server/RouteTable.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace quendra::server {
namespace {

constexpr std::uint32_t routeUp = 0x0001; // RTF_UP

// Runs of spaces and tabs separate fields; leading or trailing blanks give no empty fields, so a
// blank line gives none.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// The whole text must parse in the base with no sign or prefix; empty text or a value beyond 32
// bits gives none.
std::optional<std::uint32_t> number(std::string_view text, int base) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> primaryInterfaceFromRouteTable(std::string_view table) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::optional<std::string> best;
    std::uint32_t bestMetric = 0;
    // The first line is taken as the header whatever it holds.
    bool header = true;
    while (!table.empty()) {
        const std::size_t newline = table.find('\n');
        const std::string_view line = table.substr(0, newline);
        // A last line without a newline is still read, and a trailing newline adds no empty line.
        table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
        if (header) {
            header = false;
            continue;
        }
        const auto f = fields(line);
        // Lines with fewer than eight fields, blank ones included, are skipped.
        if (f.size() < 8) {
            continue;
        }
        const auto destination = number(f[1], 16);
        const auto flags = number(f[3], 16);
        const auto metric = number(f[6], 10);
        const auto mask = number(f[7], 16);
        // Destination and mask must both be 0 and the up bit set; "00000000" with flags "0003" and
        // mask "00000000" qualifies.
        if (!destination || !flags || !metric || !mask || *destination != 0 || *mask != 0 ||
            (*flags & routeUp) == 0) {
            continue;
        }
        // Strict less-than keeps the first of equal metrics: metrics 600, 100, 100 pick the second
        // line.
        if (!best || *metric < bestMetric) {
            best = std::string(f[0]);
            bestMetric = *metric;
        }
    }
    return best;
}

} // namespace quendra::server
