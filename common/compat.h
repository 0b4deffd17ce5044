/* compat: string, memory and character helpers, system helpers, and the
 * allocation hook every unit of the library allocates through. */
#ifndef TESSIK_COMPAT_H
#define TESSIK_COMPAT_H

#include <stdbool.h>
#include <stddef.h>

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

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_COMPAT_H */
