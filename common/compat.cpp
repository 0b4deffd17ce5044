/* compat: see compat.h. */
#include "compat.h"

#include "debug.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

/* Negative: the hook is off. Plain globals: the hook is for single-threaded
 * tests and must cost nothing when unused. */
constinit long fail_countdown = -1;
constinit unsigned long failures = 0;

bool should_fail() noexcept
{
    if (fail_countdown < 0) return false;
    if (fail_countdown-- == 0) {
        ++failures;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

void *tessik_malloc(size_t size)
{
    return should_fail() ? nullptr : malloc(size);
}

void *tessik_calloc(size_t count, size_t size)
{
    if (should_fail()) return nullptr;
    /* The C library's calloc bypasses its per-thread cache of small blocks,
     * which malloc and free use; the token's records (sessions, dictionary
     * entries and tables) are small and made and dropped all the time, so
     * they are taken through malloc and zeroed here. Large blocks still come
     * from calloc, which gets fresh pages already zeroed. */
    constexpr size_t SMALL_BLOCK = 1024;
    size_t bytes = 0;
    if (!__builtin_mul_overflow(count, size, &bytes) && bytes <= SMALL_BLOCK) {
        void *block = malloc(bytes);
        /* Hides the block's origin from the compiler, which would otherwise
         * merge the malloc and the memset back into a calloc. */
        __asm__("" : "+r"(block));
        if (block) memset(block, 0, bytes);
        return block;
    }
    return calloc(count, size);
}

void *tessik_realloc(void *ptr, size_t size)
{
    return should_fail() ? nullptr : realloc(ptr, size);
}

void tessik_alloc_fail_after(long count)
{
    fail_countdown = count;
}

unsigned long tessik_alloc_failures(void)
{
    return failures;
}

int tessik_ascii_toupper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
}

int tessik_ascii_tolower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
}

char tessik_hex_digit(unsigned value)
{
    return "0123456789abcdef"[value & 0xF];
}

void *memdup(const void *data, size_t length) noexcept
{
    if (!data) return nullptr;
    void *copy = tessik_malloc(length);
    if (copy && length > 0) memcpy(copy, data, length);
    return copy;
}

#if !TESSIK_HAVE_STRNDUP
char *strndup(const char *text, size_t n) noexcept
{
    if (n == SIZE_MAX) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *copy = static_cast<char *>(tessik_malloc(n + 1));
    if (!copy) return nullptr;
    strncpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}
#endif

#if !TESSIK_HAVE_REALLOCARRAY
void *reallocarray(void *ptr, size_t count, size_t size) noexcept
{
    size_t total;
    if (count != 0 && __builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return tessik_realloc(ptr, count * size);
}
#endif

char *strnstr(const char *text, const char *pattern, size_t limit) noexcept
{
    size_t plen = strlen(pattern);
    if (plen == 0) return const_cast<char *>(text);
    /* i + plen <= limit keeps the whole match inside the limit; text[i]
     * stops the scan at the text's end. */
    for (size_t i = 0; plen <= limit && i <= limit - plen && text[i] != '\0'; ++i) {
        if (text[i] == pattern[0] && strncmp(text + i, pattern, plen) == 0)
            return const_cast<char *>(text + i);
    }
    return nullptr;
}

char *strconcat(const char *first, ...) noexcept
{
    va_list va;
    size_t length = 0;

    va_start(va, first);
    for (const char *arg = first; arg; arg = va_arg(va, const char *)) {
        size_t old_length = length;
        length += strlen(arg);
        if (length < old_length) {
            va_end(va);
            return_val_if_reached(nullptr);
        }
    }
    va_end(va);
    if (length == SIZE_MAX) return_val_if_reached(nullptr);

    auto *result = static_cast<char *>(tessik_malloc(length + 1));
    if (!result) return nullptr;
    char *at = result;
    va_start(va, first);
    for (const char *arg = first; arg; arg = va_arg(va, const char *)) {
        size_t n = strlen(arg);
        memcpy(at, arg, n);
        at += n;
    }
    va_end(va);
    *at = '\0';
    return result;
}

#if !TESSIK_HAVE_SECURE_GETENV
char *secure_getenv(const char *name) noexcept
{
    if (getauxval(AT_SECURE) != 0) return nullptr;
    return getenv(name);
}
#endif

} // extern "C"

