/* The fault rules of TESSIK_FAIL and mock_module_set_fail_rules on the
 * directly linked token: the grammar and its refusals, what a rule answers
 * and what it leaves alone, the counts, and the list's slots while rules
 * are active and after. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock_fixture.h"

using namespace mock_test;

namespace
{

/* Starts and leaves the token torn down, with no rule, no trace and neither
 * variable set. */
class ControlsTest : public ::testing::Test
{
  protected:
    // The variables are removed first, so that an initialization in the test does not pick up
    // values from the environment the test program was started in.
    void SetUp() override
    {
        unsetenv("TESSIK_FAIL");
        unsetenv("TESSIK_TRACE");
        mock_module_init();
        mock_module_reset();
    }
    // Works whether the test ended initialized or not, and whatever rules or trace it left. The
    // variables have to be unset before the initialization below, which reads them again.
    void TearDown() override
    {
        unsetenv("TESSIK_FAIL");
        unsetenv("TESSIK_TRACE");
        ::testing::internal::CaptureStderr();
        // Null hands the rules back to the variable, which is unset by now, so none is left.
        mock_module_set_fail_rules(nullptr);
        /* An initialization with nothing set takes a trace down too. */
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        // Called directly rather than through the list. The result is not checked, because a test
        // may leave the token initialized.
        mock_C_Initialize(&args);
        mock_module_reset();
        ::testing::internal::GetCapturedStderr();
    }

    // Goes through the list, so that fault rules and the trace see the call. The argument block
    // lives just for the duration of the call.
    static CK_RV initialize()
    {
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        return list()->C_Initialize(&args);
    }

    // Opens a read-only session on slot one and returns the code unchecked, since the tests expect
    // refusals as well as successes.
    static CK_RV open(CK_SESSION_HANDLE *session)
    {
        return list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                     session);
    }

    // The tests' probe for rules: it answers CKR_OK before C_Initialize and after C_Finalize too,
    // so an error from it comes from a rule and not from the module's state.
    static CK_RV get_info()
    {
        CK_INFO info;
        return list()->C_GetInfo(&info);
    }
};

/* The malformed texts, each with what the line says after the rule. Only
 * the first refused rule is named. */
