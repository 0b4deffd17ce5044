/* harness-sample: a test program built on the harness, run as a child by
 * harness_test. HARNESS_CASE picks the tests it registers; HARNESS_DIR, when
 * a case needs one, names a scratch directory. Written in C, so that the
 * harness's header is used as C programs use it. */
#include "test.h"

#include "compat.h"
#include "path.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* This program registers a small set of tests chosen by an environment variable and runs them, so
   that a parent process can examine the output and exit status. Most branches in main only
   register tests and fall through to the one run at the end, while a few do their own runs and
   return early. The test bodies end in a set way, by passing, failing, skipping or stopping the
   program, and pass made-up file names and line numbers so that the reports are predictable. Lines
   printed with a leading # show how far control got and in what order fixtures ran. */
static const char *scratch(void)
{
    /* The result is never null, so callers can join a name to it without a check. */
    const char *dir = getenv("HARNESS_DIR");
    return dir ? dir : "/nonexistent";
}

/* Passing null to printf's %s is undefined in C, and tests registered without an argument receive
   null, so the text is put in by hand. */
static const char *text_or_null(void *arg)
{
    return arg ? (const char *)arg : "(null)";
}

static void test_pass(void *arg)
{
    (void)arg;
}

/* Stops the program as a crash would, without the harness's knowledge. */
static void test_abort(void *arg)
{
    (void)arg;
    abort();
}

static void test_fail_one_line(void *arg)
{
    (void)arg;
    tessik_test_fail("src/dir/file.c", 11, "one_line", "assertion failed (%s %s %s): (%s %s %s)",
                     "\"a\"", "==", "b", "a", "==", "(null)");
    /* Shows up in the output if the failure call returns, which would mean that a failing test
       goes on running. */
    printf("# not reached\n");
}

static void test_fail_two_lines(void *arg)
{
    (void)arg;
    tessik_test_fail("file.c", 12, "two_lines", "first %d\nsecond %s", 1, "two");
}

static void test_fail_trailing_newline(void *arg)
{
    (void)arg;
    /* The path ends in a slash, so nothing is left after the last separator when a report shortens
       it to a file name. */
    tessik_test_fail("dir/", 13, "trailing", "ends with a newline\n");
}

static void test_fail_first_only(void *arg)
{
    (void)arg;
    /* Both calls would report if the first returned, so the output shows whether a test ends at
       its first failure. */
    tessik_test_fail("first.c", 14, "first_only", "the first failure");
    tessik_test_fail("first.c", 15, "first_only", "the second failure");
}

static void test_skip_one_line(void *arg)
{
    (void)arg;
    tessik_test_skip("skip.c", 21, "skip_one", "no %s here", "device");
    printf("# not reached\n");
}

static void test_skip_two_lines(void *arg)
{
    (void)arg;
    tessik_test_skip("a/skip.c", 22, "skip_two", "first reason\nsecond line");
}

static void test_skip_trailing_newline(void *arg)
{
    (void)arg;
    tessik_test_skip("skip.c", 23, "skip_newline", "only line\n");
}

static void test_todo_one_line(void *arg)
{
    (void)arg;
    tessik_test_todo("todo.c", 24, "todo_one", "not written yet");
    printf("# not reached\n");
}

static void test_todo_two_lines(void *arg)
{
    (void)arg;
    tessik_test_todo("todo.c", 25, "todo_two", "known bug\nsee the notes");
}

static void print_body(void *arg)
{
    printf("# body %s\n", text_or_null(arg));
}

static void print_setup(void *arg)
{
    printf("# setup %s\n", text_or_null(arg));
}

static void print_teardown(void *arg)
{
    printf("# teardown %s\n", text_or_null(arg));
}

/* Fixture functions that fail, skip or pass according to the test's
 * argument. */
static void steered_setup(void *arg)
{
    /* Printed before any failure, so the output records that setup began even when it doesn't
       finish. The comparisons below need a string, so each test under this fixture must be
       registered with one. */
    printf("# setup %s\n", text_or_null(arg));
    if (strcmp(arg, "setup-fails") == 0)
        tessik_test_fail("setup.c", 31, "steered_setup", "setup failed");
    if (strcmp(arg, "setup-skips") == 0)
        tessik_test_skip("setup.c", 32, "steered_setup", "no setup here");
}

static void steered_body(void *arg)
{
    printf("# body %s\n", text_or_null(arg));
    /* Just one argument makes the body fail, so for the others any failure or skip comes from
       setup or teardown. */
    if (strcmp(arg, "both-fail") == 0)
        tessik_test_fail("body.c", 33, "steered_body", "body failed");
}