namespace
{

/* The resolved path of the running executable; made on first need and kept
 * for the life of the process (a failed resolution is retried). */
constinit char *resolved_exe_path = nullptr;

int walk_all_numbers(int (*cb)(void *data, int fd), void *data) noexcept
{
    struct rlimit rl;
    long open_max;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_max != RLIM_INFINITY)
        open_max =
            rl.rlim_max > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<long>(rl.rlim_max);
    else
        open_max = sysconf(_SC_OPEN_MAX);
    if (open_max > INT_MAX) open_max = INT_MAX;
    for (long fd = 0; fd < open_max; ++fd) {
        int res = cb(data, static_cast<int>(fd));
        if (res != 0) return res;
    }
    return 0;
}

} // namespace

extern "C" {

const char *getprogname(void) noexcept
{
    const char *name = program_invocation_name;
    tessik_assert(name);
    if (name[0] != '/') return program_invocation_short_name;

    if (!resolved_exe_path) resolved_exe_path = realpath("/proc/self/exe", nullptr);
    if (resolved_exe_path) {
        size_t len = strlen(resolved_exe_path);
        if (strncmp(name, resolved_exe_path, len) == 0) {
            const char *slash = strrchr(resolved_exe_path, '/');
            return slash ? slash + 1 : resolved_exe_path;
        }
    }
    return program_invocation_short_name;
}

int fdwalk(int (*cb)(void *data, int fd), void *data) noexcept
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return walk_all_numbers(cb, data);

    int own_fd = dirfd(dir);
    int res = 0;
    while (struct dirent *de = readdir(dir)) {
        char *end = nullptr;
        errno = 0;
        long num = strtol(de->d_name, &end, 10);
        /* Only names that are a number as a whole: skips "." and "..". */
        if (end == de->d_name || *end != '\0' || errno != 0 || num < 0 || num > INT_MAX) continue;
        if (num == own_fd) continue;
        res = cb(data, static_cast<int>(num));
        if (res != 0) break;
    }
    closedir(dir);
    return res;
}

void tessik_recursive_mutex_init(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    int ret = pthread_mutexattr_init(&attr);
    tessik_assert(ret == 0);
    ret = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    tessik_assert(ret == 0);
    ret = pthread_mutex_init(mutex, &attr);
    tessik_assert(ret == 0);
    pthread_mutexattr_destroy(&attr);
}

char *tessik_dl_error(void)
{
    const char *msg = dlerror();
    if (!msg) return nullptr;
    return static_cast<char *>(memdup(msg, strlen(msg) + 1));
}

int tessik_dl_close(void *handle)
{
    return dlclose(handle);
}

tessik_mmap *tessik_mmap_open(const char *path, struct stat *sb, void **data, size_t *size)
{
    auto *map = static_cast<tessik_mmap *>(tessik_calloc(1, sizeof(tessik_mmap)));
    if (!map) return nullptr;

    /* Every failure below leaves errno as the failing step set it. */
    auto fail = [map](int err) noexcept -> tessik_mmap * {
        if (map->fd >= 0) close(map->fd);
        free(map);
        errno = err;
        return nullptr;
    };

    map->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (map->fd < 0) return fail(errno);

    struct stat own_sb;
    if (!sb) {
        if (fstat(map->fd, &own_sb) < 0) return fail(errno);
        sb = &own_sb;
    }
    if (S_ISDIR(sb->st_mode)) return fail(EISDIR);

    if (sb->st_size == 0) {
        *data = const_cast<char *>("");
        *size = 0;
        return map;
    }

    map->size = static_cast<size_t>(sb->st_size);
    map->data = mmap(nullptr, map->size, PROT_READ, MAP_PRIVATE, map->fd, 0);
    if (map->data == MAP_FAILED) return fail(errno);

    *data = map->data;
    *size = map->size;
    return map;
}

void tessik_mmap_close(tessik_mmap *map)
{
    if (!map) return;
    if (map->size > 0) munmap(map->data, map->size);
    close(map->fd);
    free(map);
}

} // extern "C"
