// A gateway in a program of its own, as the client app runs one, for tests
// that end that program outright. It serves the test sshd (the
// QUENDRA_TEST_SSH_* variables) with the private key in the file named by its
// one argument, writes its opener URL and a line feed to standard output and
// then serves until it is killed.
#include "client/gateway/WorkspaceGateway.h"
#include "core/ReadFile.h"
#include "tests/client/gateway/GatewayTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* port = std::getenv("QUENDRA_TEST_SSH_PORT");
    const char* user = std::getenv("QUENDRA_TEST_SSH_USER");
    const char* hostKey = std::getenv("QUENDRA_TEST_SSH_HOST_KEY");
    if (argc != 2 || port == nullptr || user == nullptr || hostKey == nullptr) {
        std::cerr << "usage: gateway-host KEY-FILE, under tests/support/with-sshd\n";
        return 2;
    }
    using namespace quendra;
    const auto gateway = WorkspaceGateway::create(
        test::profileFor(static_cast<std::uint16_t>(std::stoi(port)), user, hostKey),
        readFile(argv[1]));
    gateway->start();
    std::cout << gateway->openURL() << std::endl;
    for (;;) {
        ::pause();
    }
}
