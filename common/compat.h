/* compat: string, memory and character helpers, system helpers, and the
 * allocation hook every unit of the library allocates through. */
#ifndef TESSIK_COMPAT_H
#define TESSIK_COMPAT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/stat.h>

/* Which of the helpers below the system library already has. Where it has
 * one, the library uses it and defines none of its own, so that no program
 * that links the library statically ends up with two definitions of a
 * system function. A build for another system library may set these on the
 * command line. */
#ifndef TESSIK_HAVE_STRNDUP
#define TESSIK_HAVE_STRNDUP 1 /* every POSIX.1-2008 system */
#endif
#ifndef TESSIK_HAVE_REALLOCARRAY
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 26))
#define TESSIK_HAVE_REALLOCARRAY 1
#else
#define TESSIK_HAVE_REALLOCARRAY 0
#endif
#endif
#ifndef TESSIK_HAVE_SECURE_GETENV
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 17))
#define TESSIK_HAVE_SECURE_GETENV 1
#else
#define TESSIK_HAVE_SECURE_GETENV 0
#endif
#endif

#if defined(__cplusplus)
#define TESSIK_COMPAT_NOEXCEPT noexcept
#else
#define TESSIK_COMPAT_NOEXCEPT
#endif

/* The helpers without the tessik_ prefix carry names that other libraries
 * use too. Hidden visibility keeps each program's and module's copy to
 * itself, so that ours never replaces another library's function of the
 * same name for the rest of the process. */
#if defined(__GNUC__)
#define TESSIK_COMPAT_LOCAL __attribute__((visibility("hidden")))
#define TESSIK_COMPAT_SENTINEL __attribute__((sentinel))
#else
#define TESSIK_COMPAT_LOCAL
#define TESSIK_COMPAT_SENTINEL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* tessik_malloc, tessik_calloc, tessik_realloc: malloc, calloc and realloc,
 * except that a test may make them fail on purpose (tessik_alloc_fail_after).
 * Every allocation of the library whose failure path matters goes through
 * these, so that path can be reached by a test. The memory is ordinary
 * malloc memory: release it with free(). A failed tessik_realloc leaves the
 * old block alone, as realloc does. */
void *tessik_malloc(size_t size);
void *tessik_calloc(size_t count, size_t size);
void *tessik_realloc(void *ptr, size_t size);

/* tessik_alloc_fail_after: test hook. After `count` more successful
 * allocations through the functions above, the next one fails and every
 * later one succeeds again (count 0 fails the very next one). A negative
 * count switches the hook off. Not thread-safe: tests only. */
void tessik_alloc_fail_after(long count);

/* tessik_alloc_failures: how many allocations the hook has made fail since
 * the program started; lets a test see that the path it aimed at was hit. */
unsigned long tessik_alloc_failures(void);

/* ---- String, memory and character helpers ----
 * Every allocating helper allocates through the hook above (where the
 * library defines it itself), returns NULL when memory runs out and never
 * aborts for it. What it returns is freed with free(). */

/* tessik_ascii_toupper: 'a' to 'z' mapped to 'A' to 'Z'; any other value,
 * bytes above 0x7F included, unchanged. Ignores the locale. */
int tessik_ascii_toupper(int c);

/* tessik_ascii_tolower: 'A' to 'Z' mapped to 'a' to 'z'; any other value
 * unchanged. Ignores the locale. */
int tessik_ascii_tolower(int c);

/* tessik_hex_digit: the lower-case hexadecimal digit ('0' to '9', 'a' to
 * 'f') of the low four bits of `value`; the higher bits are ignored. The
 * one table of digits of the lines the library and the token write. */
char tessik_hex_digit(unsigned value);

/* memdup: a new block of exactly `length` bytes holding a copy of `data`;
 * NULL when `data` is NULL (whatever the length) or memory runs out. */
TESSIK_COMPAT_LOCAL void *memdup(const void *data, size_t length) TESSIK_COMPAT_NOEXCEPT;

#if !TESSIK_HAVE_STRNDUP
/* strndup: a new text holding at most `n` characters of `text`, then a
 * zero byte; NULL when memory runs out. This fallback allocates n + 1 bytes
 * and zero-fills behind a shorter text. WARNING: the system library's
 * strndup, used where it exists, allocates only up to the terminator: rely
 * on nothing past it. */
TESSIK_COMPAT_LOCAL char *strndup(const char *text, size_t n) TESSIK_COMPAT_NOEXCEPT;
#elif !defined(__cplusplus) && !defined(strndup)
/* C callers may build without the feature macros that declare it. */
char *strndup(const char *text, size_t n);
#endif

