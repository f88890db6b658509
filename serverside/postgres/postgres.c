/*
 * The database service of the server side's stand-in runtime. It takes the
 * place of PostgreSQL: the server process starts it as runtime/postgres/bin/
 * postgres with --data FOLDER and the folder in QUENDRA_STATE_DIR, waits for
 * "ready" on its standard output, and stops it with SIGINT, which PostgreSQL
 * takes as a fast shutdown. SIGTERM ends it too. It keeps no data.
 *
 * The stop signals are blocked before "ready" is written, so a signal that
 * comes at any time after that is waited for, never lost and never fatal.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* dataFolder(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--data") == 0) {
            return argv[i + 1];
        }
    }
    const char* state = getenv("QUENDRA_STATE_DIR");
    return state != NULL && state[0] != '\0' ? state : NULL;
}

static int writeAll(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t written = write(fd, text, left);
        if (written < 0) {
            return -1;
        }
        text += written;
        left -= (size_t)written;
    }
    return 0;
}

int main(int argc, char** argv) {
    const char* data = dataFolder(argc, argv);
    if (data == NULL) {
        fprintf(stderr, "postgres: no data folder: pass --data FOLDER or set QUENDRA_STATE_DIR\n");
        return 2;
    }

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stops, NULL) != 0) {
        perror("postgres: sigprocmask");
        return 1;
    }

    fprintf(stderr, "postgres: database system is ready to accept connections (data folder %s)\n",
            data);
    if (writeAll(STDOUT_FILENO, "ready\n") != 0) {
        perror("postgres: cannot report readiness");
        return 1;
    }

    int received = 0;
    if (sigwait(&stops, &received) != 0) {
        fprintf(stderr, "postgres: sigwait failed\n");
        return 1;
    }
    if (received == SIGINT) {
        fprintf(stderr, "postgres: received SIGINT (fast shutdown request)\n");
    } else {
        fprintf(stderr, "postgres: received SIGTERM (smart shutdown request)\n");
    }
    fprintf(stderr, "postgres: database system is shut down\n");
    return 0;
}
