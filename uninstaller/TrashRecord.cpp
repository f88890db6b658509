/*
 * Builds the text of a Trash record: the origin path escaped byte by byte as in a URL, and the
 * move time in local time with no zone.
 */
#include "uninstaller/TrashRecord.h"

#include <array>
#include <string_view>

namespace quendra {
namespace {

bool keptAsIs(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') ||
           std::string_view("-._~/").find(static_cast<char>(byte)) != std::string_view::npos;
}

std::string escaped(const std::string& path) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string text;
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        if (keptAsIs(byte)) {
            text.push_back(character);
        } else {
            text.push_back('%');
            // Each escaped byte becomes two upper-case hex digits, high half first: a space (0x20)
            // gives "%20". The byte was taken as unsigned, so bytes above 127 give "%80" to "%FF"
            // rather than a negative index.
            text.push_back(hex[byte >> 4U]);
            text.push_back(hex[byte & 0xFU]);
        }
    }
    return text;
}

} // namespace

std::string trashRecord(const std::string& origin, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    std::array<char, 32> date{};
    std::strftime(date.data(), date.size(), "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + escaped(origin) + "\nDeletionDate=" + date.data() + "\n";
}

} // namespace quendra
