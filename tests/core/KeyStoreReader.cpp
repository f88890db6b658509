// Reads one key-store item as a program of its own, the way the bridge does,
// so tests can show which executables the trusted-program list lets in.
// Usage: keystore_reader ACCOUNT [interactive]
// Prints the value on standard output (exit 0) or the error on standard
// error (exit 1).
#include "core/ClientError.h"
#include "core/KeyStore.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: keystore_reader ACCOUNT [interactive]\n";
        return 2;
    }
    const bool interactive = argc == 3 && std::string_view(argv[2]) == "interactive";
    try {
        std::cout << quendra::KeyStore::get(argv[1], interactive);
        return 0;
    } catch (const quendra::ClientError& error) {
        std::cerr << error.what();
        return 1;
    }
}