struct Malformed {
    // The whole text, as handed to the function or put into the variable.
    const char *text;
    // The rule quoted in the line. It differs from the text where a good rule comes first:
    // "C_Login=CKR_PIN_LOCKED C_Sgin=6" is refused for "C_Sgin=6".
    const char *rule;
    const char *why;
};
constexpr Malformed MALFORMED[] = {
    {"C_Login", "C_Login", "missing \"=\""},
    {"C_Login@3", "C_Login@3", "missing \"=\""},
    {"C_Foo=CKR_OK", "C_Foo=CKR_OK", "unknown function \"C_Foo\""},
    {"c_login=CKR_OK", "c_login=CKR_OK",
     "unknown function \"c_login\" (did you mean \"C_Login\"?)"},
    {"=CKR_OK", "=CKR_OK", "unknown function \"\""},
    {"C_Login=CKR_PIN_LOCKED C_Sgin=6", "C_Sgin=6",
     "unknown function \"C_Sgin\" (did you mean \"C_Sign\"?)"},
    {"C_Login=CKR_FOO", "C_Login=CKR_FOO", "unknown code \"CKR_FOO\""},
    {"C_Login=ckr_ok", "C_Login=ckr_ok", "unknown code \"ckr_ok\" (did you mean \"CKR_OK\"?)"},
    {"C_Login=ckr_pin_locked", "C_Login=ckr_pin_locked",
     "unknown code \"ckr_pin_locked\" (did you mean \"CKR_PIN_LOCKED\"?)"},
    {"C_Login=CKR_PIN_LOKCED", "C_Login=CKR_PIN_LOKCED",
     "unknown code \"CKR_PIN_LOKCED\" (did you mean \"CKR_PIN_LOCKED\"?)"},
    {"C_Login=-1", "C_Login=-1", "unknown code \"-1\""},
    {"C_Login=", "C_Login=", "missing code after \"=\""},
    {"C_Login@0=CKR_OK", "C_Login@0=CKR_OK", "count 0: calls are counted from 1"},
    {"C_Login@00+=CKR_OK", "C_Login@00+=CKR_OK", "count 0: calls are counted from 1"},
    {"C_Login@=CKR_OK", "C_Login@=CKR_OK", "missing count after \"@\""},
    {"C_Login@x=CKR_OK", "C_Login@x=CKR_OK", "count \"x\" is not a number"},
    {"C_Login@+=CKR_OK", "C_Login@+=CKR_OK", "count \"+\" is not a number"},
    {"C_Login@3x=CKR_OK", "C_Login@3x=CKR_OK", "trailing garbage \"x\" after count 3"},
    {"C_Login@3++=CKR_OK", "C_Login@3++=CKR_OK", "trailing garbage \"+\" after count 3+"},
    {"C_Login@2@3=CKR_OK", "C_Login@2@3=CKR_OK", "trailing garbage \"@3\" after count 2"},
    {"C_Login@99999999999999999999=CKR_OK", "C_Login@99999999999999999999=CKR_OK",
     "count \"99999999999999999999\" is too large"},
    {"C_Login=CKR_OKAY", "C_Login=CKR_OKAY",
     "unknown code \"CKR_OKAY\" (did you mean \"CKR_OK\"?)"},
    {"C_Login=CKR_OK=5", "C_Login=CKR_OK=5", "trailing garbage \"=5\" after code CKR_OK"},
    {"C_Login=CKR_OK;", "C_Login=CKR_OK;", "trailing garbage \";\" after code CKR_OK"},
    {"C_Login=12ab", "C_Login=12ab", "trailing garbage \"ab\" after code 12"},
    {"C_Login=0x1G", "C_Login=0x1G", "trailing garbage \"G\" after code 0x1"},
    {"C_Login=0x", "C_Login=0x", "code \"0x\" is not a number"},
    {"C_Login=0xg", "C_Login=0xg", "code \"0xg\" is not a number"},
    {"C_Login=0x10000000000000000", "C_Login=0x10000000000000000",
     "code \"0x10000000000000000\" is too large"},
    {"C_Login=18446744073709551616", "C_Login=18446744073709551616",
     "code \"18446744073709551616\" is too large"},
    /* one rule split by white space */
    {"C_Login = CKR_PIN_LOCKED", "C_Login",
     "missing \"=\" (white space separates rules: write \"C_Login = CKR_PIN_LOCKED\" as "
     "\"C_Login=CKR_PIN_LOCKED\")"},
    {"C_Login@ 3=CKR_PIN_LOCKED", "C_Login@",
     "missing \"=\" (white space separates rules: write \"C_Login@ 3=CKR_PIN_LOCKED\" as "
     "\"C_Login@3=CKR_PIN_LOCKED\")"},
    {"C_Login =CKR_PIN_LOCKED", "C_Login",
     "missing \"=\" (white space separates rules: write \"C_Login =CKR_PIN_LOCKED\" as "
     "\"C_Login=CKR_PIN_LOCKED\")"},
    {"C_Login= CKR_PIN_LOCKED", "C_Login=",
     "missing code after \"=\" (white space separates rules: write \"C_Login= CKR_PIN_LOCKED\" "
     "as \"C_Login=CKR_PIN_LOCKED\")"},
    {"C_Login@3\t+\t=\tCKR_OK", "C_Login@3",
     "missing \"=\" (white space separates rules: write \"C_Login@3\\x09+\\x09=\\x09CKR_OK\" as "
     "\"C_Login@3+=CKR_OK\")"},
    /* not one rule: a comma between, or a rule of its own after */
    {"C_Login, =CKR_OK", "C_Login", "missing \"=\""},
    {"C_Login C_Logout=CKR_OK", "C_Login", "missing \"=\""},
    {"C_Login =", "C_Login", "missing \"=\""},
    /* quotes that are part of the value */
    {"\"C_Login=CKR_PIN_LOCKED\"", "\\\"C_Login=CKR_PIN_LOCKED\\\"",
     "unknown function \"\\\"C_Login\" (the quotes are part of the value: leave them out)"},
    {"'C_Login=CKR_PIN_LOCKED'", "'C_Login=CKR_PIN_LOCKED'",
     "unknown function \"'C_Login\" (the quotes are part of the value: leave them out)"},
    {"C_Login=\"CKR_PIN_LOCKED\"", "C_Login=\\\"CKR_PIN_LOCKED\\\"",
     "unknown code \"\\\"CKR_PIN_LOCKED\\\"\" (the quotes are part of the value: leave them "
     "out)"},
    /* bytes that are not printable ASCII, and a long rule: cut, with its
     * reason whole */
    {"C_Login=\x1b[31m", "C_Login=\\x1b[31m", "unknown code \"\\x1b[31m\""},
    {"C_\xffLogin=CKR_OK", "C_\\xffLogin=CKR_OK",
     "unknown function \"C_\\xffLogin\" (did you mean \"C_Login\"?)"},
    {"C_Login=CKR_OK\x7f", "C_Login=CKR_OK\\x7f", "trailing garbage \"\\x7f\" after code CKR_OK"},
};

TEST_F(ControlsTest, MalformedRulesAreRefusedWithTheirLine)
{
    /* A rule in force before, which a refused text must leave in force. */
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_GetInfo=CKR_DEVICE_ERROR"));
    for (const auto &c : MALFORMED) {
        SCOPED_TRACE(c.text);
        CK_RV rv = CKR_OK;
        const std::string line = stderr_of([&] { rv = mock_module_set_fail_rules(c.text); });
        EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
        EXPECT_EQ(std::string("tessik: mock_module_set_fail_rules: rule \"") + c.rule +
                      "\": " + c.why + "\n",
                  line);
        EXPECT_EQ(CKR_DEVICE_ERROR, get_info());
    }
}

