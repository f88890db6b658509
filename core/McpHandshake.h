#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// The client side of the MCP connection test, without any transport:
// initialize, then (once its reply came) the initialized notification and
// tools/list, and the number of tools from that list. Fed the server's
// output one line at a time; lines that do not fit are skipped.
class McpHandshake {
public:
    // The initialize request as one line, line feed included.
    static std::string initializeRequest();
    // The notification and the tool request, two lines.
    static std::string followUp();

    // Reads one line of output. Returns the tool count once a non-empty
    // tool list has arrived. Throws ClientError when a reply carries an
    // "error" member. After the first initialize reply, followUpDue() is
    // true until takeFollowUp() is called.
    std::optional<int> read(std::string_view line);

    [[nodiscard]] bool followUpDue() const noexcept { return initialized_ && !followUpSent_; }
    void takeFollowUp() noexcept { followUpSent_ = true; }

private:
    bool initialized_ = false;
    bool followUpSent_ = false;
};

} // namespace quendra
