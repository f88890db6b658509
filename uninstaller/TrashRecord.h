#pragma once

#include <ctime>
#include <string>

namespace quendra {

// The text of a freedesktop.org Trash record (an info/<name>.trashinfo
// file): where the item came from, every byte but the unreserved ones and
// "/" escaped as in a URL, and when it was moved, in local time. File
// managers read it to show and restore the item.
std::string trashRecord(const std::string& origin, std::time_t when);

} // namespace quendra
