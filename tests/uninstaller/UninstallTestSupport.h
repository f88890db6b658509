#pragma once

// Helpers of the uninstaller's tests: stand-in processes with the program
// path, arguments and environment a test chooses, the state of a folder tree
// to compare before and after, and the text of a failure.
#include "core/ClientError.h"
#include "core/Json.h"
#include "core/Process.h"
#include "core/ReadFile.h"
#include "core/Uuid.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waits.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace quendra::test {

// What an action threw: a ClientError's message as it is, any other
// exception's text behind "file error: " (the platform's file errors) or
// "other error: ", or "(no error)".
inline std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClientError& error) {
        return error.message();
    } catch (const std::filesystem::filesystem_error& error) {
        return std::string("file error: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "(no error)";
}

// An app bundle folder whose Info.plist gives this bundle identifier.
inline std::filesystem::path makeBundle(const std::filesystem::path& bundle,
                                        const std::string& identifier) {
    writeFile(bundle / "Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key><string>" +
                                                  identifier + "</string></dict></plist>");
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    return bundle;
}

// Puts a copy of the stand-in program at `program` (parents made).
inline std::filesystem::path placeStandin(const std::filesystem::path& program) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(QUENDRA_STANDIN, program,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    return program;
}

// A stand-in process (see helpers/standin.cpp) running `program` with these
// arguments after its name and these variables added to the environment
// (QUENDRA_STATE_DIR only when given). It records the stop signals it gets.
class Standin {
public:
    struct Options {
        std::vector<std::string> arguments{};
        std::vector<std::string> environment{};
        std::optional<std::filesystem::path> lock{};
        bool shrug = false;
        // Ends a second after the stop signal, its main thread at once.
        bool linger = false;
    };

    Standin(const std::filesystem::path& program, const std::filesystem::path& scratch,
            Options options) {
        const std::string name = newUuid();
        signals_ = scratch / (name + ".signals");
        const std::filesystem::path ready = scratch / (name + ".ready");
        std::vector<std::string> words{"-u", "QUENDRA_STATE_DIR",
                                       "STANDIN_SIGNALS=" + signals_.string(),
                                       "STANDIN_READY=" + ready.string()};
        if (options.lock) {
            words.push_back("STANDIN_LOCK=" + options.lock->string());
        }
        if (options.shrug) {
            words.emplace_back("STANDIN_SHRUG=1");
        }
        if (options.linger) {
            words.emplace_back("STANDIN_LINGER=1");
        }
        words.insert(words.end(), options.environment.begin(), options.environment.end());
        words.push_back(program.string());
        words.insert(words.end(), options.arguments.begin(), options.arguments.end());
        process_.emplace(Process::spawn("/usr/bin/env", words));
        if (!eventually([&] { return std::filesystem::exists(ready) || !process_->running(); })) {
            throw std::runtime_error("the stand-in did not start: " + program.string());
        }
        if (!std::filesystem::exists(ready)) {
            throw std::runtime_error("the stand-in ended at once: " + program.string());
        }
    }

    [[nodiscard]] pid_t pid() const { return process_->pid(); }
    Process& process() { return *process_; }

    // The stop signals received so far, one name a line.
    [[nodiscard]] std::string received() const {
        return std::filesystem::exists(signals_) ? readFile(signals_) : std::string();
    }

    // True once it has ended (and was reaped here).
    bool ended() { return !process_->running(); }

private:
    std::filesystem::path signals_;
    std::optional<Process> process_;
};

// Everything in a folder tree that a check could change: each entry's kind,
// permission bits, and a file's bytes or a link's target.
inline std::map<std::string, std::string> treeState(const std::filesystem::path& root) {
    std::map<std::string, std::string> state;
    const auto describe = [](const std::filesystem::path& entry) {
        struct stat status {};
        ::lstat(entry.c_str(), &status);
        const std::string mode = std::to_string(status.st_mode & 07777);
        if (S_ISLNK(status.st_mode)) {
            return "link " + std::filesystem::read_symlink(entry).string();
        }
        if (S_ISDIR(status.st_mode)) {
            return "folder " + mode;
        }
        return "file " + mode + " " + readFile(entry);
    };
    if (!std::filesystem::exists(std::filesystem::symlink_status(root))) {
        return state;
    }
    state["."] = describe(root);
    for (auto entry = std::filesystem::recursive_directory_iterator(root);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        // Lexically: a link is listed under its own name, not its target's.
        state[entry->path().lexically_relative(root).string()] = describe(entry->path());
    }
    return state;
}

// A client-access record in the data folder of a client whose key line the
// authorized_keys file `keys` holds: what the server's revocation rewrites.
// Returns the client's id.
inline std::string addClientRecord(const std::filesystem::path& data,
                                   const std::filesystem::path& keys) {
    const std::string id = asciiLower(newUuid());
    writeFile(data / "client-access/records" / (id + ".json"),
              json::compactEscaped({{"id", id},
                                    {"label", "Ann's Mac"},
                                    {"state", "active"},
                                    {"expires", 1900000000},
                                    {"created", 1800000000},
                                    {"authorized_keys", keys.string()}}));
    const std::string before = std::filesystem::exists(keys) ? readFile(keys) : "";
    writeFile(keys, before + "ssh-ed25519 AAAA quendra-client:" + id + "\n");
    return id;
}

} // namespace quendra::test
