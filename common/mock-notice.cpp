/* mock-notice: the process mark, and what it keeps for the whole process:
 * that the calm line for a consumer whose C_Initialize did not carry the
 * pReserved text was written (at most once per process), and the number of
 * the trace's last line (`seq` numbers the lines of the process).
 *
 * Per process, not per load: consumers such as PyKCS11 load and unload the
 * module for every test, some processes load two copies of it under two
 * paths, and a static of the module dies with each unload. The mark
 * therefore lives outside the module, in a one-page private mapping of a
 * memory file named MOCK_MARK_NAME, which every load finds again through
 * /proc/self/maps:
 *  - a mapping belongs to the process, not to the module, so it survives
 *    dlclose and is shared by every copy of the module in the process;
 *  - it is never seen by another program: exec drops every mapping, and
 *    nothing is put into the environment that children inherit;
 *  - a child made by fork inherits a copy of the page (the mapping is
 *    private, so the child's writes stay its own); the page holds the id of
 *    the process that wrote the line and of the one that counted the trace,
 *    so the child, another process, writes its own line once and numbers
 *    its own lines from 1, and its parent is not disturbed.
 * Only a mapping that is exactly what the module makes is taken for the
 * mark, and nothing of a mapping is read before its line in
 * /proc/self/maps says so: a file of the host's that happens to carry the
 * name could end before the page does (reading it would raise SIGBUS), or
 * be shared with a file on disk (writing it would change the file).
 * The fields are changed with atomic operations: copies of the module do
 * not share their locks. The loadable module looks for the mark, or makes
 * it, when it is loaded, which the dynamic loader does for one object at a
 * time: two copies loaded at once never make two marks.
 * Where the mark cannot be kept (no /proc, no memory files) the line is
 * written once per load instead, and the trace counts per load. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "debug.h"
#include "mock-private.h"
#include "mock.h"

namespace
{

struct Mark {
    uint64_t magic;
    /* the process that wrote the notice line */
    int32_t noticed;
    int32_t unused;
    /* the trace's count: the counting process's id above SEQ_BITS, the
     * number of its last line below */
    uint64_t trace;
};

constexpr unsigned SEQ_BITS = 41;
constexpr uint64_t SEQ_MASK = (uint64_t{1} << SEQ_BITS) - 1;

/* How much of a received text the line shows. */
constexpr size_t SHOWN_MAX = 100;

/* This load's mark, once looked for (guarded by the module lock, or made
 * while the module is loaded, before any call). */
constinit Mark *the_mark = nullptr;
constinit bool mark_looked_for = false;

/* The process that, as far as this load knows, has written the line, for a
 * process without a mark. */
constinit pid_t noticed_pid = 0;

/* Reads hex digits at *p; false when there are none. */
bool read_hex(const char **p, uint64_t *value) noexcept
{
    uint64_t v = 0;
    const char *at = *p;
    for (; (*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f'); at++) {
        if (v >> 60) return false;
        v = v << 4 | static_cast<uint64_t>(*at <= '9' ? *at - '0' : *at - 'a' + 10);
    }
    if (at == *p) return false;
    *p = at;
    *value = v;
    return true;
}

/* The device of memory files: all of them live on one internal file
 * system, whose device a fresh one shows. */
bool memory_file_device(dev_t *device) noexcept
{
    const int fd = memfd_create("tessik-probe", MFD_CLOEXEC);
    if (fd < 0) return false;
    struct stat sb;
    const bool ok = fstat(fd, &sb) == 0;
    close(fd);
    *device = sb.st_dev;
    return ok;
}

/* The mark of this process, if one is mapped. `readable` is false when the
 * process's mappings cannot be read: a new mark could not be found again
 * either, so none is made. */
Mark *find_mark(bool &readable) noexcept
{
    readable = false;
    dev_t device = 0;
    if (!memory_file_device(&device)) return nullptr;
    FILE *maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr) return nullptr;
    readable = true;
    Mark *found = nullptr;
    char *line = nullptr;
    size_t size = 0;
    while (found == nullptr && getline(&line, &size, maps) >= 0) {
        uintptr_t start = 0;
        if (!process_mark_line(line, device, &start)) continue;
        auto *mark = reinterpret_cast<Mark *>(start);
        if (mark->magic == MOCK_MARK_MAGIC) found = mark;
    }
    free(line);
    fclose(maps);
    return found;
}

