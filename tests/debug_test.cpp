/* Precondition reports, debug flags and debug lines. */
#include "debug.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Debug lines start with this, while precondition reports do not. The pid is read at the time of
// the call, so it belongs to the process that builds the expected text.
std::string pid_prefix()
{
    return "(tessik:" + std::to_string(getpid()) + ") ";
}

/* Functions that check their preconditions the way the library does. */
int checked_positive(int value)
{
    // On failure the macro writes the condition's source text and the function's name, then
    // returns -1. Renaming value or this function breaks the expected strings of several tests
    // below.
    return_val_if_fail(value > 0, -1);
    return value;
}

void checked_pointer(const char *session, int *hit)
{
    return_if_fail(session);
    *hit = 1;
}

bool reaches_impossible_state()
{
    // The macro itself contains the return, so no statement has to follow it.
    return_val_if_reached(false);
}

void reaches_impossible_void(int *hit)
{
    // With *hit at 0 the macro returns before the store below, so a caller that still sees 0 knows
    // the function stopped here.
    if (*hit == 0) return_if_reached();
    *hit = 2;
}

int reports_for_other(int value)
{
    // The given name takes the place of the real function name in the report.
    return_val_if_fail_as("mock_X_Login__invalid_handle", value != 0, 7);
    return 0;
}

TEST(Precond, ReportsFailedConditionWithFunctionName)
{
    CaptureStderr();
    EXPECT_EQ(-1, checked_positive(0));
    EXPECT_EQ("tessik: 'value > 0' not true at checked_positive\n", GetCapturedStderr());

    CaptureStderr();
    EXPECT_EQ(3, checked_positive(3));
    EXPECT_EQ("", GetCapturedStderr());
}

TEST(Precond, BareParameterNameAndVoidReturn)
{
    int hit = 0;
    CaptureStderr();
    checked_pointer(nullptr, &hit);
    EXPECT_EQ("tessik: 'session' not true at checked_pointer\n", GetCapturedStderr());
    EXPECT_EQ(0, hit);
    checked_pointer("s", &hit);
    EXPECT_EQ(1, hit);
}

TEST(Precond, ShouldNotBeReached)
{
    CaptureStderr();
    EXPECT_FALSE(reaches_impossible_state());
    int hit = 0;
    reaches_impossible_void(&hit);
    EXPECT_EQ(0, hit);
    EXPECT_EQ("tessik: shouldn't be reached at reaches_impossible_state\n"
              "tessik: shouldn't be reached at reaches_impossible_void\n",
              GetCapturedStderr());
}

TEST(Precond, ExplicitReportedName)
{
    CaptureStderr();
    EXPECT_EQ(7, reports_for_other(0));
    EXPECT_EQ("tessik: 'value != 0' not true at mock_X_Login__invalid_handle\n",
              GetCapturedStderr());
}

TEST(Precond, WritesFormatExactlyAndDoesNotAbortByDefault)
{
    CaptureStderr();
    // The text is written as formatted, with no prefix or newline added. The empty second report
    // therefore leaves the captured output unchanged.
    tessik_debug_precond("no newline %d", 5);
    tessik_debug_precond("%s", "");
    EXPECT_EQ("no newline 5", GetCapturedStderr());
}

} // namespace

namespace
{

// Until tessik_debug_init runs, all categories are on, even 0x01, which none of the names accepted
// in TESSIK_DEBUG stands for. The DebugInit fixture puts the flags back after its tests, which
// keeps this state intact for tests that run later.
TEST(DebugMessage, PrintsEveryCategoryBeforeInit)
{
    CaptureStderr();
    tessik_debug_message(TESSIK_DEBUG_RPC, "value %d", 9);
    tessik_debug_message_err(0x01, 2, "open %s", "x");
    EXPECT_EQ(pid_prefix() + "value 9\n" + pid_prefix() + "open x: Unknown error 2\n",
              GetCapturedStderr());
}

} // namespace

namespace
{

/* Runs tessik_debug_init with the given environment, keeping the flags of
 * the rest of the test program. Strict mode cannot be switched off again,
 * so callers that set TESSIK_STRICT run in a death-test child. */
class DebugInit : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Saved before a test calls init, since init overwrites the flags of the whole process.
        saved_flags = tessik_debug_current_flags;
        unsetenv("TESSIK_STRICT");
        unsetenv("TESSIK_DEBUG");
    }
    void TearDown() override
    {
        tessik_debug_current_flags = saved_flags;
        unsetenv("TESSIK_DEBUG");
    }
    int saved_flags = 0;
};

