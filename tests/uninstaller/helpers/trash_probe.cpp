// Moves one item to the Trash with the uninstall engine's default action,
// in a process of its own, as the uninstaller does: GLib reads the data home
// once per process, so each case of the Trash tests needs a fresh one.
//   trash_probe [--as-started] ITEM
// Prints the item's new location on standard output and exits 0, or prints
// the failure on standard error and exits 1. It first settles the data home
// as the uninstaller's main does, unless --as-started.
#include "uninstaller/TrashLocation.h"
#include "uninstaller/UninstallCore.h"

#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    const bool asStarted = argc == 3 && std::strcmp(argv[1], "--as-started") == 0;
    if (argc != 2 && !asStarted) {
        std::cerr << "Usage: trash_probe [--as-started] ITEM\n";
        return 2;
    }
    if (!asStarted) {
        quendra::ignoreRelativeDataHome();
    }
    try {
        std::cout << quendra::UninstallCore::systemTrash(argv[argc - 1]).native();
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << failure.what();
        return 1;
    }
}