/* A long rule is cut in its line, and the reason still comes whole. */
TEST_F(ControlsTest, LongRuleIsCutButNotItsReason)
{
    const std::string code(200, 'A');
    const std::string rule = "C_Login=" + code;
    CK_RV rv = CKR_OK;
    EXPECT_EQ("tessik: mock_module_set_fail_rules: rule \"" + rule.substr(0, 128) +
                  "...\": unknown code \"" + code.substr(0, 48) + "...\"\n",
              stderr_of([&] { rv = mock_module_set_fail_rules(rule.c_str()); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
}

TEST_F(ControlsTest, MalformedVariableFailsInitialization)
{
    for (const auto &c : MALFORMED) {
        SCOPED_TRACE(c.text);
        setenv("TESSIK_FAIL", c.text, 1);
        CK_RV rv = CKR_OK;
        const std::string line = stderr_of([&] { rv = initialize(); });
        EXPECT_EQ(CKR_GENERAL_ERROR, rv);
        EXPECT_EQ(std::string("tessik: TESSIK_FAIL: rule \"") + c.rule + "\": " + c.why + "\n",
                  line);
        EXPECT_FALSE(mock_module_initialized());
        /* No rule of the refused text, and none of an earlier one, is in
         * force afterwards. */
        EXPECT_EQ(CKR_OK, get_info());
    }
    /* Refused while initialized, too: the module is then not initialized,
     * as after a refused argument block. */
    unsetenv("TESSIK_FAIL");
    ASSERT_EQ(CKR_OK, initialize());
    setenv("TESSIK_FAIL", "C_Login", 1);
    CK_RV rv = CKR_OK;
    EXPECT_EQ("tessik: TESSIK_FAIL: rule \"C_Login\": missing \"=\"\n",
              stderr_of([&] { rv = initialize(); }));
    EXPECT_EQ(CKR_GENERAL_ERROR, rv);
    EXPECT_FALSE(mock_module_initialized());
}

TEST_F(ControlsTest, TooManyRulesAreRefused)
{
    std::string text;
    // Fills the list to its limit with 256 rules, counts 1 to 256. Each ends in a comma; the last
    // one leaves an empty rule, which is skipped and does not count.
    for (int i = 0; i < 256; i++)
        text += "C_GetInfo@" + std::to_string(i + 1) + "=CKR_DEVICE_ERROR,";
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(text.c_str()));
    // The 257th rule is well formed, so its refusal can come from the number of rules alone.
    text += "C_Login=CKR_OK";
    CK_RV rv = CKR_OK;
    EXPECT_EQ("tessik: mock_module_set_fail_rules: rule \"C_Login=CKR_OK\": more than 256 rules\n",
              stderr_of([&] { rv = mock_module_set_fail_rules(text.c_str()); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
}

/* What C_GetInfo answers in calls 1 to 5 under each rule text. */
TEST_F(ControlsTest, RulesPickTheirCalls)
{
    constexpr CK_RV E = CKR_DEVICE_ERROR;
    constexpr CK_RV OK = CKR_OK;
    struct Case {
        const char *rules;
        // answers[i] belongs to call i + 1.
        CK_RV answers[5];
    };
    // Without a count a rule answers all calls, with "@2" the second alone, and with "@2+" the
    // second and those after it. 48, 0x30 and 0X30 are the same number, the value of
    // CKR_DEVICE_ERROR.
    const Case cases[] = {
        {"C_GetInfo=CKR_DEVICE_ERROR", {E, E, E, E, E}},
        {"C_GetInfo@1+=CKR_DEVICE_ERROR", {E, E, E, E, E}},
        {"C_GetInfo@3=CKR_DEVICE_ERROR", {OK, OK, E, OK, OK}},
        {"C_GetInfo@2+=CKR_DEVICE_ERROR", {OK, E, E, E, E}},
        {"C_GetInfo@002=48", {OK, E, OK, OK, OK}},
        {"C_GetInfo@2=0x30", {OK, E, OK, OK, OK}},
        {"C_GetInfo@2=0X30", {OK, E, OK, OK, OK}},
        /* Empty rules are skipped: any run of commas and white space. */
        {" ,C_GetInfo@1=0x30,,\tC_GetInfo@4=0x30 ,\n", {E, OK, OK, E, OK}},
        /* The first rule that matches gives the answer. */
        {"C_GetInfo@2=CKR_DEVICE_ERROR C_GetInfo=CKR_OK", {OK, E, OK, OK, OK}},
        {"C_GetInfo=CKR_OK C_GetInfo@2=CKR_DEVICE_ERROR", {OK, OK, OK, OK, OK}},
        /* Other entry points' rules do not touch it. */
        {"C_GetSlotInfo=CKR_DEVICE_ERROR", {OK, OK, OK, OK, OK}},
        {"", {OK, OK, OK, OK, OK}},
        {" , ", {OK, OK, OK, OK, OK}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        // Setting rules starts their counts again, so the first get_info of each row is call 1
        // although earlier rows made five calls each.
        ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(c.rules));
        for (int i = 0; i < 5; i++) {
            // Adds the number of the call, counted as in the rules, to a failure's message.
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(c.answers[i], get_info());
        }
    }
}

TEST_F(ControlsTest, CodesByNameAndNumber)
{
    struct Case {
        const char *rules;
        CK_RV rv;
    };
    // Numbers need not have a name: 0x80000123 and 2147484000 lie in the range the standard leaves
    // to vendors, and sixteen f digits give the largest 64-bit value. CKR_OK can be a rule's
    // answer as well.
    const Case cases[] = {
        {"C_GetInfo=CKR_PIN_LOCKED", CKR_PIN_LOCKED},
        {"C_GetInfo=CKR_FUNCTION_REJECTED", CKR_FUNCTION_REJECTED},
        {"C_GetInfo=0x80000123", 0x80000123UL},
        {"C_GetInfo=2147484000", 2147484000UL},
        {"C_GetInfo=0xffffffffffffffff", ~0UL},
        {"C_GetInfo=0", CKR_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(c.rules));
        EXPECT_EQ(c.rv, get_info());
    }
}

/* An answered call returns at once: no state changes, nothing is written
 * through its pointers, no report is made, no handle is used up. */
TEST_F(ControlsTest, AnsweredCallsChangeNothing)
{
    ASSERT_EQ(CKR_OK, initialize());
    // Noted before the refused call, to compare with afterwards: looking at the next handle does
    // not use it up.
    const CK_ULONG next = peek_next_handle();
    // The rules are separated once by a comma and a space and once by a space alone; both forms
    // are accepted.
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_OpenSession@1=CKR_SESSION_COUNT, "
                                                 "C_Finalize@1=CKR_DEVICE_REMOVED "
                                                 "C_GetInfo=CKR_DEVICE_ERROR"));
    // A value to recognize: it must still be there after the refused C_OpenSession, which shows
    // that nothing was written through the pointer.
    CK_SESSION_HANDLE session = 77;
    EXPECT_EQ(CKR_SESSION_COUNT, open(&session));
    EXPECT_EQ(77u, session);
    EXPECT_EQ(next, peek_next_handle());
    /* A null pointer would be reported by the token; the rule answers
     * first. */
    CK_RV rv = CKR_OK;
    EXPECT_EQ("", stderr_of([&] { rv = list()->C_GetInfo(nullptr); }));
    EXPECT_EQ(CKR_DEVICE_ERROR, rv);
    // The rule answers the first C_Finalize in the token's place, so the module stays initialized.
    // The second C_Finalize further down is call 2, which no rule matches, and does the work.
    EXPECT_EQ(CKR_DEVICE_REMOVED, list()->C_Finalize(nullptr));
    EXPECT_TRUE(mock_module_initialized());
    /* Every other call behaves as without rules. */
    EXPECT_EQ(CKR_OK, open(&session));
    // The session gets the very handle that was next before the refused call.
    EXPECT_EQ(next, session);
    EXPECT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    EXPECT_FALSE(mock_module_initialized());
}

TEST_F(ControlsTest, VariableIsReadAtEveryInitialize)
{
    // The rule hits the second call alone, so the three opens below answer OK, refused, OK.
    setenv("TESSIK_FAIL", "C_OpenSession@2=CKR_SESSION_COUNT", 1);
    ASSERT_EQ(CKR_OK, initialize());
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CKR_OK, open(&session));
    EXPECT_EQ(CKR_SESSION_COUNT, open(&session));
    EXPECT_EQ(CKR_OK, open(&session));
    /* The counts start afresh at the next C_Initialize. */
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, initialize());
    // Had the counts gone on, these would be calls 4 and 5 and both would succeed. The refusal of
    // the second shows that they started again at 1.
    EXPECT_EQ(CKR_OK, open(&session));
    EXPECT_EQ(CKR_SESSION_COUNT, open(&session));
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));

    /* The C_Initialize that reads the rules is call 1 of C_Initialize. */
    setenv("TESSIK_FAIL", "C_Initialize=CKR_DEVICE_ERROR", 1);
    // The rules are read before the call's own answer is decided, so a rule can refuse the very
    // C_Initialize that brings it in.
    EXPECT_EQ(CKR_DEVICE_ERROR, initialize());
    EXPECT_FALSE(mock_module_initialized());
    setenv("TESSIK_FAIL", "C_Initialize@2=CKR_DEVICE_ERROR", 1);
    // This is call 1, and the rule waits for call 2.
    EXPECT_EQ(CKR_OK, initialize());
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    /* Unset, no rule is left. */
    unsetenv("TESSIK_FAIL");
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(CKR_OK, open(&session));
    EXPECT_EQ(CKR_OK, open(&session));
}