TEST_F(DebugInit, ParsesCategoryNames)
{
    struct Case {
        const char *value; /* nullptr: unset */
        int flags;
    };
    // Names add up as bits: lib is 0x02 and tool is 0x40, giving 0x42. Comma, semicolon, colon,
    // space and tab all separate, and empty pieces are skipped. "all" counts only as the entire
    // value; in "all,lib" it is one more unknown name, which leaves 0x02.
    constexpr Case cases[] = {
        {"lib,tool", 0x42},
        {"lib;;tool", 0x42},
        {"lib \ttool", 0x42},
        {"tool:lib", 0x42},
        {"LIB", 0},
        {"libx", 0},
        {"li", 0},
        {"all", 0xfe},
        {"ALL", 0},
        {"all,lib", 0x02},
        {nullptr, 0},
        {"", 0},
        {",,;: \t", 0},
        {":rpc:", 0x80},
        {"lib,lib", 0x02},
        {"conf,unknown,uri", 0x0c},
        {"lib,conf,uri,proxy,trust,tool,rpc", 0xfe},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TESSIK_DEBUG", c.value, 1);
        else
            unsetenv("TESSIK_DEBUG");
        // Starts from stale bits to show that init replaces the flags and does not add to them.
        tessik_debug_current_flags = 0x1234;
        CaptureStderr();
        tessik_debug_init();
        EXPECT_EQ(c.flags, tessik_debug_current_flags);
        EXPECT_EQ("", GetCapturedStderr()) << "unknown names are skipped silently";
    }
}

TEST_F(DebugInit, HelpListsTheCategories)
{
    setenv("TESSIK_DEBUG", "help", 1);
    CaptureStderr();
    tessik_debug_init();
    EXPECT_EQ("Supported debug values: lib conf uri proxy trust tool rpc\n", GetCapturedStderr());
    // Asking for help prints the list and switches no category on.
    EXPECT_EQ(0, tessik_debug_current_flags);
}

TEST_F(DebugInit, MessagesFollowTheFlags)
{
    setenv("TESSIK_DEBUG", "lib", 1);
    tessik_debug_init();
    CaptureStderr();
    tessik_debug_message(TESSIK_DEBUG_TOOL, "hidden");
    tessik_debug_message(0x01, "hidden");
    tessik_debug_message_err(TESSIK_DEBUG_RPC, 5, "hidden");
    // One shared bit is enough: tool is off, but lib is on, so the line appears once.
    tessik_debug_message(TESSIK_DEBUG_TOOL | TESSIK_DEBUG_LIB, "shown %s", "once");
    tessik_debug_message_err(TESSIK_DEBUG_LIB, -3, "err");
    /* Reports are never filtered. */
    tessik_debug_precond(TESSIK_PRECOND_NOT_REACHED, "f");
    EXPECT_EQ(pid_prefix() + "shown once\n" + pid_prefix() + "err: Unknown error -3\n" +
                  "tessik: shouldn't be reached at f\n",
              GetCapturedStderr());

    // Running init with the variable unset turns all categories off, unlike the state before the
    // first init, so even a mask of all bits prints nothing.
    unsetenv("TESSIK_DEBUG");
    tessik_debug_init();
    CaptureStderr();
    tessik_debug_message(~0, "hidden");
    EXPECT_EQ("", GetCapturedStderr());
}

/* The child of a strict-mode death test: init, then one report. */
void strict_child(const char *strict, bool init_twice)
{
    if (strict)
        setenv("TESSIK_STRICT", strict, 1);
    else
        unsetenv("TESSIK_STRICT");
    tessik_debug_init();
    // The second init no longer finds the variable, yet it must not clear the strict mode set by
    // the first.
    if (init_twice) {
        unsetenv("TESSIK_STRICT");
        tessik_debug_init();
    }
    checked_positive(0);
    // This line reaches stderr only if the report came back, which is how the parent tells a plain
    // report from one that aborts.
    fputs("returned\n", stderr);
    _exit(0);
}

