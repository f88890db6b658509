#include "core/Uuid.h"
#include "uninstaller/AgentCleanup.h"
#include "uninstaller/AgentFileText.h"

namespace quendra {

bool AgentCleanup::owned(const quendra::json::Value& value, std::string_view bridge) {
    if (!value.is_object()) {
        return false;
    }
    const auto command = value.find("command");
    if (command == value.end() || !command->is_string() ||
        command->get_ref<const std::string&>() != bridge) {
        return false;
    }
    // Exactly the bridge's connect form: another argument would make it a
    // different command, which is not ours to remove.
    const auto args = value.find("args");
    if (args == value.end() || !args->is_array() || args->size() != 2) {
        return false;
    }
    const auto& flag = (*args)[0];
    const auto& id = (*args)[1];
    return flag.is_string() && flag.get_ref<const std::string&>() == "--profile" &&
           id.is_string() && isCanonicalUuid(id.get_ref<const std::string&>());
}

std::optional<std::string> AgentCleanup::scalar(std::string_view value) {
    const std::string text = agentfile::trimmed(value);
    if (text.starts_with('"')) {
        // Read whole: a comment after the closing quote makes it unreadable
        // rather than guessed at.
        return decodedString(text);
    }
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        std::string plain;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            plain += text[i];
            if (text[i] == '\'' && i + 2 < text.size() && text[i + 1] == '\'') {
                ++i;
            }
        }
        return plain;
    }
    if (text.empty() || text.find('\t') != std::string::npos ||
        std::string_view("|>[{").find(text.front()) != std::string_view::npos) {
        return std::nullopt;
    }
    return agentfile::trimmed(std::string_view(text).substr(0, text.find(" #")));
}

std::optional<std::string> AgentCleanup::decodedString(std::string_view literal) {
    // As the only element of an array the literal is a document the JSON
    // reader takes, with its escapes decoded exactly as JSON defines them.
    const auto strings = agentfile::stringArray("[" + std::string(literal) + "]");
    if (!strings || strings->empty()) {
        return std::nullopt;
    }
    return strings->front();
}

} // namespace quendra