TEST_F(ControlsTest, ProgramRulesOutliveInitializeAndHideTheVariable)
{
    // The variable's rule would make C_GetInfo fail. The CKR_OK further down shows that it is not
    // used while the program has rules of its own.
    setenv("TESSIK_FAIL", "C_GetInfo=CKR_DEVICE_ERROR", 1);
    // Set before the first C_Initialize, which is therefore call 1 and succeeds; the one after
    // C_Finalize is call 2 and gets the error.
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_Initialize@2=CKR_FUNCTION_FAILED"));
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(CKR_OK, get_info());
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    /* The program's counts go on across C_Initialize. */
    EXPECT_EQ(CKR_FUNCTION_FAILED, initialize());
    EXPECT_FALSE(mock_module_initialized());

    /* Switched between calls, without re-initializing. */
    ASSERT_EQ(CKR_OK, initialize());
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_OpenSession@2=CKR_SESSION_COUNT"));
    EXPECT_EQ(CKR_OK, open(&session));
    EXPECT_EQ(CKR_SESSION_COUNT, open(&session));
    // The same text again is not a no-op: it starts the counts anew. Without that the next two
    // opens would be calls 3 and 4 and both would succeed.
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_OpenSession@2=CKR_SESSION_COUNT"));
    EXPECT_EQ(CKR_OK, open(&session));
    EXPECT_EQ(CKR_SESSION_COUNT, open(&session));
    // An empty text leaves no rules, with effect from the next call.
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(""));
    EXPECT_EQ(CKR_OK, open(&session));
    EXPECT_EQ(CKR_OK, open(&session));

    /* NULL hands the rules back to the variable, read at C_Initialize. */
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(nullptr));
    // The variable is still set but has not been read yet, so there is no rule until the
    // C_Initialize below.
    EXPECT_EQ(CKR_OK, get_info());
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(CKR_DEVICE_ERROR, get_info());
}

