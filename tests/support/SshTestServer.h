#pragma once

// Helpers for tests that run under tests/support/with-sshd: the facts of the
// private test server, key lines with forced commands, and the processes a
// test leaves behind.
#include "core/Command.h"
#include "core/ConnectionProfile.h"
#include "core/Json.h"
#include "core/ReadFile.h"
#include "tests/support/FreePort.h"
#include "tests/support/Processes.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace quendra::test {

inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run under tests/support/with-sshd");
    }
    return value;
}

// One word for bash, which runs a forced command.
inline std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

inline std::string commandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        line += (line.empty() ? "" : " ") + shellWord(word);
    }
    return line;
}

// Appends a key line to the test server's authorized_keys; with a forced
// command when `forced` is not empty. A real account's .bashrc may change
// PATH, so the command names every program by path.
inline void authorize(const std::string& publicKeyLine, const std::vector<std::string>& forced) {
    std::ofstream keys(environment("QUENDRA_TEST_SSH_AUTHORIZED_KEYS"), std::ios::app);
    keys << "restrict";
    if (!forced.empty()) {
        keys << ",command=\"" << commandLine(forced) << "\"";
    }
    keys << " " << publicKeyLine;
    if (publicKeyLine.empty() || publicKeyLine.back() != '\n') {
        keys << "\n";
    }
}

// `base` pointed at the test server.
inline ConnectionProfile atTestServer(ConnectionProfile base) {
    base.host = environment("QUENDRA_TEST_SSH_HOST");
    base.port = std::stoll(environment("QUENDRA_TEST_SSH_PORT"));
    base.user = environment("QUENDRA_TEST_SSH_USER");
    base.hostKey = environment("QUENDRA_TEST_SSH_HOST_KEY");
    return base;
}

// The ssh clients that connect to the test server: its port in their
// arguments tells them from the ssh of any other test.
inline std::vector<pid_t> sshClientsOfTestServer() {
    const std::string port =
        std::string("\0-p\0", 4) + environment("QUENDRA_TEST_SSH_PORT") + std::string(1, '\0');
    return processesWhere([&port](const std::string& pid) {
        const std::string arguments = processFile(pid, "cmdline");
        return arguments.starts_with(std::string("/usr/bin/ssh\0", 13)) &&
               arguments.find(port) != std::string::npos;
    });
}

// How many tools the server side's MCP service (in `payload`) offers for
// the data folder `data`, asked directly.
inline int substituteToolCount(const std::filesystem::path& payload,
                               const std::filesystem::path& data) {
    const std::string input =
        json::compactEscaped({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/list"}}) + "\n";
    const CommandResult result = command(
        "/usr/bin/python3", {"-B", (payload / "mcp_server.py").string(), "--data", data.string()},
        {.input = input, .timeout = 300});
    return static_cast<int>(json::parse(result.output).at("result").at("tools").size());
}

// A port of 127.0.0.1 on which nothing listens, for a connection that must
// be refused.
inline std::int64_t closedPort() {
    return freePort();
}

} // namespace quendra::test
