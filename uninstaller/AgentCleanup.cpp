#include "uninstaller/AgentCleanup.h"

#include "core/Backup.h"
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"

namespace fs = std::filesystem;

namespace quendra {
namespace {

enum class Reader { toml, json, yaml };

struct AgentFile {
    std::string_view path; // under the home folder
    Reader reader;
    std::string_view notText; // the refusal for bytes that are not UTF-8
};

// Visited in this order, so the step texts always come in this order too.
constexpr AgentFile agentFiles[] = {
    {".codex/config.toml", Reader::toml, "Invalid agent text file"},
    {"Library/Application Support/Claude/claude_desktop_config.json", Reader::json, {}},
    {".claude.json", Reader::json, {}},
    {".hermes/config.yaml", Reader::yaml, "Invalid Hermes text file"},
};

std::optional<std::string> cleaned(const AgentFile& file, const std::string& bytes,
                                   std::string_view bridge) {
    if (file.reader == Reader::json) {
        return AgentCleanup::json(bytes, bridge);
    }
    if (!unicode::isValidUtf8(bytes)) {
        throw ClientError(std::string(file.notText));
    }
    return file.reader == Reader::toml ? AgentCleanup::toml(bytes, bridge)
                                       : AgentCleanup::yaml(bytes, bridge);
}

} // namespace

std::vector<std::string> AgentCleanup::clean(const fs::path& home, const fs::path& clientRoot) {
    // Compared as text, as the client wrote it: a path spelled another way
    // names something the user set up, not our entry.
    const std::string bridge = ClientStore(clientRoot).bridge().string();
    std::vector<std::string> steps;
    for (const AgentFile& agentFile : agentFiles) {
        const fs::path file = home / agentFile.path;
        if (!fs::exists(file)) {
            continue;
        }
        // A link may lead anywhere; only a file that lies in the user's own
        // home folder is ours to rewrite.
        const fs::path resolved = fs::canonical(file);
        if (!resolved.string().starts_with(fs::canonical(home).string() + "/")) {
            throw ClientError("Agent config points outside your home folder: " + file.string() +
                              ". Remove its Quendra connection manually.");
        }
        const auto updated = cleaned(agentFile, readFile(resolved), bridge);
        if (!updated) {
            continue;
        }
        backup(resolved);
        privateWrite(*updated, resolved);
        steps.push_back("Removed Quendra connection from " + std::string(agentFile.path));
    }
    return steps;
}

} // namespace quendra