TEST(DebugStrictDeathTest, AnyNonEmptyValueAbortsAfterTheReport)
{
    // The threadsafe style runs the test program afresh for each child, so strict mode is set
    // there and does not leak into the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *report = "tessik: 'value > 0' not true at checked_positive\n";
    for (const char *value : {"0", "1", "no"}) {
        SCOPED_TRACE(value);
        // The anchors make the report the child's whole output. Values such as "0" and "no" also
        // switch strict mode on, because only emptiness is tested.
        EXPECT_EXIT(strict_child(value, false), testing::KilledBySignal(SIGABRT),
                    std::string("^") + report + "$");
    }
    /* Once on, strict mode stays on. */
    EXPECT_EXIT(strict_child("1", true), testing::KilledBySignal(SIGABRT), report);

    // The cast gives both list elements the type const char pointer; with a bare nullptr the
    // list's type could not be deduced.
    for (const char *value : {"", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        EXPECT_EXIT(strict_child(value, false), testing::ExitedWithCode(0),
                    std::string("^") + report + "returned\n$");
    }
}

/* The child of a TESSIK_QUIET death test: every kind of line, then, in
 * strict mode, one report more. Quiet is read once, so only a fresh process
 * shows it. */
void quiet_child(bool strict)
{
    // Has to come before the first call into the library, because the setting is read once and
    // then kept.
    setenv("TESSIK_QUIET", "1", 1);
    if (strict) setenv("TESSIK_STRICT", "1", 1);
    fputs("start\n", stderr);
    // Quiet must leave the return values alone. Exit code 3 marks a wrong result, which neither
    // parent check accepts.
    if (checked_positive(0) != -1 || reaches_impossible_state()) _exit(3);
    tessik_debug_message(~0, "hidden");
    tessik_debug_message_err(~0, 2, "hidden");
    // Strict mode takes effect here and not when the variable is set, so the reports above stay
    // silent and do not stop the child.
    if (strict) tessik_debug_init();
    fputs(tessik_debug_quiet() ? "quiet\n" : "loud\n", stderr);
    // Without strict mode this is silent and the child exits with 0. In strict mode the report is
    // written despite quiet, and the process aborts.
    checked_positive(0);
    _exit(0);
}

/* Quiet silences reports and debug lines and changes no result; a report
 * that stops the process in strict mode is still written. */
TEST(DebugQuietDeathTest, SilencesReportsButNotTheStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quiet_child(false), testing::ExitedWithCode(0), "^start\nquiet\n$");
    EXPECT_EXIT(quiet_child(true), testing::KilledBySignal(SIGABRT),
                "^start\nquiet\ntessik: 'value > 0' not true at checked_positive\n$");
}

void fails_an_assertion(int a)
{
    tessik_assert(a == 2);
}

void reaches_the_unreachable()
{
    tessik_assert_not_reached();
}

TEST(AssertDeathTest, NamesConditionFileLineAndFunction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A condition that holds must have no effect; this runs in the test process itself, so an
    // abort would end the whole run.
    fails_an_assertion(2);
    // The pattern fixes the program name debug_test, the file and the function but accepts any
    // line number, so code may move within the file.
    EXPECT_DEATH(fails_an_assertion(1),
                 "^debug_test: .*tests/debug_test\\.cpp:[0-9]+: fails_an_assertion: "
                 "Assertion `a == 2' failed\\.\n$");
    EXPECT_DEATH(reaches_the_unreachable(),
                 "reaches_the_unreachable: Assertion `false && \"this code should not be "
                 "reached\"' failed\\.");
}

/* A harness program's TAP lines sit in the stdio buffer of a pipe or file
 * until flushed; a report that stops the process must not throw them away. */
void strict_precondition_fails()
{
    // Stops the process only when strict mode is already on, which the child below arranges first.
    checked_positive(0);
}
void assertion_fails()
{
    fails_an_assertion(1);
}

// Forks by hand because gtest's death tests match stderr, while this one has to collect what the
// child wrote to stdout.
TEST(AbortFlushesStdout, BufferedLinesSurviveTheStop)
{
    struct Case {
        const char *name;
        void (*stop)();
    };
    const Case cases[] = {{"strict precondition", strict_precondition_fails},
                          {"assertion", assertion_fails}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        // Without this flush the child would inherit the parent's unwritten output and could send
        // it down the pipe ahead of its own line.
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], STDOUT_FILENO);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            // Full buffering keeps the short line in memory, so it reaches the pipe only if the
            // stopping code flushes stdout.
            setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            setenv("TESSIK_STRICT", "1", 1);
            tessik_debug_init();
            fputs("ok 1 /before/the/stop\n", stdout);
            c.stop();
            // Reached only if the stop returned. _exit does not flush stdio, so the line would be
            // missing and the status would show no signal.
            _exit(0);
        }
        // The parent must drop its copy of the write end, or read would wait forever for an end of
        // file.
        close(fds[1]);
        std::string out;
        char chunk[256];
        ssize_t n;
        // Reads to the end of file before waiting for the child, so a child blocked on a full pipe
        // could not hang the test.
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
            out.append(chunk, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
        EXPECT_EQ("ok 1 /before/the/stop\n", out);
    }
}

} // namespace
