/* compat: see compat.h. */
#include "compat.h"

#include <cstdlib>

namespace {

/* Negative: the hook is off. Plain globals: the hook is for single-threaded
 * tests and must cost nothing when unused. */
constinit long fail_countdown = -1;
constinit unsigned long failures = 0;

bool should_fail() noexcept
{
    if (fail_countdown < 0)
        return false;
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
    return should_fail() ? nullptr : calloc(count, size);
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

} // extern "C"
