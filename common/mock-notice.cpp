/* mock-notice: the one calm line for a consumer whose C_Initialize did not
 * carry the pReserved text, written at most once per process.
 *
 * Once per process, not once per load: consumers such as PyKCS11 load and
 * unload the module for every test, and a static of the module dies with
 * each unload. The mark that the line was written therefore lives outside
 * the module, in a one-page private mapping of a memory file named
 * MARKER_NAME, which the module finds again after a reload through
 * /proc/self/maps:
 *  - a mapping belongs to the process, not to the module, so it survives
 *    dlclose and is shared by every copy of the module in the process;
 *  - it is never seen by another program: exec drops every mapping, and
 *    nothing is put into the environment that children inherit;
 *  - a child made by fork inherits a copy of the page (the mapping is
 *    private, so the child's writes stay its own); the page holds the id of
 *    the process that wrote the line, so the child, another process, writes
 *    its own line once, and its parent is not disturbed.
 * Where the mark cannot be kept (no /proc, no memory files) the line is
 * written once per load instead. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "debug.h"
#include "mock-private.h"
#include "mock.h"

namespace
{

constexpr char MARKER_NAME[] = "tessik-initialize-arg-notice";

/* Tells the page apart from anything else that might carry the name. */
constexpr uint64_t MARKER_MAGIC = 0x746573736b6e6f74; /* "tessknot" */

struct Marker {
    uint64_t magic;
    pid_t pid; /* the process that wrote the line */
};

/* How much of a received text the line shows. */
constexpr size_t SHOWN_MAX = 100;

/* The process that, as far as this load knows, has written the line. */
constinit pid_t noticed_pid = 0;

/* The marker page of this process, if one is mapped. `readable` is false
 * when the process's mappings cannot be read: a new page could not be found
 * again either, so none is made. */
Marker *find_marker(bool &readable) noexcept
{
    readable = false;
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr) return nullptr;
    readable = true;
    char needle[sizeof MARKER_NAME + 8];
    snprintf(needle, sizeof needle, "/memfd:%s", MARKER_NAME);
    Marker *found = nullptr;
    char *line = nullptr;
    size_t size = 0;
    while (found == nullptr && getline(&line, &size, maps) >= 0) {
        /* start-end perms offset dev inode path */
        const char *name = strstr(line, needle);
        if (name == nullptr) continue;
        const char after = name[strlen(needle)];
        if (after != ' ' && after != '\n' && after != '\0') continue;
        char *end = nullptr;
        errno = 0;
        const unsigned long long start = strtoull(line, &end, 16);
        if (errno != 0 || end == line || *end != '-') continue;
        const char *perms = strchr(end, ' ');
        if (perms == nullptr || perms[1] != 'r' || perms[2] != 'w') continue;
        auto *marker = reinterpret_cast<Marker *>(static_cast<uintptr_t>(start));
        if (marker->magic == MARKER_MAGIC) found = marker;
    }
    free(line);
    fclose(maps);
    return found;
}

Marker *make_marker() noexcept
{
    const int fd = memfd_create(MARKER_NAME, MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void *page = MAP_FAILED;
    if (ftruncate(fd, sizeof(Marker)) == 0)
        page = mmap(nullptr, sizeof(Marker), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    /* The mapping keeps the memory file; no descriptor stays behind. */
    close(fd);
    if (page == MAP_FAILED) return nullptr;
    auto *marker = static_cast<Marker *>(page);
    marker->magic = MARKER_MAGIC;
    return marker;
}

void write_notice(const char *received) noexcept
{
    /* The received text between quotes, as every line shows bytes from
     * outside (show_bytes). */
    char shown[SHOWN_ROOM(SHOWN_MAX) + 2];
    if (received != nullptr) {
        shown[0] = '"';
        const size_t n = show_bytes(shown + 1, sizeof shown - 2, received,
                                    strnlen(received, SHOWN_MAX + 1), SHOWN_MAX);
        shown[n + 1] = '"';
        shown[n + 2] = '\0';
    } else {
        snprintf(shown, sizeof shown, "(null)");
    }
    /* One line in one write, so that lines of processes sharing standard
     * error do not interleave. */
    char line[sizeof shown + 256];
    const int n = snprintf(line, sizeof line,
                           "tessik: C_Initialize was not given the pReserved text \"%s\" (got %s); "
                           "initialization goes on (TESSIK_QUIET=1 silences this)\n",
                           MOCK_INITIALIZE_ARG, shown);
    /* `line` has room for the longest text that `shown` can hold. */
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return;
    fwrite(line, 1, static_cast<size_t>(n), stderr);
    fflush(stderr);
}

} // namespace

extern "C" {

void initialize_arg_notice(const char *received)
{
    if (tessik_debug_quiet()) return;
    /* The module lock, which the fork handlers know: a fork while another
     * thread writes the line leaves the child able to write its own. */
    const mock::ModuleLock guard;
    const pid_t pid = getpid();
    if (noticed_pid != pid) {
        bool readable = false;
        Marker *marker = find_marker(readable);
        if (marker == nullptr || marker->pid != pid) {
            if (marker == nullptr && readable) marker = make_marker();
            if (marker != nullptr) marker->pid = pid;
            write_notice(received);
        }
        noticed_pid = pid;
    }
}

} // extern "C"