static void steered_teardown(void *arg)
{
    printf("# teardown %s\n", text_or_null(arg));
    /* "both-fail" has already failed in the body when it gets here, which makes this a second
       failure for the same test. */
    if (strcmp(arg, "teardown-fails") == 0 || strcmp(arg, "both-fail") == 0)
        tessik_test_fail("teardown.c", 34, "steered_teardown", "teardown failed");
    if (strcmp(arg, "teardown-skips") == 0)
        tessik_test_skip("teardown.c", 35, "steered_teardown", "skipped late");
}

static void test_fail_simple(void *arg)
{
    (void)arg;
    tessik_test_fail("simple.c", 41, "simple", "failed");
}

static void test_precondition(void *arg)
{
    (void)arg;
    /* A broken precondition of the library: reported, and in strict mode
     * the program stops there. */
    char *path = tessik_path_build(NULL, NULL);
    free(path);
    printf("# not reached\n");
}

static void test_nested_run(void *arg)
{
    /* Shaped like a normal argument vector: a program name, then a null that the count of 1 leaves
       out. The cast is there because argv elements are not const. */
    char *names[] = {(char *)"nested", NULL};
    (void)arg;
    tessik_test_run(1, names);
}

static void test_register_while_running(void *arg)
{
    (void)arg;
    tessik_test(test_pass, "/late");
}

static void test_fail_out_of_memory(void *arg)
{
    (void)arg;
    /* Armed inside the body, after registration and the start of the run, so that the failure
       falls on the report that follows and not on the harness's earlier work. */
    tessik_alloc_fail_after(0);
    tessik_test_fail("oom.c", 51, "oom", "message %d", 1);
}

static void test_skip_out_of_memory(void *arg)
{
    (void)arg;
    tessik_alloc_fail_after(0);
    tessik_test_skip("oom.c", 52, "oom", "reason %d", 1);
}

static void test_write_open_fails(void *arg)
{
    (void)arg;
    tessik_test_file_write(scratch(), "missing/file", "x", 1);
}

static void test_write_close_fails(void *arg)
{
    (void)arg;
    /* On Linux each write to this device fails for lack of space. Three bytes fit in a stream
       buffer, so a buffered writer learns of the failure when it flushes at close, not at the
       write itself. */
    tessik_test_file_write(NULL, "/dev/full", "abc", 3);
}

static void test_delete_fails(void *arg)
{
    (void)arg;
    tessik_test_file_delete(scratch(), "missing");
}

static void test_directory_open_fails(void *arg)
{
    (void)arg;
    /* The list of path parts ends with a null. The joined path belongs to this function, which
       frees it below. */
    char *path = tessik_path_build(scratch(), "missing", NULL);
    tessik_test_directory_delete(path);
    free(path);
}

static void test_directory_create_fails(void *arg)
{
    (void)arg;
    free(tessik_test_directory("sample"));
}

/* Declared ahead because main registers these tests, while their bodies have to come after the
   line directive at the end, which renumbers everything below it. */
static void test_checks(void *arg);
static void test_check_num(void *arg);
static void test_check_str(void *arg);
static void test_check_str_null(void *arg);
static void test_strict_env(void *arg);
static void test_check_expr(void *arg);

/* Runs the harness three times in one process to show what a run leaves registered. It returns 0
   whatever the runs gave, so the parent must read the three results from the printed line, not
   from the exit status. */
static int run_rerun(int argc, char **argv)
{
    /* A complete argument vector with a filter that matches none of the registered names; the
       count of 2 passed with it leaves out the final null. */
    char *no_match[] = {argv[0], (char *)"/nothing", NULL};
    int first, second, third;

    tessik_test(test_pass, "/run1/a");
    tessik_test(test_fail_simple, "/run1/b");
    first = tessik_test_run(argc, argv);

    /* Nothing selected: the registered test stays, and what is registered
     * next is appended to it. */
    tessik_test(test_pass, "/run2/a");
    second = tessik_test_run(2, no_match);
    tessik_test(test_pass, "/run3/b");
    third = tessik_test_run(argc, argv);

    printf("# results %d %d %d\n", first, second, third);
    return 0;
}

static int run_outside(int argc, char **argv)
{
    int result;

    /* No run in progress: the reports go to standard error and return. */
    tessik_test_fail("outside/main.c", 7, "main", "before %s\nregistration", "any");
    tessik_test(test_pass, "/outside/a");
    tessik_test_fail("main.c", 8, "main", "after a test");
    tessik_fixture(NULL, NULL);
    tessik_test_fail("main.c", 9, "main", "after a fixture");
    /* Armed directly before the report, so that it falls on that report and not on the
       registrations above. */
    tessik_alloc_fail_after(0);
    tessik_test_fail("main.c", 10, "main", "unformatted %d", 10);
    result = tessik_test_run(argc, argv);
    tessik_test_fail("main.c", 11, "main", "after the run");
    /* Printed only if reports made outside a run return to their caller. */
    printf("# still here\n");
    return result;
}

