// One connect in a program of its own, as the client runs it on a task of
// its own, for tests that end that program outright. It runs under the
// test's keyring and sshd with the test's HOME, TMPDIR and XDG_RUNTIME_DIR:
//   enrollment-host STORE PROFILE-ID [KEY-TOOL]
// connects the profile of the client store in the folder STORE (with
// KEY-TOOL in place of ssh-keygen when given), writes the tool count or the
// error's text on standard output and exits with 0 or 1.
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/Enrollment.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: enrollment-host STORE PROFILE-ID [KEY-TOOL]\n";
        return 2;
    }
    using namespace quendra;
    const ClientStore store(argv[1]);
    ConnectOptions options;
    if (argc == 4) {
        options.keyTool = argv[3];
    }
    try {
        std::cout << connect(store.load(argv[2]), store, options) << '\n';
        return 0;
    } catch (const ClientError& error) {
        std::cout << error.message() << '\n';
        return 1;
    }
}
