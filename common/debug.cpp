/* debug: see debug.h. Nothing here allocates: every report is written
 * straight to standard error or formatted in a fixed buffer, so that a
 * report about a failed allocation can itself still be made. */
#include "debug.h"

#include "compat.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" {
constinit int tessik_debug_current_flags = ~0;
}

namespace
{

/* Switched on only by tessik_debug_init and never off again: the test
 * runner wants every later precondition failure to stop the test program. */
constinit bool debug_strict = false;

struct DebugKey {
    const char *name;
    int value;
};

/* In the order "help" lists them; the empty entry ends the table. */
constexpr DebugKey DEBUG_KEYS[] = {
    {"lib", TESSIK_DEBUG_LIB},     {"conf", TESSIK_DEBUG_CONF},
    {"uri", TESSIK_DEBUG_URI},     {"proxy", TESSIK_DEBUG_PROXY},
    {"trust", TESSIK_DEBUG_TRUST}, {"tool", TESSIK_DEBUG_TOOL},
    {"rpc", TESSIK_DEBUG_RPC},     {nullptr, 0},
};

constexpr size_t ERROR_TEXT_SIZE = 512;

/* The error is shown by number only, so that reports read the same on every
 * system and in every locale. */
void unknown_error_text(char (&buf)[ERROR_TEXT_SIZE], int errnum) noexcept
{
    snprintf(buf, sizeof buf, "Unknown error %d", errnum);
}

/* Parses TESSIK_DEBUG's value into category bits. */
int parse_debug_flags(const char *env) noexcept
{
    int result = 0;
    if (!env) return 0;
    if (strcmp(env, "all") == 0) {
        for (const DebugKey *key = DEBUG_KEYS; key->name; ++key)
            result |= key->value;
        return result;
    }
    if (strcmp(env, "help") == 0) {
        fputs("Supported debug values:", stderr);
        for (const DebugKey *key = DEBUG_KEYS; key->name; ++key)
            fprintf(stderr, " %s", key->name);
        fputc('\n', stderr);
        return 0;
    }
    const char *p = env;
    while (*p) {
        size_t len = strcspn(p, ":;, \t");
        for (const DebugKey *key = DEBUG_KEYS; key->name; ++key) {
            if (strlen(key->name) == len && strncmp(key->name, p, len) == 0) result |= key->value;
        }
        p += len;
        if (*p) ++p;
    }
    return result;
}

/* Stops the process after a report. A test program's TAP lines may still sit
 * in the stdio buffer of standard output (a pipe or file is fully buffered);
 * abort() would throw them away, and with them the results the report
 * explains. */
[[noreturn]] void stop_process() noexcept
{
    fflush(stdout);
    abort();
}

bool read_quiet() noexcept
{
    const char *env = secure_getenv("TESSIK_QUIET");
    return env != nullptr && strcmp(env, "1") == 0;
}

} // namespace

extern "C" {

bool tessik_debug_quiet(void)
{
    /* Read once: a consumer that changes its environment later, from any
     * thread, does not race the reports. */
    static const bool quiet = read_quiet();
    return quiet;
}

void tessik_debug_precond(const char *format, ...)
{
    if (!debug_strict && tessik_debug_quiet()) return;
    va_list va;
    va_start(va, format);
    vfprintf(stderr, format, va);
    va_end(va);
    if (debug_strict) stop_process();
}

void tessik_debug_init(void)
{
    const char *env = secure_getenv("TESSIK_STRICT");
    if (env && env[0] != '\0') debug_strict = true;
    tessik_debug_current_flags = parse_debug_flags(getenv("TESSIK_DEBUG"));
}

void tessik_debug_message(int flag, const char *format, ...)
{
    if ((flag & tessik_debug_current_flags) == 0 || tessik_debug_quiet()) return;
    fprintf(stderr, "(tessik:%d) ", static_cast<int>(getpid()));
    va_list va;
    va_start(va, format);
    vfprintf(stderr, format, va);
    va_end(va);
    fputc('\n', stderr);
}

void tessik_debug_message_err(int flag, int errnum, const char *format, ...)
{
    if ((flag & tessik_debug_current_flags) == 0 || tessik_debug_quiet()) return;
    char strerr[ERROR_TEXT_SIZE];
    unknown_error_text(strerr, errnum);
    fprintf(stderr, "(tessik:%d) ", static_cast<int>(getpid()));
    va_list va;
    va_start(va, format);
    vfprintf(stderr, format, va);
    va_end(va);
    fprintf(stderr, ": %s\n", strerr);
}

void tessik_assert_fail(const char *condition, const char *file, int line, const char *function)
{
    fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name, file,
            line, function, condition);
    stop_process();
}

} // extern "C"
