#include "core/ClientError.h"
#include "core/Uuid.h"
#include "uninstaller/AgentCleanup.h"
#include "uninstaller/AgentFileText.h"

#include <algorithm>
#include <span>

namespace quendra {
namespace {

std::size_t indentation(std::string_view line) {
    return std::min(line.find_first_not_of(' '), line.size());
}

// An entry written in block form: "command:" and "args:" on lines of their
// own below the entry's name, the arguments as an inline JSON list or as
// "- " items.
bool ownedBlockForm(std::span<const std::string_view> lines, std::string_view bridge) {
    std::optional<std::string> command;
    std::vector<std::string> args;
    bool inList = false;
    for (const std::string_view raw : lines) {
        const std::string line = agentfile::trimmed(raw);
        const std::string_view text = line;
        if (text.starts_with("command:")) {
            command = AgentCleanup::scalar(text.substr(8));
            inList = false;
        } else if (text.starts_with("args:")) {
            const std::string rest = agentfile::trimmed(text.substr(5));
            if (auto list = agentfile::stringArray(rest)) {
                args = std::move(*list);
                inList = false;
            } else {
                inList = rest.empty();
            }
        } else if (inList && text.starts_with("- ")) {
            if (auto item = AgentCleanup::scalar(text.substr(2))) {
                args.push_back(std::move(*item));
            } else {
                inList = false;
            }
        } else if (!text.empty() && !text.starts_with('#')) {
            inList = false;
        }
    }
    return command == bridge && args.size() == 2 && args[0] == "--profile" &&
           isCanonicalUuid(args[1]);
}

bool ownedEntry(std::span<const std::string_view> range, std::string_view bridge) {
    const std::string line = agentfile::trimmed(range.front());
    const std::string value = agentfile::trimmed(std::string_view(line).substr(line.find(':') + 1));
    if (value.starts_with('{')) {
        try {
            if (AgentCleanup::owned(json::parse(value), bridge)) {
                return true;
            }
        } catch (const json::DecodingError&) {
            // Not JSON after all: the block form below may still apply.
        }
    }
    return ownedBlockForm(range.subspan(1), bridge);
}

} // namespace

std::optional<std::string> AgentCleanup::yaml(std::string_view text, std::string_view bridge) {
    std::vector<std::string_view> lines = agentfile::splitLines(text);
    const auto isHeader = [](std::string_view line) {
        return agentfile::trimmed(line) == "mcp_servers:";
    };
    const auto header = std::find_if(lines.begin(), lines.end(), isHeader);
    if (header == lines.end()) {
        // Servers written on the "mcp_servers:" line itself are a flow
        // mapping this reader does not edit; say so when ours is among them
        // rather than leave it behind unnoticed.
        const auto serversLine =
            std::find_if(lines.begin(), lines.end(),
                         [](std::string_view line) { return line.starts_with("mcp_servers:"); });
        if (serversLine != lines.end() && serversLine->find(bridge) != std::string_view::npos) {
            throw ClientError("Hermes uses an unsupported inline configuration; remove its Quendra "
                              "entry manually");
        }
        return std::nullopt;
    }
    const auto begin = header + 1;
    const auto end = std::find_if(begin, lines.end(), [](std::string_view line) {
        return !line.empty() && line.front() != ' ' && line.front() != '#';
    });

    std::vector<std::vector<std::string_view>::iterator> candidates;
    for (auto line = begin; line != end; ++line) {
        const std::string content = agentfile::trimmed(*line);
        if (!content.empty() && !content.starts_with('#')) {
            candidates.push_back(line);
        }
    }
    std::size_t entryIndentation = 0;
    for (const auto line : candidates) {
        const std::size_t indent = indentation(*line);
        if (indent > 0 && (entryIndentation == 0 || indent < entryIndentation)) {
            entryIndentation = indent;
        }
    }
    if (entryIndentation == 0) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string_view>::iterator> entries;
    for (const auto line : candidates) {
        if (indentation(*line) == entryIndentation && line->find(':') != std::string_view::npos) {
            entries.push_back(line);
        }
    }

    // Each owned entry takes every line up to the next entry with it:
    // its own settings, and the blank lines and comments that follow.
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> ours;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto rangeEnd = i + 1 < entries.size() ? entries[i + 1] : end;
        if (ownedEntry(std::span(entries[i], rangeEnd), bridge)) {
            ours.emplace_back(entries[i] - lines.begin(), rangeEnd - lines.begin());
        }
    }
    if (ours.empty()) {
        return std::nullopt;
    }
    for (auto range = ours.rbegin(); range != ours.rend(); ++range) {
        lines.erase(lines.begin() + range->first, lines.begin() + range->second);
    }
    return agentfile::joinLines(lines);
}

} // namespace quendra
