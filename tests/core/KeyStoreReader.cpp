// Reads or writes one key-store item as a program of its own, the way the
// bridge and the client do, so tests can show which executables the
// trusted-program list lets in.
// Usage: keystore_reader ACCOUNT [interactive]
//        keystore_reader --put ACCOUNT VALUE BRIDGE
// Prints the value on standard output (exit 0) or the error on standard
// error (exit 1). With KEYSTORE_READER_GO set to a file path, it first waits
// for that file to appear, so a test can change the program's own file while
// it runs.
#include "core/ClientError.h"
#include "core/KeyStore.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
    if (const char* go = std::getenv("KEYSTORE_READER_GO")) {
        while (!std::filesystem::exists(go)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const bool put = argc == 5 && std::string_view(argv[1]) == "--put";
    if (!put && (argc < 2 || argc > 3)) {
        std::cerr << "usage: keystore_reader ACCOUNT [interactive]\n"
                     "       keystore_reader --put ACCOUNT VALUE BRIDGE\n";
        return 2;
    }
    try {
        if (put) {
            quendra::KeyStore::put(argv[3], argv[2], argv[4]);
            return 0;
        }
        const bool interactive = argc == 3 && std::string_view(argv[2]) == "interactive";
        std::cout << quendra::KeyStore::get(argv[1], interactive);
        return 0;
    } catch (const quendra::ClientError& error) {
        std::cerr << error.what();
        return 1;
    }
}
