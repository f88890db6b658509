// Describes how it was started, one "key=value" line each, into the
// descriptor that QUENDRA_LAUNCH_FD names: its session,
// its parent, where its standard streams go, which descriptors it holds,
// its blocked and ignored signals, and its arguments.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string target(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("closed");
}

std::string statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    const char* variable = std::getenv("QUENDRA_LAUNCH_FD");
    if (variable == nullptr) {
        return 2;
    }
    const int out = std::atoi(variable);
    std::string text;
    text += "session=" + std::to_string(::getsid(0)) + "\n";
    text += "parent=" + std::to_string(::getppid()) + "\n";
    for (int fd = 0; fd < 3; ++fd) {
        text += "stream" + std::to_string(fd) + "=" + target(fd) + "\n";
    }
    text += "descriptors=";
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) {
            text += std::to_string(fd) + " ";
        }
    }
    text += "\n";
    text += "blocked=" + statusField("SigBlk") + "\n";
    text += "ignored=" + statusField("SigIgn") + "\n";
    text += "arguments=";
    for (int i = 1; i < argc; ++i) {
        text += std::string(argv[i]) + "|";
    }
    text += "\n";
    const ssize_t written = ::write(out, text.data(), text.size());
    return written == static_cast<ssize_t>(text.size()) ? 0 : 1;
}