int main(int argc, char **argv)
{
    const char *which = getenv("HARNESS_CASE");
    /* An unset variable becomes an empty string, because strcmp must not be given null. It matches
       no branch, so the run starts with no tests registered. */
    if (!which) which = "";

    if (strcmp(which, "pass") == 0) {
        tessik_test(test_pass, "/pass/one");
        /* Test names are printf formats, so this one becomes "/pass/two" and the next "/pass/3". */
        tessik_test(test_pass, "/pass/%s", "two");
        tessik_testx(test_pass, NULL, "/pass/%d", 3);
    } else if (strcmp(which, "fail") == 0) {
        /* Passing tests stand before and after the failing ones, so the output shows whether the
           run continues after a failure. */
        tessik_test(test_pass, "/fail/before");
        tessik_test(test_fail_one_line, "/fail/one-line");
        tessik_test(test_fail_two_lines, "/fail/two-lines");
        tessik_test(test_fail_trailing_newline, "/fail/trailing-newline");
        tessik_test(test_fail_first_only, "/fail/first-only");
        tessik_test(test_pass, "/fail/after");
    } else if (strcmp(which, "checks") == 0) {
        tessik_test(test_checks, "/check/passing");
        tessik_test(test_check_expr, "/check/expr");
        tessik_test(test_check_num, "/check/num");
        tessik_test(test_check_str, "/check/str");
        tessik_test(test_check_str_null, "/check/str-null");
    } else if (strcmp(which, "skip-todo") == 0) {
        tessik_test(test_skip_one_line, "/skip/one-line");
        tessik_test(test_skip_two_lines, "/skip/two-lines");
        tessik_test(test_skip_trailing_newline, "/skip/trailing-newline");
        tessik_test(test_todo_one_line, "/todo/one-line");
        tessik_test(test_todo_two_lines, "/todo/two-lines");
    } else if (strcmp(which, "fixtures") == 0) {
        /* A is registered before any fixture is set, B and C under both functions, D after they
           are taken away and E with a teardown alone. The run starts after all of these calls, so
           the harness must remember for each test the fixture in force when it was registered. C
           has no argument and prints "(null)". */
        tessik_testx(print_body, "A", "/fix/a");
        tessik_fixture(print_setup, print_teardown);
        tessik_testx(print_body, "B", "/fix/b");
        tessik_test(print_body, "/fix/c");
        tessik_fixture(NULL, NULL);
        tessik_testx(print_body, "D", "/fix/d");
        tessik_fixture(NULL, print_teardown);
        tessik_testx(print_body, "E", "/fix/e");
    } else if (strcmp(which, "setup-teardown") == 0) {
        /* One fixture serves all six tests, and the argument alone decides which stage fails or
           skips. "passes" matches no comparison and shows the plain order. */
        tessik_fixture(steered_setup, steered_teardown);
        tessik_testx(steered_body, "setup-fails", "/st/setup-fails");
        tessik_testx(steered_body, "setup-skips", "/st/setup-skips");
        tessik_testx(steered_body, "teardown-fails", "/st/teardown-fails");
        tessik_testx(steered_body, "both-fail", "/st/both-fail");
        tessik_testx(steered_body, "teardown-skips", "/st/teardown-skips");
        tessik_testx(steered_body, "passes", "/st/passes");
    } else if (strcmp(which, "names") == 0) {
        tessik_test(test_pass, "/a");
        tessik_fixture(print_setup, NULL);
        tessik_testx(test_pass, "b", "/b");
        tessik_fixture(NULL, NULL);
        tessik_test(test_pass, "/c");
    } else if (strcmp(which, "long-name") == 0) {
        char name[1101];
        /* Fills 1100 characters and leaves the last byte for the terminator. */
        memset(name, 'n', sizeof name - 1);
        name[sizeof name - 1] = '\0';
        /* The name goes in as an argument to "%s", so it is never read as a format. */
        tessik_test(test_pass, "%s", name);
    } else if (strcmp(which, "many-failures") == 0) {
        /* A process exit status keeps only its low 8 bits on POSIX systems, so a count of 256
           failures returned as it is would come out as 0, which means success. */
        for (int i = 0; i < 256; i++)
            tessik_test(test_fail_simple, "/many/%d", i);
    } else if (strcmp(which, "no-arguments") == 0) {
        tessik_test(test_pass, "/no-arguments");
        /* Runs with no argument vector at all, so not even a program name can be read from it. */
        return tessik_test_run(0, NULL);
    } else if (strcmp(which, "rerun") == 0) {
        return run_rerun(argc, argv);
    } else if (strcmp(which, "outside") == 0) {
        return run_outside(argc, argv);
    } else if (strcmp(which, "strict") == 0) {
        tessik_test(test_strict_env, "/strict/env");
        tessik_test(test_precondition, "/strict/precondition");
        /* Placed after the precondition test, so it runs only if the program survives that one. */
        tessik_test(test_pass, "/strict/after");
    } else if (strcmp(which, "abort-later") == 0) {
        tessik_test(test_pass, "/abort/first");
        /* The passing tests come first, so that there are results to report before the program is
           stopped. */
        tessik_test(test_pass, "/abort/second");
        tessik_test(test_abort, "/abort/stops");
    } else if (strcmp(which, "skip-outside") == 0) {
        tessik_test_skip("main.c", 1, "main", "no test");
    } else if (strcmp(which, "skip-registering") == 0) {
        tessik_test(test_pass, "/registered");
        /* Here a test is registered but none is running, unlike the case before it, where nothing
           is registered at all. */
        tessik_test_todo("main.c", 1, "main", "no run");
    } else if (strcmp(which, "nested-run") == 0) {
        tessik_test(test_nested_run, "/nested");
    } else if (strcmp(which, "register-running") == 0) {
        tessik_test(test_register_while_running, "/register");
        tessik_test(test_pass, "/after");
    } else if (strcmp(which, "null-func") == 0) {
        tessik_test(NULL, "/null");
    } else if (strcmp(which, "register-oom") == 0) {
        /* Armed before the registration instead of within a test, so the failure falls on
           registering. */
        tessik_alloc_fail_after(0);
        tessik_test(test_pass, "/oom");
    } else if (strcmp(which, "fail-oom") == 0) {
        tessik_test(test_fail_out_of_memory, "/oom");
    } else if (strcmp(which, "skip-oom") == 0) {
        tessik_test(test_skip_out_of_memory, "/oom");
    } else if (strcmp(which, "write-open-fails") == 0) {
        tessik_test(test_write_open_fails, "/files/write-open");
    } else if (strcmp(which, "write-close-fails") == 0) {
        tessik_test(test_write_close_fails, "/files/write-close");
    } else if (strcmp(which, "delete-fails") == 0) {
        tessik_test(test_delete_fails, "/files/delete");
    } else if (strcmp(which, "directory-open-fails") == 0) {
        tessik_test(test_directory_open_fails, "/files/directory-open");
    } else if (strcmp(which, "directory-create-fails") == 0) {
        tessik_test(test_directory_create_fails, "/files/directory-create");
    }
    return tessik_test_run(argc, argv);
}

