#include "server/StatusLines.h"

namespace quendra::server {

std::vector<json::Value> StatusLineBuffer::append(std::string_view chunk) {
    pending_.append(chunk);
    std::vector<json::Value> records;
    std::size_t start = 0;
    for (std::size_t newline = pending_.find('\n'); newline != std::string::npos;
         newline = pending_.find('\n', start)) {
        const std::string_view line(pending_.data() + start, newline - start);
        start = newline + 1;
        try {
            json::Value value = json::parse(line);
            if (value.is_object()) {
                records.push_back(std::move(value));
            }
        } catch (const json::DecodingError&) {
            // Not a status record; the process may print other things too.
        }
    }
    pending_.erase(0, start);
    if (pending_.size() > maximumUnfinishedLine) {
        // What follows up to the next newline is the tail of this line; it
        // will not decode and is dropped with it.
        pending_.clear();
    }
    return records;
}

} // namespace quendra::server
