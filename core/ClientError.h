#pragma once

#include <stdexcept>
#include <string>

namespace quendra {

// The one error of the client programs: a message shown to the user
// unchanged.
class ClientError : public std::runtime_error {
public:
    explicit ClientError(const std::string& message) : std::runtime_error(message) {}
    [[nodiscard]] std::string message() const { return what(); }
};

} // namespace quendra
