/* test: the harness's registry, runner and reporters; see test.h.
 *
 * A failed check, a skip or a todo leaves the test with longjmp into
 * run_one_test(). That frame and every harness frame a jump crosses hold
 * only trivially destructible locals, so the jump skips no destructor; the
 * one local changed between setjmp and longjmp is volatile. */
#include "test.h"

#include "compat.h"
#include "debug.h"
#include "test-internal.hpp"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace tessik_test_internal
{

char *format_textv(const char *format, va_list args) noexcept
{
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return nullptr;
    char *text = static_cast<char *>(tessik_malloc(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    return text;
}

char *format_text(const char *format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    char *text = format_textv(format, args);
    va_end(args);
    return text;
}

} // namespace tessik_test_internal

namespace
{

using tessik_test_internal::format_textv;

/* The kinds of registered item. */
enum { FIXTURE = 0, TEST = 1 };

/* One registered test or fixture, in registration order. */
struct harness_item {
    int type;
    union {
        struct {
            char name[1024];
            tessik_test_func func;
            void *func_arg;
            bool failed;
        } test;
        struct {
            tessik_test_func setup;
            tessik_test_func teardown;
        } fix;
    } x;
    harness_item *next;
};

/* The harness's one state record. `last` is the last registered item while
 * registering and the running test during a run (null between tests);
 * `number` is the running test's TAP number, 0 when no run is in progress
 * or before the first test of a run. */
struct harness_state {
    harness_item *items;
    harness_item *last;
    int number;
    jmp_buf return_point;
};

constinit harness_state gl = {};

/* A test is running only while a run is in progress and `last` is a test:
 * during registration `last` is a test too, but no jump target is set. */
bool test_running() noexcept
{
    return gl.number > 0 && gl.last != nullptr && gl.last->type == TEST;
}

/* Prints every line of `text` as a "# " comment line; a text ending with a
 * newline gives a last, empty comment line. */
void print_comment_lines(FILE *out, const char *text) noexcept
{
    while (text) {
        const char *newline = strchr(text, '\n');
        int length = newline ? static_cast<int>(newline - text) : static_cast<int>(strlen(text));
        fprintf(out, "# %.*s\n", length, text);
        text = newline ? newline + 1 : nullptr;
    }
}

void print_location(FILE *out, const char *file, int line, const char *function) noexcept
{
    const char *base = file ? file : "(null)";
    const char *slash = strrchr(base, '/');
    if (slash && slash[1] != '\0') base = slash + 1;
    fprintf(out, "# in %s() at %s:%d\n", function ? function : "(null)", base, line);
}

void print_diagnostics_to(FILE *out, const char *file, int line, const char *function,
                          const char *output) noexcept
{
    print_comment_lines(out, output);
    print_location(out, file, line, function);
}

/* print_diagnostics: the message's lines as comment lines, then the
 * location line naming the function and the base name of the file. */
void print_diagnostics(const char *file, int line, const char *function,
                       const char *output) noexcept
{
    print_diagnostics_to(stdout, file, line, function, output);
}

[[noreturn]] void vasprintf_failed() noexcept
{
    fflush(stdout);
    tessik_assert_fail("false && \"vasprintf() failed\"", __FILE__, __LINE__, __func__);
}

/* Skip and todo: the result line carries the first line of the reason; the
 * rest, if any, follows as comments with the location. */
[[noreturn]] void end_running_test(bool skip, const char *file, int line, const char *function,
                                   const char *format, va_list args) noexcept TESSIK_PRINTF(5, 0);

void end_running_test(bool skip, const char *file, int line, const char *function,
                      const char *format, va_list args) noexcept
{
    test_assert(gl.last != NULL);
    test_assert(gl.last->type == TEST);
    test_assert(gl.number > 0);

    printf(skip ? "ok %d %s" : "not ok %d %s", gl.number, gl.last->x.test.name);
    char *output = format_textv(format, args);
    if (!output) vasprintf_failed();
    char *rest = strchr(output, '\n');
    if (rest) *rest++ = '\0';
    printf(skip ? " # SKIP %s\n" : " # TODO %s\n", output);
    if (rest) print_diagnostics(file, line, function, rest);
    free(output);
    fflush(stdout);
    longjmp(gl.return_point, 1);
}

/* Appends a heap copy of `record` to the list. */
void test_push(const harness_item *record) noexcept
{
    /* Registering from inside a test would link the new item behind the
     * running one and cut the rest of the list off. */
    test_assert(gl.number == 0);
    harness_item *item = static_cast<harness_item *>(tessik_malloc(sizeof(harness_item)));
    test_assert(item != NULL);
    memcpy(item, record, sizeof(harness_item));
    item->next = nullptr;

    /* A run that selected nothing keeps the items but clears `last`. */
    if (gl.items && !gl.last) {
        gl.last = gl.items;
        while (gl.last->next)
            gl.last = gl.last->next;
    }
    if (!gl.items)
        gl.items = item;
    else
        gl.last->next = item;
    gl.last = item;
}

void push_test(tessik_test_func func, void *argument, const char *format, va_list args) noexcept
    TESSIK_PRINTF(3, 0);

void push_test(tessik_test_func func, void *argument, const char *format, va_list args) noexcept
{
    harness_item item;
    memset(&item, 0, sizeof item);
    item.type = TEST;
    item.x.test.func = func;
    item.x.test.func_arg = argument;
    /* The name field holds 1023 characters and the NUL: longer names are
     * cut there. */
    if (vsnprintf(item.x.test.name, sizeof item.x.test.name, format, args) < 0)
        item.x.test.name[0] = '\0';
    test_push(&item);
}

/* should_run_test: every test without names, else exact matches only. */
bool should_run_test(int n_names, char *const *names, const harness_item *item) noexcept
{
    if (n_names == 0) return true;
    for (int i = 0; i < n_names; i++) {
        if (strcmp(names[i], item->x.test.name) == 0) return true;
    }
    return false;
}

/* An exception cannot be let through the runner, and a jump out of a catch
 * handler would leave the exception behind: the failure is printed here,
 * directly, instead of through tessik_test_fail. */
void report_exception(const char *what) noexcept
{
    gl.last->x.test.failed = true;
    printf("not ok %d %s\n", gl.number, gl.last->x.test.name);
    fputs("# uncaught exception\n", stdout);
    if (what) print_comment_lines(stdout, what);
}

/* Calls a test or fixture function; false when it threw (already reported).
 * A failing check jumps straight through this frame, which holds nothing
 * that needs destroying. */
bool call_guarded(tessik_test_func func, void *argument) noexcept
{
    try {
        func(argument);
        return true;
    } catch (const std::exception &e) {
        report_exception(e.what());
    } catch (...) {
        report_exception(nullptr);
    }
    return false;
}

/* Runs one selected test with its fixture. The reporters jump back to the
 * setjmp points here; only `setup_done` changes after them, hence volatile. */
void run_one_test(harness_item *item, const harness_item *fixture) noexcept
{
    volatile bool setup_done = false;
    gl.last = item;
    gl.number++;

    if (setjmp(gl.return_point) == 0) {
        bool setup_ok = true;
        if (fixture && fixture->x.fix.setup)
            setup_ok = call_guarded(fixture->x.fix.setup, item->x.test.func_arg);
        if (setup_ok) {
            setup_done = true;
            test_assert(item->x.test.func);
            if (call_guarded(item->x.test.func, item->x.test.func_arg))
                printf("ok %d %s\n", gl.number, item->x.test.name);
        }
    }

    if (setup_done) {
        if (setjmp(gl.return_point) == 0) {
            if (fixture && fixture->x.fix.teardown)
                call_guarded(fixture->x.fix.teardown, item->x.test.func_arg);
        }
    }

    /* Each finished test reaches the reader at once, even if a later one
     * stops the program. */
    fflush(stdout);
    gl.last = nullptr;
}

} // namespace

extern "C" {

bool tessik_test_running(void)
{
    return test_running();
}

void tessik_test_fail(const char *file, int line, const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);

    if (!test_running()) {
        /* No test to fail and no runner to return to: say what went wrong
         * where a program that merely loaded the token will see it, without
         * touching its standard output, and let the caller go on. */
        va_list copy;
        va_copy(copy, args);
        char *output = format_textv(format, copy);
        va_end(copy);
        if (output) {
            print_diagnostics_to(stderr, file, line, function, output);
            free(output);
        } else {
            fputs("# ", stderr);
            vfprintf(stderr, format, args);
            fputc('\n', stderr);
            print_location(stderr, file, line, function);
        }
        va_end(args);
        return;
    }

    gl.last->x.test.failed = true;
    printf("not ok %d %s\n", gl.number, gl.last->x.test.name);
    char *output = format_textv(format, args);
    va_end(args);
    if (!output) vasprintf_failed();
    print_diagnostics(file, line, function, output);
    free(output);
    fflush(stdout);
    longjmp(gl.return_point, 1);
}

void tessik_test_skip(const char *file, int line, const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    end_running_test(true, file, line, function, format, args);
}

void tessik_test_todo(const char *file, int line, const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    end_running_test(false, file, line, function, format, args);
}

void tessik_test(tessik_test_func func, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    push_test(func, nullptr, format, args);
    va_end(args);
}

void tessik_testx(tessik_test_func func, void *argument, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    push_test(func, argument, format, args);
    va_end(args);
}

void tessik_fixture(tessik_test_func setup, tessik_test_func teardown)
{
    harness_item item;
    memset(&item, 0, sizeof item);
    item.type = FIXTURE;
    item.x.fix.setup = setup;
    item.x.fix.teardown = teardown;
    test_push(&item);
}

int tessik_test_run(int argc, char **argv)
{
    /* Inside the harness a broken precondition is a bug in the code under
     * test: stop at the report instead of going on with a failure value. */
    static char strict[] = "TESSIK_STRICT=1";
    putenv(strict);
    tessik_debug_init();

    /* The option set is empty: the command line holds test names only. A
     * fresh scan each time, since a program may run the harness again. */
    int first_name = argc;
    if (argv && argc > 1) {
        optind = 0;
        if (getopt(argc, argv, "") != -1) {
            fputs("specify only test names on the command line\n", stderr);
            return 2;
        }
        first_name = optind;
    }
    int n_names = argc > first_name ? argc - first_name : 0;
    char *const *names = n_names > 0 ? argv + first_name : nullptr;

    test_assert(gl.number == 0);
    gl.last = nullptr;

    int count = 0;
    for (const harness_item *item = gl.items; item; item = item->next) {
        if (item->type == TEST && should_run_test(n_names, names, item)) count++;
    }
    if (count == 0) {
        printf("1..0 # No tests\n");
        fflush(stdout);
        return 0;
    }

    printf("1..%d\n", count);
    gl.number = 0;

    const harness_item *fixture = nullptr;
    for (harness_item *item = gl.items; item; item = item->next) {
        if (item->type == FIXTURE) {
            fixture = item;
            continue;
        }
        test_assert(item->type == TEST);
        if (!should_run_test(n_names, names, item)) continue;
        run_one_test(item, fixture);
    }

    int failed = 0;
    harness_item *item = gl.items;
    while (item) {
        harness_item *next = item->next;
        if (item->type == TEST && item->x.test.failed) failed++;
        free(item);
        item = next;
    }
    gl.items = nullptr;
    gl.last = nullptr;
    gl.number = 0;
    fflush(stdout);

    /* The count becomes the exit status, which keeps only 8 bits: 256
     * failures must not read as success. */
    return failed > 255 ? 255 : failed;
}

} // extern "C"