#if !TESSIK_HAVE_REALLOCARRAY
/* reallocarray: realloc(ptr, count * size), except that when count is not 0
 * and the product overflows, it sets errno to ENOMEM and returns NULL,
 * leaving the old block valid and owned by the caller. */
TESSIK_COMPAT_LOCAL void *reallocarray(void *ptr, size_t count, size_t size) TESSIK_COMPAT_NOEXCEPT;
#elif !defined(__cplusplus)
void *reallocarray(void *ptr, size_t count, size_t size);
#endif

/* strnstr: the first place where `pattern` begins within the first `limit`
 * characters of `text`, or NULL. The scan stops at the text's terminating
 * zero, and a match must end within the limit. An empty pattern gives
 * `text` itself, even with limit 0. */
TESSIK_COMPAT_LOCAL char *strnstr(const char *text, const char *pattern,
                                  size_t limit) TESSIK_COMPAT_NOEXCEPT;

/* strconcat: a new text holding `first` and every further text, in order,
 * then a zero byte; the list ends with a NULL argument (pass (char *)NULL).
 * A NULL `first` gives an empty text. NULL when memory runs out, or, after a
 * "shouldn't be reached" report, when the summed length overflows. */
TESSIK_COMPAT_LOCAL char *strconcat(const char *first,
                                    ...) TESSIK_COMPAT_NOEXCEPT TESSIK_COMPAT_SENTINEL;

/* ---- System helpers ---- */

#if !TESSIK_HAVE_SECURE_GETENV
/* secure_getenv: getenv(name), except NULL when the process runs with
 * elevated privileges (set-user-ID, set-group-ID, capabilities: the
 * auxiliary vector's AT_SECURE is non-zero). */
TESSIK_COMPAT_LOCAL char *secure_getenv(const char *name) TESSIK_COMPAT_NOEXCEPT;
#elif !defined(__cplusplus)
char *secure_getenv(const char *name);
#endif

/* getprogname: the program's short name: the base name of the running
 * executable when it was started by its full path, else the system
 * library's short invocation name. The text belongs to the library and
 * stays valid for the life of the process; do not free it. The first call
 * resolves /proc/self/exe and keeps the result (not thread-safe: two
 * threads racing on the first call may both resolve it). */
TESSIK_COMPAT_LOCAL const char *getprogname(void) TESSIK_COMPAT_NOEXCEPT;

/* fdwalk: calls `cb(data, fd)` for each open file descriptor of the process
 * (from /proc/self/fd, not counting the descriptor used to read it) and
 * returns the first non-zero result of the callback, or 0. Where
 * /proc/self/fd cannot be read, it calls the callback for every number from
 * 0 to one below the descriptor limit, open or not. */
TESSIK_COMPAT_LOCAL int fdwalk(int (*cb)(void *data, int fd), void *data) TESSIK_COMPAT_NOEXCEPT;

/* tessik_recursive_mutex_init: initialises `mutex` as a recursive POSIX
 * mutex; the caller destroys it with pthread_mutex_destroy. A failure of
 * the system stops the process with an assertion failure. */
void tessik_recursive_mutex_init(pthread_mutex_t *mutex);

/* tessik_dl_error: a new copy of the dynamic loader's last error text
 * (dlerror, which it consumes), or NULL when there is none or memory runs
 * out. The caller frees it with free(). */
char *tessik_dl_error(void);

/* tessik_dl_close: dlclose(handle); its result. */
int tessik_dl_close(void *handle);

/* A file mapped read-only by tessik_mmap_open; owned by its caller until
 * tessik_mmap_close. */
typedef struct _tessik_mmap {
    int fd;
    void *data;  /* not set for an empty file */
    size_t size; /* 0 for an empty file: nothing is mapped then */
} tessik_mmap;

/* tessik_mmap_open: opens `path` read-only and maps the whole file, handing
 * out its start and size through `data` and `size`. `sb`, when given, is
 * the file's status as the caller already knows it and is used instead of
 * asking the system again. An empty file is not mapped: `data` then points
 * to an empty constant text and `size` is 0. Returns the new record, to be
 * released with tessik_mmap_close; NULL on failure (errno as the failing
 * call left it, EISDIR for a directory), with no descriptor left open and
 * nothing allocated. */
tessik_mmap *tessik_mmap_open(const char *path, struct stat *sb, void **data, size_t *size);

/* tessik_mmap_close: unmaps the file (when anything was mapped), closes its
 * descriptor and frees `map`. */
void tessik_mmap_close(tessik_mmap *map);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_COMPAT_H */
