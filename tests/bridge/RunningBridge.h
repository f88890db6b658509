#pragma once

// The bridge as an agent runs it: a child whose standard input and output
// are pipes of the test, its error output kept in a file.
#include "core/FileHelpers.h"
#include "core/Json.h"
#include "core/Process.h"
#include "core/ReadFile.h"
#include "core/UniqueFd.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace quendra::test {

class RunningBridge {
public:
    RunningBridge(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& errorFile)
        : errorFile_(errorFile) {
        Pipe input = makePipe();
        Pipe output = makePipe();
        const UniqueFd error(
            ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        process_.emplace(Process::spawn(program, arguments,
                                        {input.read.get(), output.write.get(), error.get()}));
        input_ = std::move(input.write);
        output_ = std::move(output.read);
    }

    Process& process() { return *process_; }
    [[nodiscard]] pid_t pid() const { return process_->pid(); }

    void send(const json::Value& message) {
        writeAll(input_.get(), json::compactEscaped(message) + "\n", "bridge input");
    }
    void closeInput() { input_.reset(); }

    // The next line of standard output; none when the output ended or
    // nothing came within `limit`, which only guards against a hung bridge.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return text;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watched{output_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[65536];
            const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The reply to a request, as a JSON object.
    json::Value reply() {
        const auto text = line();
        if (!text) {
            throw std::runtime_error("no reply from the bridge; its errors: " + errorOutput());
        }
        return json::parse(*text);
    }

    // Everything the bridge still writes to standard output until it ends.
    std::string restOfOutput() {
        std::string rest = pending_;
        pending_.clear();
        while (const auto more = line()) {
            rest += *more + "\n";
        }
        return rest + pending_;
    }

    [[nodiscard]] std::string errorOutput() const { return readFile(errorFile_); }

private:
    std::filesystem::path errorFile_;
    std::optional<Process> process_;
    UniqueFd input_;
    UniqueFd output_;
    std::string pending_;
};

// The initialize request an agent starts with.
inline json::Value initializeRequest() {
    return {{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2024-11-05"},
              {"capabilities", json::Value::object()},
              {"clientInfo", {{"name", "test agent"}, {"version", "1"}}}}}};
}

} // namespace quendra::test