/* The checks report their own source location: pin it, so that the
 * expected output can name it. Nothing but these tests follows. */
#line 900 "checks.c"
static void test_checks(void *arg)
{
    (void)arg;
    TESSIK_CHECK(1 + 1 == 2);
    /* In an unsigned comparison -1 would become a huge number and the check would fail, so this
       passes only if the sign is kept. */
    TESSIK_CHECK_NUM(-1, <, 1);
    TESSIK_CHECK_STR_EQ("abc", "abc");
    /* Two nulls count as equal, so the check must handle null before it compares any text. */
    TESSIK_CHECK_STR_EQ(NULL, NULL);
}

static void test_check_num(void *arg)
{
    /* A variable instead of a literal, so the expression's text, "seven", differs from its value,
       7, and a report can be seen to show each in its place. */
    long seven = 7;
    (void)arg;
    TESSIK_CHECK_NUM(seven, ==, -8);
}

static void test_check_str(void *arg)
{
    const char *received = "other";
    (void)arg;
    TESSIK_CHECK_STR_EQ("initialize-arg", received);
}

static void test_check_str_null(void *arg)
{
    const char *none = NULL;
    (void)arg;
    /* One side is null, which must count as a difference and fail the check instead of being read
       as a string. */
    TESSIK_CHECK_STR_EQ("abc", none);
}

static void test_strict_env(void *arg)
{
    (void)arg;
    /* getenv returns null when the variable is unset. The check accepts that as a value unequal to
       "1", so the test fails with a report and doesn't crash. */
    TESSIK_CHECK_STR_EQ(getenv("TESSIK_STRICT"), "1");
}

static void test_check_expr(void *arg)
{
    int three = 3;
    (void)arg;
    TESSIK_CHECK(three < 0);
}