/* The list holds generated entries only while rules are in force, and the
 * token's own ones again afterwards. */
TEST_F(ControlsTest, SlotsSwitchWithTheRules)
{
    const CK_FUNCTION_LIST plain = mock_module;
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_Login=CKR_PIN_LOCKED"));
    /* C_Initialize answers by the rules and traces itself. */
    EXPECT_EQ(plain.C_Initialize, mock_module.C_Initialize);
    EXPECT_NE(plain.C_Finalize, mock_module.C_Finalize);
    EXPECT_NE(plain.C_GetInfo, mock_module.C_GetInfo);
    EXPECT_NE(plain.C_WaitForSlotEvent, mock_module.C_WaitForSlotEvent);
    /* A copy made now keeps working once the rules are gone. */
    const CK_FUNCTION_LIST copy = mock_module;
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(""));
    EXPECT_EQ(0, memcmp(&plain, &mock_module, sizeof plain));
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    EXPECT_EQ(CKR_OK, copy.C_Initialize(&args));
    EXPECT_TRUE(mock_module_initialized());
    CK_INFO info;
    EXPECT_EQ(CKR_OK, copy.C_GetInfo(&info));
    EXPECT_EQ(CKR_OK, copy.C_Finalize(nullptr));
    EXPECT_EQ(0, memcmp(&plain, &mock_module, sizeof plain));
}

/* --- The trace ---------------------------------------------------------- */

/* A scratch directory for trace files, removed with what is in it. */
class TraceTest : public ControlsTest
{
  protected:
    // The base comes first, so that neither variable is set when the directory is made. A test
    // sets TESSIK_TRACE itself, and must do so before it initializes.
    void SetUp() override
    {
        ControlsTest::SetUp();
        const char *tmp = getenv("TMPDIR");
        // mkdtemp needs the six X at the end and replaces them in place, so dir_ then holds the
        // real name. An empty TMPDIR counts as unset.
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/controls-trace.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir_.data()));
    }
    // The base comes first because it takes the trace down, so nothing writes to the files any
    // more when they are removed.
    void TearDown() override
    {
        ControlsTest::TearDown();
        // A name the test did not use just fails to unlink. rmdir removes empty directories alone,
        // so a test that writes a file under a new name needs that name here too.
        for (const char *name : {"trace", "other"})
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }

    std::string path(const char *name) const { return dir_ + "/" + name; }

    /* The lines of a trace file, with this process's `seq` counted from
     * the first line the test reads: earlier tests of the same process
     * have used up numbers before. */
    std::vector<std::string> lines(const std::string &file)
    {
        std::ifstream in(file);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);)
            result.push_back(rebased(line));
        return result;
    }

    std::string rebased(const std::string &line)
    {
        const std::string head = "{\"seq\":";
        const size_t comma = line.find(',');
        // Text that is not a trace line is returned as it stands; the append test has such a line
        // in its file.
        if (line.rfind(head, 0) != 0 || comma == std::string::npos) return line;
        // The pid must follow the number directly. A line of another process keeps its own number,
        // which the fork test relies on, and does not set base_.
        if (line.find(",\"pid\":" + std::to_string(getpid()) + ",") != comma) return line;
        const long long seq = std::stoll(line.substr(head.size(), comma - head.size()));
        // Set once and kept for the whole test, so the numbers run on across several files and
        // standard error.
        if (base_ < 0) base_ = seq - 1;
        return head + std::to_string(seq - base_) + line.substr(comma);
    }

    /* The line as the module writes it for this process. */
    static std::string line(int seq, const std::string &rest)
    {
        return "{\"seq\":" + std::to_string(seq) + ",\"pid\":" + std::to_string(getpid()) + "," +
               rest;
    }

    std::string dir_;
    // -1 stands for no line read yet. Each test has a fixture object of its own, so the counting
    // begins anew.
    long long base_ = -1;
};

