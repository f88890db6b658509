#include "RunGlyphmint.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace quendra::test {

namespace {

// Only what the program needs, plus the sanitizer settings the test itself
// runs under; nothing of the real account or desktop session.
std::vector<std::string> childEnvironment(const std::filesystem::path& sandbox) {
    for (const char* folder : {"home", "tmp", "data", "config", "cache", "runtime"}) {
        std::filesystem::create_directories(sandbox / folder);
    }
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + (sandbox / "home").string(),
        "TMPDIR=" + (sandbox / "tmp").string(),
        "XDG_DATA_HOME=" + (sandbox / "data").string(),
        "XDG_CONFIG_HOME=" + (sandbox / "config").string(),
        "XDG_CACHE_HOME=" + (sandbox / "cache").string(),
        "XDG_RUNTIME_DIR=" + (sandbox / "runtime").string(),
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

RunResult runGlyphmint(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::filesystem::path& sandbox) {
    std::vector<std::string> argv{GLYPHMINT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = childEnvironment(sandbox);
    const std::filesystem::path outFile = sandbox / "stdout";
    const std::filesystem::path errFile = sandbox / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);
    const int spawned = posix_spawn(&pid, argv.front().c_str(), &actions, nullptr,
                                    argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("could not start Glyphmint");
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return result;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace quendra::test