Mark *make_mark() noexcept
{
    const int fd = memfd_create(MOCK_MARK_NAME, MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void *page = MAP_FAILED;
    if (ftruncate(fd, sizeof(Mark)) == 0)
        page = mmap(nullptr, sizeof(Mark), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    /* The mapping keeps the memory file; no descriptor stays behind. */
    close(fd);
    if (page == MAP_FAILED) return nullptr;
    auto *mark = static_cast<Mark *>(page);
    mark->magic = MOCK_MARK_MAGIC;
    return mark;
}

/* This load's mark: found, or made, the first time. Null when the process
 * can have none. */
Mark *process_mark() noexcept
{
    if (!mark_looked_for) {
        bool readable = false;
        the_mark = find_mark(readable);
        if (the_mark == nullptr && readable) the_mark = make_mark();
        mark_looked_for = true;
    }
    return the_mark;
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

bool process_mark_line(const char *line, dev_t memory_files, uintptr_t *start)
{
    /* start-end perms offset major:minor inode, blanks, path */
    const char *p = line;
    uint64_t from = 0, to = 0, offset = 0, major_number = 0, minor_number = 0, inode = 0;
    if (!read_hex(&p, &from) || *p++ != '-' || !read_hex(&p, &to) || *p++ != ' ') return false;
    if (strncmp(p, "rw-p ", 5) != 0) return false;
    p += 5;
    if (!read_hex(&p, &offset) || *p++ != ' ') return false;
    if (!read_hex(&p, &major_number) || *p++ != ':' || !read_hex(&p, &minor_number) || *p++ != ' ')
        return false;
    for (; *p >= '0' && *p <= '9'; p++)
        inode = inode * 10 + static_cast<uint64_t>(*p - '0');
    if (inode == 0 || *p != ' ') return false;
    while (*p == ' ')
        p++;
    static const char PATH[] = "/memfd:" MOCK_MARK_NAME " (deleted)";
    const size_t path_length = strcspn(p, "\n");
    if (path_length != sizeof PATH - 1 || memcmp(p, PATH, path_length) != 0) return false;
    if (offset != 0 || to <= from || to - from != static_cast<uint64_t>(sysconf(_SC_PAGESIZE)))
        return false;
    if (major_number != major(memory_files) || minor_number != minor(memory_files)) return false;
    *start = static_cast<uintptr_t>(from);
    return true;
}

void process_mark_open(void)
{
    const mock::ModuleLock guard;
    process_mark();
}

unsigned long long process_mark_next_seq(void)
{
    Mark *mark = process_mark();
    const pid_t pid = current_pid();
    if (mark == nullptr || pid <= 0 || static_cast<uint64_t>(pid) >> (64 - SEQ_BITS) != 0) return 0;
    const uint64_t owner = static_cast<uint64_t>(pid) << SEQ_BITS;
    uint64_t old = __atomic_load_n(&mark->trace, __ATOMIC_RELAXED);
    uint64_t next;
    do {
        /* Another process's count (the parent's, in a forked child)
         * starts over; a count that has used up its bits wraps to 1. */
        next = (old & ~SEQ_MASK) == owner && (old & SEQ_MASK) != SEQ_MASK ? old + 1 : owner | 1;
    } while (!__atomic_compare_exchange_n(&mark->trace, &old, next, true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return next & SEQ_MASK;
}

void initialize_arg_notice(const char *received)
{
    if (tessik_debug_quiet()) return;
    /* The module lock, which the fork handlers know: a fork while another
     * thread writes the line leaves the child able to write its own. */
    const mock::ModuleLock guard;
    const pid_t pid = getpid();
    Mark *mark = process_mark();
    bool first;
    if (mark != nullptr) {
        first =
            __atomic_exchange_n(&mark->noticed, static_cast<int32_t>(pid), __ATOMIC_RELAXED) != pid;
    } else {
        first = noticed_pid != pid;
        noticed_pid = pid;
    }
    if (first) write_notice(received);
}

} // extern "C"