TEST_F(TraceTest, OneLinePerCallWithItsArgumentsResultsAndVerdict)
{
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    // Handles go on counting from earlier tests, so the number cannot be written into the expected
    // lines. It is read before the session is opened and put into them.
    const std::string s = std::to_string(peek_next_handle());
    CK_SESSION_HANDLE session = 0;
    // The trace shows the two flags as their sum: 4 for the serial session and 2 for read-write
    // give 6.
    ASSERT_EQ(CKR_OK, list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                            nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, list()->C_Login(session, CKU_USER, text("tiwa"), 4));
    char label[] = "HTBP DNVYB";
    // The length 10 leaves out the terminating zero, which is not part of the label.
    CK_ATTRIBUTE by_label = {CKA_LABEL, label, 10};
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, &by_label, 1));
    // There is room for four handles but one object matches, so the trace must list that one
    // handle and nothing of the unset rest.
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, found, 4, &n));
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsFinal(session));
    char value[32];
    CK_ATTRIBUTE ask = {CKA_LABEL, value, sizeof value};
    ASSERT_EQ(CKR_OK, list()->C_GetAttributeValue(session, MOCK_LABELLED_DATA, &ask, 1));
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    CK_BYTE data[] = "secretdata";
    CK_ULONG digest_len = 0;
    // Without an output buffer the call just asks for the length: pulDigestLen is 0 going in and 2
    // coming out.
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, data, 10, nullptr, &digest_len));
    // Rules set while a trace is open leave it running: the lines after this one are still
    // written, and the refused call is marked as injected.
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules("C_GetSessionInfo=CKR_DEVICE_ERROR"));
    CK_SESSION_INFO info;
    ASSERT_EQ(CKR_DEVICE_ERROR, list()->C_GetSessionInfo(session, &info));
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    /* Finalized, the module keeps no trace open. */
    ASSERT_EQ(CKR_OK, get_info());

    const std::vector<std::string> want = {
        line(
            1,
            R"("fn":"C_Initialize","args":{"pInitArgs":{"flags":2}},"out":{},"rv":"CKR_OK","injected":false})"),
        line(2, R"("fn":"C_OpenSession","args":{"slotID":52,"flags":6},"out":{"phSession":)" + s +
                    R"(},"rv":"CKR_OK","injected":false})"),
        line(
            3,
            R"("fn":"C_Login","args":{"hSession":)" + s +
                R"(,"userType":"CKU_USER","ulPinLen":4},"out":{},"rv":"CKR_OK","injected":false})"),
        line(
            4,
            R"("fn":"C_FindObjectsInit","args":{"hSession":)" + s +
                R"(,"pTemplate":"(1) [ { CKA_LABEL = (10) \"HTBP DNVYB\" } ]","ulCount":1},"out":{},"rv":"CKR_OK","injected":false})"),
        line(
            5,
            R"("fn":"C_FindObjects","args":{"hSession":)" + s +
                R"(,"ulMaxObjectCount":4},"out":{"phObject":[2],"pulObjectCount":1},"rv":"CKR_OK","injected":false})"),
        line(6, R"("fn":"C_FindObjectsFinal","args":{"hSession":)" + s +
                    R"(},"out":{},"rv":"CKR_OK","injected":false})"),
        line(
            7,
            R"("fn":"C_GetAttributeValue","args":{"hSession":)" + s +
                R"(,"hObject":2,"pTemplate":"(1) [ { CKA_LABEL = (32) NULL } ]","ulCount":1},"out":{"pTemplate":"(1) [ { CKA_LABEL = (10) \"HTBP DNVYB\" } ]"},"rv":"CKR_OK","injected":false})"),
        line(
            8,
            R"("fn":"C_DigestInit","args":{"hSession":)" + s +
                R"(,"pMechanism":{"mechanism":"0x80000006","ulParameterLen":0}},"out":{},"rv":"CKR_OK","injected":false})"),
        line(
            9,
            R"("fn":"C_Digest","args":{"hSession":)" + s +
                R"(,"ulDataLen":10,"pDigest":null,"pulDigestLen":0},"out":{"pulDigestLen":2},"rv":"CKR_OK","injected":false})"),
        line(10, R"("fn":"C_GetSessionInfo","args":{"hSession":)" + s +
                     R"(},"out":{},"rv":"CKR_DEVICE_ERROR","injected":true})"),
        line(11, R"("fn":"C_Finalize","args":{},"out":{},"rv":"CKR_OK","injected":false})"),
    };
    // The whole list is compared, so a line from the C_GetInfo after C_Finalize, which would be
    // the twelfth, fails the test.
    EXPECT_EQ(want, lines(path("trace")));
}

/* PINs, data and signatures never reach the trace: only their lengths. */
TEST_F(TraceTest, SecretsAreWrittenAsLengthsOnly)
{
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                            nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, list()->C_Login(session, CKU_USER, text("tiwa"), 4));
    // Carries two PINs in one call, the old and the new, and neither may show up.
    ASSERT_EQ(CKR_OK, list()->C_SetPIN(session, text("tiwa"), 4, text(MOCK_SPECIFIC_PIN), 8));
    CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    // This login belongs to the signature just begun, so it has to stand between C_SignInit and
    // C_Sign.
    ASSERT_EQ(CKR_OK, list()->C_Login(session, CKU_CONTEXT_SPECIFIC, text(MOCK_SPECIFIC_PIN), 8));
    CK_BYTE data[] = "secretdata";
    CK_BYTE sig[64];
    CK_ULONG sig_len = sizeof sig;
    ASSERT_EQ(CKR_OK, list()->C_Sign(session, data, 10, sig, &sig_len));
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    // The mechanism turns the data into capitals, so the encrypted text is "SECRETDATA", which is
    // searched for below as well.
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    CK_BYTE out[32];
    CK_ULONG out_len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_Encrypt(session, data, 10, out, &out_len));
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));

    std::ifstream in(path("trace"));
    std::stringstream all;
    // Read as one string, so that the search covers the whole file, whichever call or field a
    // secret might be in.
    all << in.rdbuf();
    const std::string trace = all.str();
    for (const char *secret : {"tiwa", MOCK_SPECIFIC_PIN, "secretdata", "SECRETDATA", "plumb"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, trace.find(secret));
    }
    // The search above would also succeed on an empty file. These checks show that the calls were
    // traced, with the lengths in place: the signature buffer has 64 bytes going in and 22 are
    // used.
    EXPECT_NE(std::string::npos, trace.find(R"("userType":"CKU_CONTEXT_SPECIFIC","ulPinLen":8)"));
    EXPECT_NE(std::string::npos,
              trace.find(R"("ulDataLen":10,"pulSignatureLen":64},"out":{"pulSignatureLen":22})"));
    EXPECT_NE(std::string::npos, trace.find(R"("ulDataLen":10,"pulEncryptedDataLen":32},)"
                                            R"("out":{"pulEncryptedDataLen":10})"));
}

