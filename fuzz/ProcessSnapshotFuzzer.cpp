#include "core/Unicode.h"
#include "uninstaller/ProcessSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// The first two bytes say where the argument block ends and the environment
// begins. A snapshot read from any blocks holds 1 to 4095 arguments that are
// UTF-8 and spell the argument block exactly, and a UTF-8 state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t split = std::min<std::size_t>(rest.size(), data[0] * 256U + data[1]);
    const std::string_view arguments = rest.substr(0, split);
    const std::string_view environment = rest.substr(split);

    const auto snapshot = quendra::parseProcessSnapshot(arguments, environment);
    if (!snapshot) {
        return 0;
    }
    if (snapshot->args.empty() || snapshot->args.size() > quendra::maximumProcessArguments) {
        std::abort();
    }
    std::string block;
    for (const auto& argument : snapshot->args) {
        if (!quendra::unicode::isValidUtf8(argument) || argument.find('\0') != std::string::npos) {
            std::abort();
        }
        block += argument;
        block += '\0';
    }
    if (block != arguments) {
        std::abort();
    }
    if (snapshot->state && !quendra::unicode::isValidUtf8(*snapshot->state)) {
        std::abort();
    }
    return 0;
}
