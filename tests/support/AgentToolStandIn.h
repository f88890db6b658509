#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

// Stand-ins for the agents' command-line tools (`claude`, `hermes`) that the
// agent configuration runs.
namespace quendra::test {

// What a stand-in does to its agent's configuration file when it succeeds.
enum class ToolStore {
    nothing,     // leaves it alone
    overwrite,   // replaces it with "rewritten\n", as a real tool rewrites its file
    claudeJson,  // adds the entry under the top-level "mcpServers" of `.claude.json`
    hermesBlock, // adds the entry to the "mcp_servers:" section of `config.yaml`, block form
    hermesFlow,  // the same with the definition as a JSON object after the entry name
};

struct AgentToolStandIn {
    std::filesystem::path argsFile; // receives the arguments, one a line
    int status = 0;
    std::string error; // written to standard error
    std::filesystem::path config;
    ToolStore store = ToolStore::nothing;
};

// A text as one sh word.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Stores the entry from `claude mcp add ... NAME -- COMMAND ARGS...` or
// `hermes config set mcp_servers.NAME JSON` in the forms the uninstaller's
// readers take. Hermes entries go last in the section, so that what follows
// them in the file is the next top-level key and nothing of the user's
// becomes part of them. Says nothing about how the real tools store them.
inline const char* const toolStoreScript = R"PY(
import json, os, sys
path, form, *args = sys.argv[1:]
text = open(path, encoding='utf-8').read() if os.path.exists(path) else ''
if form == 'claudeJson':
    dash = args.index('--')
    doc = json.loads(text) if text.strip() else {}
    doc.setdefault('mcpServers', {})[args[dash - 1]] = {
        'type': 'stdio', 'command': args[dash + 1], 'args': args[dash + 2:], 'env': {}}
    text = json.dumps(doc, indent=2, ensure_ascii=False)
else:
    name = args[2].split('.', 1)[1]
    definition = json.loads(args[3])
    if form == 'hermesFlow':
        entry = ['  %s: %s' % (name, json.dumps(definition, ensure_ascii=False))]
    else:
        entry = ['  %s:' % name, '    args:'] + ['    - %s' % a for a in definition['args']]
        entry += ['    command: %s' % definition['command']]
    lines = text.split('\n')
    if 'mcp_servers:' in lines:
        header = lines.index('mcp_servers:')
        end = next((i for i in range(header + 1, len(lines))
                    if lines[i] and lines[i][0] not in ' #'), len(lines))
        if end == len(lines) and lines[-1] == '':
            end -= 1
        lines[end:end] = entry
    else:
        if lines[-1] == '':
            lines.pop()
        lines += ['mcp_servers:'] + entry + ['']
    text = '\n'.join(lines)
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, 'w', encoding='utf-8') as f:
    f.write(text)
)PY";

inline const char* toolStoreName(ToolStore store) {
    switch (store) {
    case ToolStore::claudeJson:
        return "claudeJson";
    case ToolStore::hermesBlock:
        return "hermesBlock";
    case ToolStore::hermesFlow:
        return "hermesFlow";
    default:
        return "";
    }
}

// Writes the stand-in to `place` (mode 0755): it records its arguments,
// changes the configuration file as `store` says unless it fails, writes
// `error` to standard error and exits with `status`.
inline void installAgentTool(const std::filesystem::path& place, const AgentToolStandIn& tool) {
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + shellQuoted(tool.argsFile) + "\n";
    if (tool.status == 0 && tool.store == ToolStore::overwrite) {
        body += "echo rewritten > " + shellQuoted(tool.config) + "\n";
    } else if (tool.status == 0 && tool.store != ToolStore::nothing) {
        body += "/usr/bin/python3 -c " + shellQuoted(toolStoreScript) + " " +
                shellQuoted(tool.config) + " " + toolStoreName(tool.store) + " \"$@\" || exit 70\n";
    }
    body += "printf '%s' " + shellQuoted(tool.error) + " >&2\nexit " + std::to_string(tool.status) +
            "\n";
    std::filesystem::create_directories(place.parent_path());
    std::ofstream(place, std::ios::binary) << body;
    ::chmod(place.c_str(), 0755);
}

} // namespace quendra::test
