/* mock-pipe: opening the files the token writes lines to (and the line
 * that stops one a write failed on), and waiting on a pipe, with a limit.
 *
 * The token reads TESSIK_OBJECTS files and writes the trace inside its
 * host's process, holding the module lock that every other thread of the
 * host needs for its own calls. A pipe or a device may keep a read or a
 * write waiting for ever (a writer that never writes, a reader that no
 * longer reads); the token therefore opens them without blocking and waits
 * for them here, never longer than MOCK_PIPE_SECONDS. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "mock-private.h"

extern "C" {

int open_for_lines(const char *variable, const char *path, bool quiet, bool *pipe)
{
    /* O_APPEND makes each line's one write land whole at the end, also
     * beside the lines of other threads and of forked children that share
     * the file; O_CLOEXEC keeps the descriptor out of programs the consumer
     * runs; O_NOCTTY keeps a terminal from becoming the host's. O_NONBLOCK:
     * opening a FIFO that no process reads would wait for a reader; without
     * blocking it fails at once (ENXIO). Writes to a full pipe then wait in
     * the writer, with a limit. */
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) {
        struct stat sb;
        *pipe = fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode);
        return fd;
    }
    const int error = errno;
    if (!quiet) {
        char shown[SHOWN_ROOM(SHOWN_PATH)];
        show_bytes(shown, sizeof shown, path, strlen(path), SHOWN_PATH);
        struct stat sb;
        if (error == ENXIO && stat(path, &sb) == 0 && S_ISFIFO(sb.st_mode))
            config_error(variable, "cannot open \"%s\": the pipe has no reader", shown);
        else
            config_error(variable, "cannot open \"%s\": %s", shown, strerror(error));
    }
    errno = error;
    return -1;
}

void lines_stopped(const char *variable, const char *path, int error, const char *stops)
{
    char shown[SHOWN_ROOM(SHOWN_PATH)];
    show_bytes(shown, sizeof shown, path, strlen(path), SHOWN_PATH);
    if (error == EPIPE)
        config_error(variable, "\"%s\": the pipe has no reader any more; %s", shown, stops);
    else if (error == ETIMEDOUT)
        config_error(variable, "\"%s\": the pipe's reader took nothing for %d seconds; %s", shown,
                     MOCK_PIPE_SECONDS, stops);
    else
        config_error(variable, "\"%s\": cannot write: %s; %s", shown, strerror(error), stops);
}

int64_t pipe_deadline(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
           MOCK_PIPE_SECONDS * 1000;
}

bool pipe_wait(int fd, short events, int64_t deadline)
{
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left =
            deadline - (static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        struct pollfd p = {fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

} // extern "C"
