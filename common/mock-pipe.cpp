/* mock-pipe: waiting on a pipe, with a limit.
 *
 * The token reads TESSIK_OBJECTS files and writes the trace inside its
 * host's process, holding the module lock that every other thread of the
 * host needs for its own calls. A pipe or a device may keep a read or a
 * write waiting for ever (a writer that never writes, a reader that no
 * longer reads); the token therefore opens them without blocking and waits
 * for them here, never longer than MOCK_PIPE_SECONDS. */
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "mock-private.h"

extern "C" {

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
