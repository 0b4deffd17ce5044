/* test: a TAP test harness for test programs, and the scratch files and
 * child processes those programs need.
 *
 * Usage. A test program registers its tests and fixtures in main() and
 * hands its command line to the runner, whose result is the exit status:
 *
 *     static void setup(void *arg) { ... }
 *     static void teardown(void *arg) { ... }
 *     static void test_sum(void *arg)
 *     {
 *         TESSIK_CHECK_NUM(1 + 1, ==, 2);
 *     }
 *
 *     int main(int argc, char *argv[])
 *     {
 *         tessik_fixture(setup, teardown);
 *         tessik_test(test_sum, "/sum/%s", "small");
 *         return tessik_test_run(argc, argv);
 *     }
 *
 * The runner prints the plan ("1..N") and one result line per test on
 * standard output ("ok N name", "not ok N name", with " # SKIP reason" or
 * " # TODO reason"), diagnostics as "# " comment lines, so that any TAP
 * consumer (prove, for one) can read it. Names on the command line run only
 * the tests of exactly those names; options are refused.
 *
 * A fixture applies to every test registered after it, up to the next
 * fixture: its setup runs before each of those tests and its teardown after
 * each test whose setup completed. A failure in the setup ends the test
 * before its body and skips the teardown; a failure in the teardown prints a
 * second result line for the same test and counts it as failed.
 *
 * The runner switches strict mode on (TESSIK_STRICT=1, then
 * tessik_debug_init), so a precondition report of the library during a run
 * stops the program instead of being just a line on standard error.
 *
 * Single-threaded: tests, fixtures and checks run on the runner's thread.
 *
 * WARNING: a failed check, a skip or a todo leaves the test with longjmp
 * back into the runner. Nothing between the check and the runner is
 * unwound. In a C++ test body, no object with a destructor (std::string,
 * std::vector, std::unique_ptr, a lock guard...) may be alive at a check
 * that can fail: its destructor would never run, and the behaviour is
 * undefined. Keep such objects in a scope that ends before the check, or
 * hold the resources in the test argument and release them in the
 * fixture's teardown, which runs after a failed body as well. An exception
 * that leaves a test function is caught by the runner and fails the test.
 *
 * The file fixtures (tessik_test_directory and the functions after it) do
 * not report environment failures to their caller: they print a "# " line
 * naming the path on standard output and stop the program with an
 * assertion failure. A function that returns has succeeded. */
#ifndef TESSIK_TEST_H
#define TESSIK_TEST_H

#include <stdbool.h>
#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TESSIK_TEST_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define TESSIK_TEST_NORETURN __attribute__((noreturn))
#else
#define TESSIK_TEST_PRINTF(fmt, args)
#define TESSIK_TEST_NORETURN
#endif

/* tessik_test_func: a test body, a fixture's setup or its teardown. It gets
 * the argument the test was registered with (null for tessik_test). */
typedef void (*tessik_test_func)(void *argument);

/* tessik_test_running: true while the runner is running a test, so that
 * tessik_test_fail would fail it; false before and after a run, between
 * tests, and in a program that merely loaded the module (the module's own
 * harness never runs a test). */
bool tessik_test_running(void);

/* tessik_test_fail: fails the running test. Prints "not ok N name", then
 * every line of the formatted message as a "# " comment line, then
 * "# in FUNCTION() at FILE:LINE" with the base name of `file`, and jumps
 * back into the runner: while a test runs it does not return.
 *
 * WARNING: when no test is running (no run in progress, or between tests;
 * see tessik_test_running) there is no test to fail and
 * nowhere to jump. It then writes the same comment lines to standard error,
 * leaves standard output alone, and returns to its caller, which goes on.
 *
 * Stops the process with an assertion failure if the message cannot be
 * formatted while a test runs. */
void tessik_test_fail(const char *file, int line, const char *function, const char *format, ...)
    TESSIK_TEST_PRINTF(4, 5);

/* tessik_test_skip: ends the running test as skipped: "ok N name # SKIP "
 * and the first line of the formatted reason. Further lines of the reason
 * are printed as comment lines followed by the location line; a one-line
 * reason prints neither. A skip does not count as a failure. Never returns;
 * calling it when no test is running stops the process with an assertion
 * failure. */
TESSIK_TEST_NORETURN void tessik_test_skip(const char *file, int line, const char *function,
                                           const char *format, ...) TESSIK_TEST_PRINTF(4, 5);

/* tessik_test_todo: ends the running test as a known failure: "not ok N
 * name # TODO " and the reason, laid out as for tessik_test_skip. Not
 * counted as a failure. Never returns; stops the process with an assertion
 * failure when no test is running. */
TESSIK_TEST_NORETURN void tessik_test_todo(const char *file, int line, const char *function,
                                           const char *format, ...) TESSIK_TEST_PRINTF(4, 5);

/* tessik_test: registers `func` as a test named by the formatted text (cut
 * to 1023 characters); the test gets a null argument. Registering while a
 * test runs, or running out of memory, stops the process with an assertion
 * failure. */
void tessik_test(tessik_test_func func, const char *format, ...) TESSIK_TEST_PRINTF(2, 3);

/* tessik_testx: as tessik_test, but `func` and the current fixture's
 * functions get `argument`, which stays the caller's. */
void tessik_testx(tessik_test_func func, void *argument, const char *format, ...)
    TESSIK_TEST_PRINTF(3, 4);