/* A label with quotes, a backslash, a newline and bytes that are not UTF-8
 * still gives a line that the system's Python reads. */
TEST_F(TraceTest, StringsAreEscapedForJsonReaders)
{
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    // C_InitToken takes the label without a length, as a field of 32 bytes, so the array has that
    // size; the bytes after the text are zero.
    const char label[32] = "a \"b\" \\c\nd\xff\xfe\x01";
    // The token refuses this call, which does not matter here: a refused call is traced with its
    // arguments too.
    EXPECT_NE(CKR_OK,
              list()->C_InitToken(MOCK_SLOT_ONE_ID, text("x"), 1,
                                  reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(label))));
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));

    const std::vector<std::string> got = lines(path("trace"));
    // C_Initialize, C_InitToken and C_Finalize give a line each, so the label is in got[1].
    ASSERT_EQ(3u, got.size());
    const nlohmann::json parsed = nlohmann::json::parse(got[1]);
    // The bytes ff and fe are not valid UTF-8, and each becomes one replacement character, ef bf
    // bd. The quotes, the backslash and the control characters come back unchanged.
    EXPECT_EQ("a \"b\" \\c\nd\xef\xbf\xbd\xef\xbf\xbd\x01", parsed["args"]["pLabel"]);
    EXPECT_EQ(1, parsed["args"]["ulPinLen"]);

    // The script stands in single quotes for the shell, so inside it uses double quotes alone. It
    // prints the label of each line, or None where the call has none.
    const std::string command = "/usr/bin/python3 -c 'import json, sys\n"
                                "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                                "    print(json.loads(line)[\"args\"].get(\"pLabel\"))' '" +
                                path("trace") + "'";
    FILE *python = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, python);
    std::string printed;
    char buf[256];
    // Reads to the end of the output before pclose, which waits for the program to exit.
    for (size_t n; (n = fread(buf, 1, sizeof buf, python)) > 0;)
        printed.append(buf, n);
    // A line that Python cannot parse ends the script with an error status, and the output so far
    // goes into the failure message.
    ASSERT_EQ(0, pclose(python)) << printed;
    // None for C_Initialize and for C_Finalize, with the label between them; the newline inside it
    // is printed as a real one.
    EXPECT_EQ("None\na \"b\" \\c\nd\xef\xbf\xbd\xef\xbf\xbd\x01\nNone\n", printed);
}

/* Every text in a line is escaped exactly as the JSON library escapes it,
 * which is how the lines have always been written: control bytes, quotes
 * and backslashes, valid UTF-8 of every length kept, and every way UTF-8
 * can be wrong replaced as the library's decoder replaces it. */
TEST_F(TraceTest, TextsAreEscapedAsTheJsonLibraryEscapesThem)
{
    const std::string texts[] = {
        "plain label",
        "\x01\x02\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x1b\x1f\x7f",
        "\"quoted\" back\\slash /",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
        "\x80 lone continuation",
        "\xc3 cut \xe2\x82 short \xf0\x9f\x94",
        "overlong \xc0\xaf \xe0\x80\xaf",
        "surrogate \xed\xa0\x80 beyond \xf4\x90\x80\x80 \xf5\xff",
        "cut at the end \xe2\x82",
        "\xc3\xa9\xff\xc3\xa9",
    };
    for (const std::string &written : texts) {
        SCOPED_TRACE(written);
        ASSERT_LE(written.size(), 32u);
        setenv("TESSIK_TRACE", path("trace").c_str(), 1);
        ASSERT_EQ(CKR_OK, initialize());
        char label[33] = {};
        memcpy(label, written.data(), written.size());
        list()->C_InitToken(MOCK_SLOT_ONE_ID, text("x"), 1,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(label));
        ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
        const std::vector<std::string> got = lines(path("trace"));
        unlink(path("trace").c_str());
        ASSERT_EQ(3u, got.size());
        const std::string key = "\"pLabel\":";
        const size_t at = got[1].find(key);
        const size_t end = got[1].find("},\"out\":");
        ASSERT_NE(std::string::npos, at);
        ASSERT_NE(std::string::npos, end);
        const std::string expected =
            nlohmann::json(written).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(expected, got[1].substr(at + key.size(), end - at - key.size()));
    }
}

