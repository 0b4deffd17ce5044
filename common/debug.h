/* debug: precondition reports, category-filtered debug lines and the
 * assertions that stop the process on a programming error.
 *
 * Every diagnostic goes to standard error. Three kinds exist:
 *  - precondition reports (tessik_debug_precond and the return_*_if_*
 *    macros below): a caller broke a function's contract, or a state that
 *    cannot happen when everything works was reached; the function reports
 *    and returns its failure value. Never filtered by category. In strict
 *    mode (TESSIK_STRICT, read by tessik_debug_init) the report is followed
 *    by abort().
 *  - debug lines (tessik_debug_message): only for enabled categories.
 *  - assertions (tessik_assert): programming errors that the library cannot
 *    report as a failure value; they always stop the process, whatever the
 *    build type (NDEBUG does not switch them off). */
#ifndef TESSIK_DEBUG_H
#define TESSIK_DEBUG_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TESSIK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define TESSIK_NORETURN __attribute__((noreturn))
#else
#define TESSIK_PRINTF(fmt, args)
#define TESSIK_NORETURN
#endif

/* Debug categories: bits of tessik_debug_current_flags. Bit 0x01 belongs to
 * no category. */
enum {
    TESSIK_DEBUG_LIB = 1 << 1,
    TESSIK_DEBUG_CONF = 1 << 2,
    TESSIK_DEBUG_URI = 1 << 3,
    TESSIK_DEBUG_PROXY = 1 << 4,
    TESSIK_DEBUG_TRUST = 1 << 5,
    TESSIK_DEBUG_TOOL = 1 << 6,
    TESSIK_DEBUG_RPC = 1 << 7,
};

/* tessik_debug_current_flags: the enabled debug categories. Every bit is set
 * until tessik_debug_init runs, so that debug lines show by default; the
 * module's own road never runs tessik_debug_init. */
extern int tessik_debug_current_flags;

/* The two report texts of the precondition convention. The first takes the
 * condition's text and the reporting function's name, the second the name. */
#define TESSIK_PRECOND_NOT_TRUE "tessik: '%s' not true at %s\n"
#define TESSIK_PRECOND_NOT_REACHED "tessik: shouldn't be reached at %s\n"

/* tessik_debug_precond: writes the formatted text to standard error exactly
 * as formatted (the format carries its own newline), then, in strict mode,
 * aborts the process. Under TESSIK_QUIET (see tessik_debug_quiet) nothing
 * is written unless strict mode is on: a report that stops the process
 * still says why. Returns nothing; allocates nothing. */
void tessik_debug_precond(const char *format, ...) TESSIK_PRINTF(1, 2);

/* tessik_debug_quiet: true when TESSIK_QUIET holds exactly the text "1"
 * (read once per process, or once per load of the module, through
 * secure_getenv, so never in a process with raised privileges). Any other
 * value, the empty text and "0" included, leaves the diagnostics on: a
 * misspelt setting shows itself by the very lines it meant to silence.
 * Quiet silences the lines the library writes on its own (precondition
 * reports, debug lines, the module's initialization notice); it changes no
 * result, does not stop strict mode from stopping the process, and leaves
 * assertion failures and the lines of refused TESSIK_* settings alone. */
bool tessik_debug_quiet(void);

/* tessik_debug_init: reads TESSIK_STRICT (through secure_getenv; any
 * non-empty value, even "0", switches strict mode on for good) and
 * TESSIK_DEBUG (unset: no category; "all": every category; "help": prints
 * the category names and enables none; otherwise category names separated
 * by any of ":;, \t", unknown names ignored) into the strict flag and
 * tessik_debug_current_flags. */
void tessik_debug_init(void);

/* tessik_debug_message: when `flag` shares a bit with the enabled
 * categories, writes "(tessik:<pid>) ", the formatted text and a newline to
 * standard error; otherwise, or under TESSIK_QUIET, does nothing. */
void tessik_debug_message(int flag, const char *format, ...) TESSIK_PRINTF(2, 3);