/* tessik_fixture: registers a fixture for the tests registered after it,
 * until the next fixture. Either function may be null; with both null the
 * fixture ends the effect of the one before it. */
void tessik_fixture(tessik_test_func setup, tessik_test_func teardown);

/* tessik_test_run: runs the registered tests, or only those whose names
 * `argv` lists (exact, case-sensitive), in registration order, printing TAP
 * on standard output. Returns the number of failed tests (at most 255, so
 * that it is a usable exit status: 0 means every test passed); 2 without
 * running anything when the command line holds an option (the message goes
 * to standard error); 0 after "1..0 # No tests" when nothing is selected, in
 * which case the registered tests are kept. After a run the registry is
 * empty and a new registration and run number from 1 again. Calling it from
 * inside a test stops the process with an assertion failure. */
int tessik_test_run(int argc, char **argv);

/* tessik_test_directory: creates a new empty directory named `prefix`, a
 * dot and six random characters, under $TMPDIR (or /tmp when TMPDIR is
 * unset, empty or not to be trusted in a privileged process). Returns its
 * path; the caller frees it with free(). Stops the program on failure. */
char *tessik_test_directory(const char *prefix);

/* tessik_test_file_write: writes `length` bytes of `contents` (which may be
 * null when `length` is 0) to the file `name` in `directory`, or to the
 * path `name` when `directory` is null, creating or truncating it. Stops
 * the program on failure. */
void tessik_test_file_write(const char *directory, const char *name, const void *contents,
                            size_t length);

/* tessik_test_file_delete: removes the file `name` in `directory` (or the
 * path `name` when `directory` is null). Stops the program on failure. */
void tessik_test_file_delete(const char *directory, const char *name);

/* tessik_test_directory_delete: removes `directory` and everything under
 * it. Symbolic links are removed, never followed: what they point to stays.
 * A `directory` that is itself a symbolic link is not opened either: like a
 * directory that cannot be opened, it stops the program, and nothing is
 * removed. Stops the program on failure. */
void tessik_test_directory_delete(const char *directory);

/* tessik_test_copy_setgid: copies the file `path` into `directory` as
 * "test-setgid.XXXXXX" owned by the real user and by a supplementary group
 * other than the real group, with mode 02750. Returns the copy's path (free
 * it with free()), or null, with the reason on standard error, when the
 * test cannot be done here: the directory's file system has no set-id
 * support or cannot be examined, or the process has no suitable group. The
 * caller then skips its test. Other failures stop the program. */
char *tessik_test_copy_setgid(const char *path, const char *directory);

/* tessik_test_run_child: runs the program argv[0] (no path search) with
 * the null-ended argument vector `argv` in a child process and waits for
 * it. With `quiet`, the child's standard output is closed, so what it
 * prints there is lost. Returns the child's exit status (0 to 255); a child
 * killed by a signal, or a failed fork or wait, stops the program. */
int tessik_test_run_child(const char *const *argv, bool quiet);

/* Checks for test bodies and fixtures. Each reports the caller's file, line
 * and function; the message names the check as written and then the values.
 *
 *   TESSIK_CHECK(expr)          "assertion failed (expr)"
 *   TESSIK_CHECK_NUM(a, op, b)  compares as long long:
 *                               "assertion failed (a op b): (1 op 2)"
 *   TESSIK_CHECK_STR_EQ(a, b)   NUL-terminated texts, null allowed:
 *                               "assertion failed (a == b): (x == y)"
 *   TESSIK_FAIL(format, ...)    fails with the formatted message
 *   TESSIK_SKIP(format, ...)    skips with the formatted reason
 *   TESSIK_TODO(format, ...)    marks a known failure
 *
 * The checks evaluate their operands once. */
#define TESSIK_FAIL(...) tessik_test_fail(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define TESSIK_SKIP(...) tessik_test_skip(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define TESSIK_TODO(...) tessik_test_todo(__FILE__, __LINE__, __func__, __VA_ARGS__)

#define TESSIK_CHECK(expr)                                                                         \
    do {                                                                                           \
        if (!(expr))                                                                               \
            tessik_test_fail(__FILE__, __LINE__, __func__, "assertion failed (%s)", #expr);        \
    } while (0)

#define TESSIK_CHECK_NUM(a, op, b)                                                                 \
    do {                                                                                           \
        long long tessik_check_a_ = (long long)(a);                                                \
        long long tessik_check_b_ = (long long)(b);                                                \
        if (!(tessik_check_a_ op tessik_check_b_))                                                 \
            tessik_test_fail(__FILE__, __LINE__, __func__,                                         \
                             "assertion failed (%s %s %s): (%lld %s %lld)", #a, #op, #b,           \
                             tessik_check_a_, #op, tessik_check_b_);                               \
    } while (0)

#define TESSIK_CHECK_STR_EQ(a, b)                                                                  \
    do {                                                                                           \
        const char *tessik_check_a_ = (a);                                                         \
        const char *tessik_check_b_ = (b);                                                         \
        if (!(tessik_check_a_ && tessik_check_b_ ? strcmp(tessik_check_a_, tessik_check_b_) == 0   \
                                                 : tessik_check_a_ == tessik_check_b_))            \
            tessik_test_fail(__FILE__, __LINE__, __func__,                                         \
                             "assertion failed (%s %s %s): (%s %s %s)", #a, "==", #b,              \
                             tessik_check_a_ ? tessik_check_a_ : "(null)",                         \
                             "==", tessik_check_b_ ? tessik_check_b_ : "(null)");                  \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_TEST_H */
