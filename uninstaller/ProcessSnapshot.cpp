#include "uninstaller/ProcessSnapshot.h"

#include "core/Unicode.h"

namespace quendra {
namespace {

constexpr std::string_view stateVariable = "QUENDRA_STATE_DIR=";

// The size of the count that precedes the arguments in the block that the
// bounds were made for.
constexpr std::size_t countSize = 4;

} // namespace

std::optional<ProcessSnapshot> parseProcessSnapshot(std::string_view arguments,
                                                    std::string_view environment) {
    const std::size_t block = countSize + arguments.size() + environment.size();
    if (block < minimumProcessBlock || block > maximumProcessBlock) {
        return std::nullopt;
    }
    // Every argument, the last included, ends in a zero byte; text after the
    // last one is an argument cut short.
    if (arguments.empty() || arguments.back() != '\0') {
        return std::nullopt;
    }
    ProcessSnapshot snapshot;
    for (std::size_t start = 0; start < arguments.size();) {
        const std::size_t end = arguments.find('\0', start);
        const std::string_view argument = arguments.substr(start, end - start);
        if (snapshot.args.size() == maximumProcessArguments || !unicode::isValidUtf8(argument)) {
            return std::nullopt;
        }
        snapshot.args.emplace_back(argument);
        start = end + 1;
    }
    for (std::size_t start = 0; start < environment.size();) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string_view::npos) {
            end = environment.size();
        }
        const std::string_view entry = environment.substr(start, end - start);
        start = end + 1;
        if (entry.starts_with(stateVariable)) {
            snapshot.state = unicode::repairUtf8(entry.substr(stateVariable.size()));
            break;
        }
    }
    return snapshot;
}

std::optional<std::string> pythonScript(const std::vector<std::string>& args) {
    // CPython's options: single letters that may be run together, of which
    // -W and -X take a value (the rest of the word, else the next word) and
    // -c and -m end the options with what they run instead of a script;
    // "--" ends the options too.
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word == "--") {
            return index + 1 < args.size() ? std::optional(args[index + 1]) : std::nullopt;
        }
        if (word == "-") {
            return std::nullopt;
        }
        if (!word.starts_with('-')) {
            return word;
        }
        if (word.starts_with("--")) {
            if (word != "--check-hash-based-pycs") {
                return std::nullopt;
            }
            ++index;
            continue;
        }
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const char option = word[letter];
            if (option == 'c' || option == 'm') {
                return std::nullopt;
            }
            if (option == 'W' || option == 'X') {
                if (letter + 1 == word.size()) {
                    ++index;
                }
                break;
            }
        }
    }
    return std::nullopt;
}

} // namespace quendra