TEST_F(TraceTest, PathThatCannotBeOpenedFailsInitialization)
{
    /* The path as every line shows bytes from outside: on one line, cut
     * when long, and the reason whole after it. */
    const std::string missing = path("no-such-directory") + "/trace";
    const std::string long_name(600, 'a');
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {missing, "cannot open \"" + missing + "\": No such file or directory"},
        {path("no\ndir") + "/tr\x1b[0mace",
         "cannot open \"" + path("no\\x0adir") + "/tr\\x1b[0mace\": No such file or directory"},
        {path(long_name.c_str()),
         "cannot open \"" + path(long_name.c_str()).substr(0, 512) + "...\": File name too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        setenv("TESSIK_TRACE", c.path.c_str(), 1);
        CK_RV rv = CKR_OK;
        EXPECT_EQ("tessik: TESSIK_TRACE: " + c.line + "\n", stderr_of([&] { rv = initialize(); }));
        EXPECT_EQ(CKR_GENERAL_ERROR, rv);
    }
    setenv("TESSIK_TRACE", missing.c_str(), 1);
    CK_RV rv = CKR_OK;
    EXPECT_EQ("tessik: TESSIK_TRACE: cannot open \"" + missing + "\": No such file or directory\n",
              stderr_of([&] { rv = initialize(); }));
    EXPECT_EQ(CKR_GENERAL_ERROR, rv);
    EXPECT_FALSE(mock_module_initialized());
    /* Nothing is left switched on. */
    const CK_FUNCTION_LIST before = mock_module;
    unsetenv("TESSIK_TRACE");
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(0, memcmp(&before, &mock_module, sizeof before));
}

/* Read at every C_Initialize: the line of the C_Initialize that reads a new
 * value goes to the new file; "-" is standard error; unset, nothing is
 * written and the list holds the token's own entries again. */
TEST_F(TraceTest, EachInitializeReadsTheVariable)
{
    const CK_FUNCTION_LIST plain = mock_module;
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    ASSERT_EQ(CKR_OK, get_info());
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    setenv("TESSIK_TRACE", path("other").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    // Three lines: C_Initialize, C_GetInfo and C_Finalize. This file has to be read before the
    // other one, because its first line sets the base of the numbering.
    EXPECT_EQ(3u, lines(path("trace")).size());
    ASSERT_EQ(1u, lines(path("other")).size());
    EXPECT_EQ(
        line(
            4,
            R"("fn":"C_Initialize","args":{"pInitArgs":{"flags":2}},"out":{},"rv":"CKR_OK","injected":false})"),
        lines(path("other"))[0]);
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));

    setenv("TESSIK_TRACE", "-", 1);
    // The numbers run on when the target changes: 1 to 3 went to the first file, 4 and 5 to the
    // second, and so this C_Initialize is 6.
    EXPECT_EQ(
        line(
            6,
            R"("fn":"C_Initialize","args":{"pInitArgs":{"flags":2}},"out":{},"rv":"CKR_OK","injected":false})") +
            "\n",
        rebased(stderr_of([&] { ASSERT_EQ(CKR_OK, initialize()); })));
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));

    unsetenv("TESSIK_TRACE");
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(0, memcmp(&plain, &mock_module, sizeof plain));
    // Neither file has grown since it was replaced: the second holds just its C_Initialize and
    // C_Finalize.
    EXPECT_EQ(3u, lines(path("trace")).size());
    EXPECT_EQ(2u, lines(path("other")).size());
}

/* The trace descriptor appends and stays out of programs the consumer
 * runs. */
TEST_F(TraceTest, DescriptorAppendsAndClosesOnExec)
{
    {
        // The inner block closes the stream, so the text is in the file before the module opens
        // it.
        std::ofstream earlier(path("trace"));
        earlier << "earlier\n";
    }
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    int fd = -1;
    DIR *fds = opendir("/proc/self/fd");
    ASSERT_NE(nullptr, fds);
    // The module does not tell its descriptor, so it is looked up among the open ones by the file
    // each link points to. The entries "." and ".." are no links; readlink fails on them and they
    // are passed over.
    while (dirent *entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not end the text with a zero, so the length n is used to build the string.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == path("trace")) fd = atoi(entry->d_name);
    }
    closedir(fds);
    ASSERT_GE(fd, 0);
    // Two different sets of flags: F_GETFD reads those of the descriptor, where close-on-exec is
    // kept, and F_GETFL those of the open file, where append is.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_APPEND);
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    const std::vector<std::string> got = lines(path("trace"));
    // The earlier line and those of C_Initialize and C_Finalize. Had the file been emptied on
    // opening, there would be two.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("earlier", got[0]);
}

/* A forked child is another process: its lines carry its pid and count
 * from 1, in the same file. */
TEST_F(TraceTest, ForkedChildCountsItsOwnLines)
{
    setenv("TESSIK_TRACE", path("trace").c_str(), 1);
    ASSERT_EQ(CKR_OK, initialize());
    // Empties the output buffers before the fork, so the child does not inherit a copy of
    // unwritten text.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        CK_INFO info;
        list()->C_GetInfo(&info);
        // Ends the child at once, without exit handlers and without going on into the rest of the
        // test program.
        _exit(0);
    }
    int status = 0;
    // Waiting before the parent's own call fixes the order of the lines: the child's is second,
    // the parent's third.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(CKR_OK, get_info());
    const std::vector<std::string> got = lines(path("trace"));
    ASSERT_EQ(3u, got.size());
    // The child's line is not renumbered, as its pid is another, so the 1 is the number really
    // written.
    EXPECT_EQ("{\"seq\":1,\"pid\":" + std::to_string(child) +
                  R"(,"fn":"C_GetInfo","args":{},"out":{},"rv":"CKR_OK","injected":false})",
              got[1]);
    // The parent's C_Initialize was 1 and this call is 2: the child's line has not moved the
    // parent's count.
    EXPECT_EQ(line(2, R"("fn":"C_GetInfo","args":{},"out":{},"rv":"CKR_OK","injected":false})"),
              got[2]);
}

} // namespace
