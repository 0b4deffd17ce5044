/* Precondition reports, debug flags and debug lines. */
#include "debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string pid_prefix()
{
    return "(tessik:" + std::to_string(getpid()) + ") ";
}

/* Functions that check their preconditions the way the library does. */
int checked_positive(int value)
{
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
    return_val_if_reached(false);
}

void reaches_impossible_void(int *hit)
{
    if (*hit == 0)
        return_if_reached();
    *hit = 2;
}

int reports_for_other(int value)
{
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
    tessik_debug_precond("no newline %d", 5);
    tessik_debug_precond("%s", "");
    EXPECT_EQ("no newline 5", GetCapturedStderr());
}

} // namespace

namespace {

TEST(DebugMessage, PrintsEveryCategoryBeforeInit)
{
    CaptureStderr();
    tessik_debug_message(TESSIK_DEBUG_RPC, "value %d", 9);
    tessik_debug_message_err(0x01, 2, "open %s", "x");
    EXPECT_EQ(pid_prefix() + "value 9\n" + pid_prefix() + "open x: Unknown error 2\n",
              GetCapturedStderr());
}

} // namespace
