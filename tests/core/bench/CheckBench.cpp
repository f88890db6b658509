// What the MCP connection test adds to the SSH session it runs. Run under
// tests/support/with-sshd:
//   tests/support/with-sshd build/default/tests/core/bench/core_check_bench
// It times check() against the same exchange done by a client that reads
// ssh's output from a pipe and answers each reply the moment it arrives,
// ending ssh the same way (input closed, then SIGTERM).
#include "core/Command.h"
#include "core/McpHandshake.h"
#include "core/ReadFile.h"
#include "core/SSHConnection.h"
#include "core/Uuid.h"
#include "tests/support/BenchStats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

using quendra::bench::median;

// Reads a variable set by the with-sshd harness; a missing one throws with its name, so a null
// pointer never reaches std::string.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) + " is not set: run under with-sshd");
    }
    return value;
}

// Makes a fresh key pair in folder and appends its public key to the test sshd's authorized keys.
// The key is restricted, so a login with it runs only the MCP server script over the harness data
// folder. Returns the private key text.
std::string authorizedKey(const fs::path& folder) {
    const fs::path file = folder / "key";
    quendra::command("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", file.string()});
    const fs::path data = fs::path(environment("QUENDRA_TEST_SSH_DIR")) / "data";
    // Append mode keeps keys added by earlier runs in the file.
    std::ofstream(environment("QUENDRA_TEST_SSH_AUTHORIZED_KEYS"), std::ios::app)
        << "restrict,command=\"/usr/bin/python3 -B " QUENDRA_SOURCE_DIR
           "/serverside/payload/mcp_server.py --data "
        << data.string() << "\" " << quendra::readFile(file.string() + ".pub");
    return quendra::readFile(file);
}

quendra::ConnectionProfile profile() {
    quendra::ConnectionProfile p;
    p.version = 1;
    // The id is a fresh UUID in lower case, so each run builds a new profile.
    p.id = quendra::asciiLower(quendra::newUuid());
    p.host = environment("QUENDRA_TEST_SSH_HOST");
    p.port = std::stoll(environment("QUENDRA_TEST_SSH_PORT"));
    p.user = environment("QUENDRA_TEST_SSH_USER");
    p.hostKey = environment("QUENDRA_TEST_SSH_HOST_KEY");
    return p;
}

// Returns the next line without its newline and keeps any bytes read past it in buffered for the
// next call; end of file or a read error before a full line throws.
std::string readLine(int fd, std::string& buffered) {
    for (;;) {
        if (const auto end = buffered.find('\n'); end != std::string::npos) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            throw std::runtime_error("ssh ended early");
        }
        buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

// The same exchange with nothing between ssh and us but pipes.
double direct(const quendra::SSHConnection& connection) {
    const auto start = Clock::now();
    quendra::Pipe input = quendra::makePipe();
    quendra::Pipe output = quendra::makePipe();
    quendra::Process ssh = quendra::Process::spawn(quendra::sshProgram, connection.arguments(),
                                                   {input.read.get(), output.write.get()});
    // Our copies of the child's ends are closed, so that output reports end of file once ssh has
    // gone and ssh sees end of input once input.write is closed.
    input.read.reset();
    output.write.reset();
    const std::string initialize = quendra::McpHandshake::initializeRequest();
    const std::string followUp = quendra::McpHandshake::followUp();
    (void)!::write(input.write.get(), initialize.data(), initialize.size());
    std::string buffered;
    quendra::McpHandshake handshake;
    // Reads replies until the handshake reports completion, and writes the follow-up once, as soon
    // as the handshake says it is due.
    for (;;) {
        const std::string line = readLine(output.read.get(), buffered);
        if (handshake.read(line)) {
            break;
        }
        if (handshake.followUpDue()) {
            (void)!::write(input.write.get(), followUp.data(), followUp.size());
            handshake.takeFollowUp();
        }
    }
    input.write.reset();
    ssh.stop();
    // The time includes ending ssh, so both clients are measured over the same span.
    return Milliseconds(Clock::now() - start).count();
}

double viaCheck(const quendra::SSHConnection& connection) {
    const auto start = Clock::now();
    connection.check();
    return Milliseconds(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::path(environment("QUENDRA_TEST_SSH_DIR")) / "bench";
    fs::create_directories(folder);
    const quendra::SSHConnection connection(profile(), authorizedKey(folder));
    connection.check(); // warm up: the data folder is made on first use

    // An optional first argument sets the number of runs; otherwise 30.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    std::vector<double> directTimes;
    std::vector<double> checkTimes;
    // The two clients alternate within each run, so drift in the server or the machine falls on
    // both series alike.
    for (int i = 0; i < runs; ++i) {
        directTimes.push_back(direct(connection));
        checkTimes.push_back(viaCheck(connection));
    }
    const double d = median(directTimes);
    const double c = median(checkTimes);
    std::printf("runs %d (alternating)\n", runs);
    std::printf("direct pipe client  median %7.1f ms\n", d);
    std::printf("check()             median %7.1f ms\n", c);
    // A positive value means check() is slower; for example, medians of 80 and 84 ms print +4.0 ms
    // (+5.0%).
    std::printf("added by check()    %+7.1f ms (%+.1f%%)\n", c - d, 100.0 * (c - d) / d);
    return 0;
}