/* tessik_debug_message_err: as tessik_debug_message, but the line ends with
 * ": Unknown error <errnum>" before the newline. The error is given by its
 * number only, never by the system's description of it. Silenced by
 * TESSIK_QUIET as well. */
void tessik_debug_message_err(int flag, int errnum, const char *format, ...) TESSIK_PRINTF(3, 4);

/* tessik_assert_fail: writes "<program>: <file>:<line>: <function>:
 * Assertion `<condition>' failed." to standard error and aborts. Called by
 * tessik_assert; never returns. */
TESSIK_NORETURN void tessik_assert_fail(const char *condition, const char *file, int line,
                                        const char *function);

/* Precondition checks. Each reports in the exact texts above, naming the
 * enclosing function (__func__), and then returns from it.
 *
 *   return_val_if_fail(expr, val)   report "'expr' not true", return val
 *   return_if_fail(expr)            the same in a function returning void
 *   return_val_if_reached(val)      report "shouldn't be reached", return val
 *   return_if_reached()             the same in a function returning void
 *
 * The condition is reported as written in the source, after the
 * preprocessor's whitespace folding: a check for a non-null parameter is
 * written as the bare name (return_val_if_fail(session, ...) reports
 * 'session'), and a comparison with a null pointer is written with NULL,
 * not nullptr, because the text is part of the report.
 *
 * WARNING: the spelling of every check is part of the output, which
 * consumers' tests compare byte for byte. The same test is spelt
 * differently on purpose in different places: return_val_if_fail(info, ...)
 * in mock_C_GetInfo reports 'info', return_val_if_fail(info != NULL, ...)
 * in mock_C_GetTokenInfo reports 'info != NULL'. Never normalise a check's
 * spelling, its parentheses or its reported name, and keep each public
 * step's own checks when two bodies are merged (the *_as variants exist for
 * that).
 *
 * WARNING: the reported name is __func__. Code whose report must carry
 * another name than the function's own (a template instantiated for many
 * entry points, a helper reporting for its caller) uses the *_as variants,
 * which take the name to report first. */
#define return_val_if_fail_as(name, expr, val)                                                     \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, #expr, (name));                          \
            return (val);                                                                          \
        }                                                                                          \
    } while (0)

#define return_if_fail_as(name, expr)                                                              \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, #expr, (name));                          \
            return;                                                                                \
        }                                                                                          \
    } while (0)

#define return_val_if_reached_as(name, val)                                                        \
    do {                                                                                           \
        tessik_debug_precond(TESSIK_PRECOND_NOT_REACHED, (name));                                  \
        return (val);                                                                              \
    } while (0)

#define return_if_reached_as(name)                                                                 \
    do {                                                                                           \
        tessik_debug_precond(TESSIK_PRECOND_NOT_REACHED, (name));                                  \
        return;                                                                                    \
    } while (0)

/* Not written as return_*_if_fail_as(__func__, expr): an argument passed on
 * to another macro is macro-expanded first, and the report would then read
 * the expansion (NULL as __null, flag names as numbers), not the source. */
#define return_val_if_fail(expr, val)                                                              \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, #expr, __func__);                        \
            return (val);                                                                          \
        }                                                                                          \
    } while (0)
#define return_if_fail(expr)                                                                       \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, #expr, __func__);                        \
            return;                                                                                \
        }                                                                                          \
    } while (0)
#define return_val_if_reached(val) return_val_if_reached_as(__func__, val)
#define return_if_reached() return_if_reached_as(__func__)

/* tessik_assert: stops the process through tessik_assert_fail when `expr`
 * is false, naming the condition as written, the source file, the line and
 * the function. For programming errors only (a missing callback, a null key
 * for a pointer-keyed hash): it is never compiled out.
 * tessik_assert_not_reached: the same for code that must never run; it
 * names the condition `false && "this code should not be reached"`. */
#define tessik_assert(expr)                                                                        \
    ((expr) ? (void)0 : tessik_assert_fail(#expr, __FILE__, __LINE__, __func__))
#define tessik_assert_not_reached()                                                                \
    tessik_assert_fail("false && \"this code should not be reached\"", __FILE__, __LINE__, __func__)

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_DEBUG_H */
