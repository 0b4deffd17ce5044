/* Slots, the token and its mechanisms; sessions and the module-wide login;
 * token and PIN administration. */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "mock_fixture.h"

using namespace mock_test;

namespace
{

// Takes exactly n bytes, because the fixed-width text fields of the PKCS #11 records carry no
// terminating NUL. A NUL or stray byte inside the field ends up in the string, so a comparison
// with padded() catches it.
std::string field(const CK_UTF8CHAR *bytes, size_t n)
{
    return std::string(reinterpret_cast<const char *>(bytes), n);
}

// Appends blanks up to n characters: "TEST MODEL" has 10, so a width of 16 adds six. The text must
// not be longer than n, since the unsigned subtraction would wrap round to a huge count and the
// string constructor would throw.
std::string padded(const std::string &text, size_t n)
{
    return text + std::string(n - text.size(), ' ');
}

/* The slot and token records do not depend on initialization: these run
 * on a token that has never been initialized in this fixture. */
class SlotTest : public ::testing::Test
{
  protected:
    void SetUp() override { mock_module_init(); }
    void TearDown() override
    {
        // Disarms allocation failure before the reset. A test that an ASSERT ends between arming
        // and disarming would otherwise leave it in force for the reset and for the tests that
        // follow.
        tessik_alloc_fail_after(-1);
        mock_module_reset();
    }
};

// Walks the two-call convention: a null buffer asks for the count, then a buffer with its capacity
// in count gets the ids. With CK_FALSE both slots are listed, with CK_TRUE just the one that holds
// a token.
TEST_F(SlotTest, SlotListFollowsTheLengthConvention)
{
    struct Case {
        CK_BBOOL token_present;
        CK_ULONG count;
    };
    for (const Case c : {Case{CK_FALSE, 2}, Case{CK_TRUE, 1}}) {
        SCOPED_TRACE(int(c.token_present));
        // Starts at a value that is no valid answer, so a call that returns CKR_OK without setting
        // the count is noticed.
        CK_ULONG count = 99;
        ASSERT_EQ(CKR_OK, list()->C_GetSlotList(c.token_present, nullptr, &count));
        EXPECT_EQ(c.count, count);
        // One entry more than there are slots. The third must stay 0, and for the list of slots
        // with a token the second too, which shows that nothing is written past the reported
        // count.
        CK_SLOT_ID slots[3] = {0, 0, 0};
        count = 3;
        ASSERT_EQ(CKR_OK, list()->C_GetSlotList(c.token_present, slots, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(MOCK_SLOT_ONE_ID, slots[0]);
        EXPECT_EQ(c.count == 2 ? MOCK_SLOT_TWO_ID : 0, slots[1]);
        EXPECT_EQ(0u, slots[2]);

        /* A buffer of exactly the count the query gave is enough. */
        CK_SLOT_ID exact[3] = {0, 0, 0};
        // The capacity is now exactly the number of ids, which catches a size test that refuses
        // equality. The array itself stays larger, so an overrun lands in entries that are
        // checked.
        count = c.count;
        ASSERT_EQ(CKR_OK, list()->C_GetSlotList(c.token_present, exact, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(MOCK_SLOT_ONE_ID, exact[0]);
        EXPECT_EQ(c.count == 2 ? MOCK_SLOT_TWO_ID : 0, exact[1]);
        EXPECT_EQ(0u, exact[2]);
    }
}

/* Too small: reported, the needed count goes back, nothing is written, so
 * that a caller's grow-and-retry loop ends at the second call. */
TEST_F(SlotTest, ShortListBuffersGetTheNeededCount)
{
    struct Case {
        const char *name;
        std::function<CK_RV(CK_ULONG_PTR, CK_ULONG *)> call;
        CK_ULONG passed;
        CK_ULONG needed;
        const char *reporter;
    };
    // Each row passes a capacity below what the list needs, including 0 with a non-null buffer.
    // That last case has to count as too small and not as a query for the count, which is what a
    // null buffer means.
    const Case cases[] = {
        {"slots, all, room for 1",
         [](CK_ULONG_PTR buf, CK_ULONG *count) {
             return list()->C_GetSlotList(CK_FALSE, buf, count);
         },
         1, 2, "mock_C_GetSlotList"},
        {"slots, all, room for 0",
         [](CK_ULONG_PTR buf, CK_ULONG *count) {
             return list()->C_GetSlotList(CK_FALSE, buf, count);
         },
         0, 2, "mock_C_GetSlotList"},
        {"slots, with token, room for 0",
         [](CK_ULONG_PTR buf, CK_ULONG *count) {
             return list()->C_GetSlotList(CK_TRUE, buf, count);
         },
         0, 1, "mock_C_GetSlotList"},
        {"mechanisms, room for 1",
         [](CK_ULONG_PTR buf, CK_ULONG *count) {
             return list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, buf, count);
         },
         1, 2, "mock_C_GetMechanismList"},
        {"mechanisms, room for 0",
         [](CK_ULONG_PTR buf, CK_ULONG *count) {
             return list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, buf, count);
         },
         0, 2, "mock_C_GetMechanismList"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* Slot ids and mechanism types are both CK_ULONG. */
        CK_ULONG buf[2] = {7, 7};
        // Goes in as the capacity and comes back as the needed count. The retry below reuses it
        // without a reset, so it succeeds only if the failed call stored the right number. For
        // "mechanisms, room for 1" it goes from 1 to 2.
        CK_ULONG count = c.passed;
        CK_RV rv = CKR_OK;
        // stderr_of hands back the captured text, so the return value has to leave the lambda
        // through the captured rv. The report must name the function in c.reporter.
        EXPECT_EQ(not_reached(c.reporter), stderr_of([&] { rv = c.call(buf, &count); }));
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, rv);
        EXPECT_EQ(c.needed, count);
        // Both entries still hold the 7 they started with, so not even the ids that would have
        // fitted were written.
        EXPECT_EQ(7u, buf[0]);
        EXPECT_EQ(7u, buf[1]);
        /* The retry with the count that came back succeeds. */
        ASSERT_EQ(CKR_OK, c.call(buf, &count));
        EXPECT_EQ(c.needed, count);
    }
}

// Checks the first slot field by field, then the second against it as raw memory, so a difference
// in any field other than the flags fails the test.
TEST_F(SlotTest, SlotInfoOfTheTwoSlotsDiffersOnlyInTokenPresence)
{
    CK_SLOT_INFO one, two;
    /* Padding bytes are compared too. */
    memset(&one, 0, sizeof one);
    memset(&two, 0, sizeof two);
    ASSERT_EQ(CKR_OK, list()->C_GetSlotInfo(MOCK_SLOT_ONE_ID, &one));
    ASSERT_EQ(CKR_OK, list()->C_GetSlotInfo(MOCK_SLOT_TWO_ID, &two));
    EXPECT_EQ(padded("TEST SLOT", 64), field(one.slotDescription, 64));
    EXPECT_EQ(padded("TEST MANUFACTURER", 32), field(one.manufacturerID, 32));
    EXPECT_EQ(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE, one.flags);
    EXPECT_EQ(55, one.hardwareVersion.major);
    EXPECT_EQ(155, one.hardwareVersion.minor);
    EXPECT_EQ(65, one.firmwareVersion.major);
    EXPECT_EQ(165, one.firmwareVersion.minor);
    EXPECT_EQ(CKF_REMOVABLE_DEVICE, two.flags);
    // Levels the one field that is meant to differ, after its own check above, so that memcmp can
    // cover the whole structure.
    two.flags = one.flags;
    EXPECT_EQ(0, memcmp(&one, &two, sizeof one));
    // 53 is the id of neither slot. The tests use it wherever an unknown slot is wanted, as
    // opposed to the second slot, which exists but has no token.
    EXPECT_EQ(CKR_SLOT_ID_INVALID, list()->C_GetSlotInfo(53, &one));
}

TEST_F(SlotTest, TokenInfoIsTheFixedRecord)
{
    CK_TOKEN_INFO info;
    ASSERT_EQ(CKR_OK, list()->C_GetTokenInfo(MOCK_SLOT_ONE_ID, &info));
    EXPECT_EQ(padded("HTBP DNVYB", 32), field(info.label, 32));
    EXPECT_EQ(padded("TEST MANUFACTURER", 32), field(info.manufacturerID, 32));
    EXPECT_EQ(padded("TEST MODEL", 16), field(info.model, 16));
    EXPECT_EQ(padded("TEST SERIAL", 16), field(info.serialNumber, 16));
    EXPECT_EQ(0x44Cu, info.flags);
    // The ten numeric fields are expected to hold 1 to 10 in this order, so two swapped fields are
    // noticed. For example ulMaxPinLen is at index 4 and must be 5, while ulMinPinLen at index 5
    // must be 6.
    const CK_ULONG counts[] = {info.ulMaxSessionCount,    info.ulSessionCount,
                               info.ulMaxRwSessionCount,  info.ulRwSessionCount,
                               info.ulMaxPinLen,          info.ulMinPinLen,
                               info.ulTotalPublicMemory,  info.ulFreePublicMemory,
                               info.ulTotalPrivateMemory, info.ulFreePrivateMemory};
    for (CK_ULONG i = 0; i < 10; i++)
        EXPECT_EQ(i + 1, counts[i]);
    EXPECT_EQ(75, info.hardwareVersion.major);
    EXPECT_EQ(175, info.hardwareVersion.minor);
    EXPECT_EQ(85, info.firmwareVersion.major);
    EXPECT_EQ(185, info.firmwareVersion.minor);
    EXPECT_EQ("1999052509195900", field(info.utcTime, 16));

    // A known slot without a token and an unknown slot give different errors, and both leave no
    // token record to check.
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, list()->C_GetTokenInfo(MOCK_SLOT_TWO_ID, &info));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, list()->C_GetTokenInfo(53, &info));
}

TEST_F(SlotTest, MechanismsAreTheTwoAdvertisedOnes)
{
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, nullptr, &count));
    ASSERT_EQ(2u, count);
    CK_MECHANISM_TYPE mechs[2] = {0, 0};
    // The count from the query above is the capacity here, so it has to be 2 already; that is why
    // it was checked with ASSERT. The order of the two mechanisms is part of what is tested.
    ASSERT_EQ(CKR_OK, list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, mechs, &count));
    EXPECT_EQ(CKM_MOCK_CAPITALIZE, mechs[0]);
    EXPECT_EQ(CKM_MOCK_PREFIX, mechs[1]);

    struct Case {
        CK_SLOT_ID slot;
        CK_MECHANISM_TYPE type;
        CK_RV rv;
        CK_MECHANISM_INFO info;
    };
    // Rows that expect an error have an empty info, which stands for all zeros. Compared with the
    // zeroed structure in the loop, it shows that a refused call fills in nothing.
    const Case cases[] = {
        {MOCK_SLOT_ONE_ID, CKM_MOCK_CAPITALIZE, CKR_OK, {512, 4096, 0x300}},
        {MOCK_SLOT_ONE_ID, CKM_MOCK_PREFIX, CKR_OK, {2048, 2048, 0x2800}},
        /* Accepted by C_DigestInit, but not advertised. */
        {MOCK_SLOT_ONE_ID, CKM_MOCK_COUNT, CKR_MECHANISM_INVALID, {}},
        {MOCK_SLOT_ONE_ID, CKM_MOCK_GENERATE, CKR_MECHANISM_INVALID, {}},
        {MOCK_SLOT_TWO_ID, CKM_MOCK_CAPITALIZE, CKR_TOKEN_NOT_PRESENT, {}},
        {53, CKM_MOCK_CAPITALIZE, CKR_SLOT_ID_INVALID, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(c.slot);
        CK_MECHANISM_INFO info = {};
        EXPECT_EQ(c.rv, list()->C_GetMechanismInfo(c.slot, c.type, &info));
        EXPECT_EQ(c.info.ulMinKeySize, info.ulMinKeySize);
        EXPECT_EQ(c.info.ulMaxKeySize, info.ulMaxKeySize);
        EXPECT_EQ(c.info.flags, info.flags);
    }
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, list()->C_GetMechanismList(MOCK_SLOT_TWO_ID, nullptr, &count));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, list()->C_GetMechanismList(53, nullptr, &count));
}

TEST_F(SlotTest, SlotEventNeverBlocks)
{
    CK_SLOT_ID slot = 0;
    // With CKF_DONT_BLOCK there is no event and the slot variable stays as it was.
    EXPECT_EQ(CKR_NO_EVENT, list()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
    EXPECT_EQ(0u, slot);
    // Flags of 0 ask for a blocking wait, yet the call is expected to return at once and to name
    // the second slot. If it did wait, this test would hang.
    EXPECT_EQ(CKR_OK, list()->C_WaitForSlotEvent(0, &slot, nullptr));
    EXPECT_EQ(MOCK_SLOT_TWO_ID, slot);
}

/* Null out pointers are reported, with the check's own text, before the
 * slot is looked at. */
TEST_F(SlotTest, NullOutPointersAreReportedFirst)
{
    struct Case {
        std::function<CK_RV()> call;
        const char *report;
    };
    // Several rows pair the null pointer with a slot or session that would be refused as well,
    // such as slot 53. Getting CKR_ARGUMENTS_BAD and not CKR_SLOT_ID_INVALID proves the order of
    // the checks. The quoted condition is compared literally, so 'info' and 'info != NULL' are not
    // interchangeable.
    const Case cases[] = {
        {[] { return list()->C_GetSlotList(CK_TRUE, nullptr, nullptr); },
         "tessik: 'count' not true at mock_C_GetSlotList\n"},
        {[] { return list()->C_GetSlotInfo(53, nullptr); },
         "tessik: 'info' not true at mock_C_GetSlotInfo\n"},
        {[] { return list()->C_GetTokenInfo(MOCK_SLOT_TWO_ID, nullptr); },
         "tessik: 'info != NULL' not true at mock_C_GetTokenInfo\n"},
        {[] { return list()->C_GetMechanismList(53, nullptr, nullptr); },
         "tessik: 'count != NULL' not true at mock_C_GetMechanismList\n"},
        {[] { return list()->C_GetMechanismInfo(53, CKM_MOCK_PREFIX, nullptr); },
         "tessik: 'info' not true at mock_C_GetMechanismInfo\n"},
        {[] { return list()->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr); },
         "tessik: 'slot' not true at mock_C_WaitForSlotEvent\n"},
        {[] {
             return list()->C_OpenSession(MOCK_SLOT_TWO_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                          nullptr);
         },
         "tessik: 'session' not true at mock_C_OpenSession\n"},
        {[] { return list()->C_GetSessionInfo(12345, nullptr); },
         "tessik: 'info != NULL' not true at mock_C_GetSessionInfo\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.report, stderr_of([&] { rv = c.call(); }));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    }
}

// Refused opens must leave no trace: the caller's handle variable is untouched and the handle
// counter does not move. The accepted open at the end then gets exactly the handle that was next
// before the refusals.
TEST_F(MockTest, OpenSessionChecksSlotAndFlags)
{
    struct Case {
        CK_SLOT_ID slot;
        CK_FLAGS flags;
        CK_RV rv;
    };
    // The last two rows lack CKF_SERIAL_SESSION. Asking for CKF_RW_SESSION does not make up for
    // it.
    const Case cases[] = {
        {MOCK_SLOT_TWO_ID, CKF_SERIAL_SESSION, CKR_TOKEN_NOT_PRESENT},
        {53, CKF_SERIAL_SESSION, CKR_SLOT_ID_INVALID},
        {MOCK_SLOT_ONE_ID, 0, CKR_SESSION_PARALLEL_NOT_SUPPORTED},
        {MOCK_SLOT_ONE_ID, CKF_RW_SESSION, CKR_SESSION_PARALLEL_NOT_SUPPORTED},
    };
    const CK_ULONG counter = upcoming_handle();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        SCOPED_TRACE(c.flags);
        // 77 is a marker: it must survive the call, since a refused open may not store a handle.
        CK_SESSION_HANDLE session = 77;
        EXPECT_EQ(c.rv, list()->C_OpenSession(c.slot, c.flags, nullptr, nullptr, &session));
        EXPECT_EQ(77u, session);
    }
    EXPECT_EQ(counter, upcoming_handle());

    /* Every flag bit is kept as passed. */
    const CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION | 0x100;
    const CK_SESSION_HANDLE session = open_session(flags);
    EXPECT_EQ(counter, session);
    CK_SESSION_INFO info;
    ASSERT_EQ(CKR_OK, list()->C_GetSessionInfo(session, &info));
    EXPECT_EQ(MOCK_SLOT_ONE_ID, info.slotID);
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
    EXPECT_EQ(flags, info.flags);
    EXPECT_EQ(1414u, info.ulDeviceError);
}

// The state combines two things: whether the session was opened read-write, and whether anyone is
// logged in to the module. The login itself is not kept per session.
TEST_F(MockTest, SessionStateFollowsTheModuleWideLogin)
{
    const CK_SESSION_HANDLE ro = open_session(CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE rw = open_session(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(ro + 1, rw);
    // Uses EXPECT and not ASSERT, because a failing ASSERT does a bare return, which does not
    // compile in a lambda that returns a value.
    auto state = [](CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info;
        EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(session, &info));
        return info.state;
    };
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, state(ro));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, state(rw));
    // Both user types lead to the same states; the officer gets the user functions states too.
    // Each pass must end logged out, or the login of the next pass would be refused with
    // CKR_USER_ALREADY_LOGGED_IN.
    for (CK_USER_TYPE user : {CKU_USER, CKU_SO}) {
        SCOPED_TRACE(user);
        /* Logging in on one session logs in every session... */
        ASSERT_EQ(CKR_OK, login(ro, MOCK_DEFAULT_PIN, user));
        EXPECT_EQ(CKS_RO_USER_FUNCTIONS, state(ro));
        EXPECT_EQ(CKS_RW_USER_FUNCTIONS, state(rw));
        /* ...and logging out on any ends it for all. */
        ASSERT_EQ(CKR_OK, list()->C_Logout(rw));
        EXPECT_EQ(CKS_RO_PUBLIC_SESSION, state(ro));
        // The logout above already ended the login for the module, so a second one has nothing to
        // end, even on a valid session.
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_Logout(rw));
    }
}

// The order under test is user type, session, login state, PIN. Calls with more than one thing
// wrong show which check comes first.
TEST_F(MockTest, LoginChecksInOrder)
{
    const CK_SESSION_HANDLE session = open_session();
    CK_RV rv = CKR_OK;
    // Both the session 999 and the user type 3 are wrong here. The error is about the user type,
    // so that is tested before the session is looked up.
    EXPECT_EQ(not_true("user_type == CKU_SO || user_type == CKU_USER || user_type == "
                       "CKU_CONTEXT_SPECIFIC",
                       "mock_C_Login"),
              stderr_of([&] { rv = list()->C_Login(999, 3, text("tiwa"), 4); }));
    EXPECT_EQ(CKR_USER_TYPE_INVALID, rv);

    struct Case {
        const char *name;
        CK_SESSION_HANDLE session;
        CK_USER_TYPE user;
        const char *pin;
        CK_ULONG len;
        CK_RV rv;
    };
    // The rows run in order on one session and share the login state. Those before "right" must
    // fail without logging in, and those after it depend on its success. The lengths matter as
    // well: "tiwa" with 3 or 5 bytes is wrong, so a match on a common prefix is not enough.
    const Case cases[] = {
        {"unknown session", 999, CKU_USER, "tiwa", 4, CKR_SESSION_HANDLE_INVALID},
        {"one byte short", session, CKU_USER, "tiwa", 3, CKR_PIN_INCORRECT},
        {"one byte more", session, CKU_USER, "tiwa\0", 5, CKR_PIN_INCORRECT},
        {"wrong byte", session, CKU_USER, "tiwb", 4, CKR_PIN_INCORRECT},
        {"no pin", session, CKU_USER, nullptr, 4, CKR_PIN_INCORRECT},
        {"the specific pin", session, CKU_SO, "MINT JAR", 8, CKR_PIN_INCORRECT},
        {"right", session, CKU_USER, "tiwa", 4, CKR_OK},
        /* The login state is checked before the PIN. */
        {"again, wrong pin", session, CKU_USER, "xxxx", 4, CKR_USER_ALREADY_LOGGED_IN},
        {"again as officer", session, CKU_SO, "tiwa", 4, CKR_USER_ALREADY_LOGGED_IN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rv, list()->C_Login(c.session, c.user, text(c.pin), c.len));
    }
    EXPECT_TRUE(logged_in);

    /* Logout with an unknown handle, even while logged in. */
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_Logout(999));
    EXPECT_TRUE(logged_in);
}

// A context-specific login is accepted only while the session's want_context_login is set. It
// clears that flag and leaves the module-wide logged_in as it was.
TEST_F(MockTest, ContextSpecificLoginSettlesOnlyAnOwedLogin)
{
    const CK_SESSION_HANDLE session = open_session();
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("sess->want_context_login", "mock_C_Login"),
              stderr_of([&] { rv = login(session, MOCK_DEFAULT_PIN, CKU_CONTEXT_SPECIFIC); }));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, rv);
    EXPECT_FALSE(logged_in);

    /* A signing initialization owes one (logged in or not). */
    Session *sess = nullptr;
    // Fetches the session structure itself, so that the test can set and read the flag directly.
    // The pointer is used only while the session is open.
    ASSERT_EQ(CKR_OK, lookup_session(session, &sess));
    // The first pass runs logged out, the second after a normal login. In both, a wrong PIN leaves
    // the login owed, so that it can be tried again, and the right one settles it; logged_in must
    // still equal user afterwards.
    for (bool user : {false, true}) {
        SCOPED_TRACE(user);
        if (user) {
            ASSERT_EQ(CKR_OK, login(session));
        }
        sess->want_context_login = true;
        EXPECT_EQ(CKR_PIN_INCORRECT, login(session, "tiw", CKU_CONTEXT_SPECIFIC));
        EXPECT_TRUE(sess->want_context_login);
        EXPECT_EQ(CKR_OK, login(session, MOCK_DEFAULT_PIN, CKU_CONTEXT_SPECIFIC));
        EXPECT_FALSE(sess->want_context_login);
        EXPECT_EQ(user, logged_in);
    }

    /* Through a real signing operation: the login is owed after the init. */
    CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};
    // The user is still logged in from the second pass, and the flag was cleared there. Finding it
    // set again can therefore only come from C_SignInit.
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    EXPECT_TRUE(sess->want_context_login);
    EXPECT_EQ(CKR_OK, login(session, MOCK_DEFAULT_PIN, CKU_CONTEXT_SPECIFIC));
}

TEST_F(MockTest, ClosingSessionsKeepsTokenObjectsAndLogin)
{
    const CK_SESSION_HANDLE one = open_session();
    const CK_SESSION_HANDLE two = open_session();
    ASSERT_EQ(CKR_OK, login(one));
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1};
    CK_OBJECT_HANDLE token_object = 0, session_object = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(one, &token, 1, &token_object));
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(one, nullptr, 0, &session_object));
    ASSERT_EQ(1u, the_objects->size() - 5);

    ASSERT_EQ(CKR_OK, list()->C_CloseSession(two));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_CloseSession(two));

    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, list()->C_CloseAllSessions(MOCK_SLOT_TWO_ID));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, list()->C_CloseAllSessions(53));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(one, &info));

    ASSERT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(one, &info));
    EXPECT_EQ(0u, tessik_dict_size(the_sessions));
    EXPECT_TRUE(logged_in);
    const CK_SESSION_HANDLE three = open_session();
    EXPECT_EQ(session_object + 1, three);
    EXPECT_EQ(std::string(1, '\1'), attribute(three, token_object, CKA_TOKEN));
    EXPECT_EQ(rv_text(CKR_OBJECT_HANDLE_INVALID), attribute(three, session_object, CKA_TOKEN));
    EXPECT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
    EXPECT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID));
}

/* However a session ends, its handle is refused from then on, by the next
 * call too: the one found last by the call before its end included. */
TEST_F(MockTest, EndedSessionIsNotFoundAgain)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    const std::function<void(CK_SESSION_HANDLE)> ends[] = {
        [](CK_SESSION_HANDLE session) { ASSERT_EQ(CKR_OK, list()->C_CloseSession(session)); },
        [](CK_SESSION_HANDLE) { ASSERT_EQ(CKR_OK, list()->C_CloseAllSessions(MOCK_SLOT_ONE_ID)); },
        [&](CK_SESSION_HANDLE) {
            ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
            ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
        },
    };
    for (size_t i = 0; i < std::size(ends); i++) {
        SCOPED_TRACE(i);
        const CK_SESSION_HANDLE other = open_session();
        const CK_SESSION_HANDLE session = open_session();
        CK_SESSION_INFO info;
        ASSERT_EQ(CKR_OK, list()->C_GetSessionInfo(other, &info));
        ASSERT_EQ(CKR_OK, list()->C_GetSessionInfo(session, &info));
        ends[i](session);
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(session, &info));
        EXPECT_EQ(i == 0 ? CKR_OK : CKR_SESSION_HANDLE_INVALID,
                  list()->C_GetSessionInfo(other, &info));
        const CK_SESSION_HANDLE next = open_session();
        EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(next, &info));
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(session, &info));
    }
}

/* Every allocation of C_OpenSession fails in turn: CKR_HOST_MEMORY, no
 * session, no handle used up. */
TEST_F(MockTest, OpenSessionWithoutMemoryUsesUpNoHandle)
{
    // In round n, n allocations go through before one fails, so each round gets one step further
    // into C_OpenSession. The loop ends with the first open that succeeds.
    for (long n = 0;; n++) {
        SCOPED_TRACE(n);
        // A stop for the case that the open never succeeds; the loop has no other bound.
        ASSERT_LT(n, 20);
        // The counter and the session count are read anew in each round, before failure is armed,
        // as the values a failed open must leave unchanged.
        const CK_ULONG counter = upcoming_handle();
        const uint32_t sessions = tessik_dict_size(the_sessions);
        CK_SESSION_HANDLE session = 0;
        CK_RV rv = CKR_OK;
        tessik_alloc_fail_after(n);
        const std::string report = stderr_of([&] {
            rv = list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                       &session);
        });
        tessik_alloc_fail_after(-1);
        if (rv == CKR_OK) {
            EXPECT_EQ(counter, session);
            // At least rounds 0, 1 and 2 must have failed. Without this check the test would pass
            // at once if the failure injection had no effect.
            EXPECT_GE(n, 3);
            break;
        }
        EXPECT_EQ(CKR_HOST_MEMORY, rv);
        EXPECT_EQ(0u, session);
        EXPECT_EQ(counter, upcoming_handle());
        EXPECT_EQ(sessions, tessik_dict_size(the_sessions));
        // Only the very first allocation, the session structure itself, has its report text
        // checked. Later failures are held to the result and to leaving nothing behind.
        if (n == 0) {
            EXPECT_EQ(not_true("sess != NULL", "mock_C_OpenSession"), report);
        }
    }
}

TEST_F(MockTest, InitTokenAcceptsOnlyTheFixedPinAndLabel)
{
    struct Case {
        const char *name;
        CK_SLOT_ID slot;
        const char *pin;
        CK_ULONG len;
        const char *label;
        CK_RV rv;
        const char *report;
    };
    // The label filled up with blanks, as C_GetTokenInfo returns it, is not accepted here:
    // C_InitToken wants the short form without padding.
    const char blank_label[] = "HTBP DNVYB                      ";
    // Rows with an empty report are ordinary refusals, which must print nothing. Rows with a text
    // break a precondition and are reported on stderr. "pin with its NUL" passes 9 bytes where the
    // PIN has 8, so the length has to match exactly.
    const Case cases[] = {
        {"null pin", MOCK_SLOT_ONE_ID, nullptr, 8, "HTBP DNVYB", CKR_ARGUMENTS_BAD,
         "tessik: 'pin != NULL' not true at mock_C_InitToken__specific_args\n"},
        /* The preconditions come before the slot. */
        {"null label, no token", MOCK_SLOT_TWO_ID, "MINT JAR", 8, nullptr, CKR_ARGUMENTS_BAD,
         "tessik: 'label != NULL' not true at mock_C_InitToken__specific_args\n"},
        {"no token", MOCK_SLOT_TWO_ID, "MINT JAR", 8, "HTBP DNVYB", CKR_TOKEN_NOT_PRESENT, ""},
        {"bad slot", 53, "MINT JAR", 8, "HTBP DNVYB", CKR_SLOT_ID_INVALID, ""},
        {"pin with its NUL", MOCK_SLOT_ONE_ID, "MINT JAR", 9, "HTBP DNVYB", CKR_PIN_INVALID, ""},
        {"default pin", MOCK_SLOT_ONE_ID, "tiwa", 4, "HTBP DNVYB", CKR_PIN_INVALID, ""},
        /* The PIN is tested before the label. */
        {"wrong pin and label", MOCK_SLOT_ONE_ID, "MINT JAM", 8, "other", CKR_PIN_INVALID, ""},
        {"padded label", MOCK_SLOT_ONE_ID, "MINT JAR", 8, blank_label, CKR_ARGUMENTS_BAD, ""},
        {"other label", MOCK_SLOT_ONE_ID, "MINT JAR", 8, "HTBP DNVY", CKR_ARGUMENTS_BAD, ""},
    };
    const CK_SESSION_HANDLE session = open_session();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.report, stderr_of([&] {
                      rv = list()->C_InitToken(c.slot, text(c.pin), c.len, text(c.label));
                  }));
        EXPECT_EQ(c.rv, rv);
        // After each refusal the current PIN must still be the default one, which also keeps the
        // rows independent of each other.
        EXPECT_EQ("tiwa", std::string(reinterpret_cast<char *>(the_pin), n_the_pin));
    }
    ASSERT_EQ(CKR_OK,
              list()->C_InitToken(MOCK_SLOT_ONE_ID, text("MINT JAR"), 8, text("HTBP DNVYB")));
    // A successful C_InitToken makes the PIN it was given the current one, so the default stops
    // working. The session opened before it can still be used to log in.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(session, MOCK_DEFAULT_PIN));
    EXPECT_EQ(CKR_OK, login(session, MOCK_SPECIFIC_PIN));
}

TEST_F(MockTest, InitPinAndSetPinReplaceThePin)
{
    const CK_SESSION_HANDLE session = open_session();
    struct Case {
        const char *name;
        std::function<CK_RV()> call;
        CK_RV rv;
        const char *report;
    };
    // Each call is wrong in a single respect. A null PIN with a length breaks the precondition and
    // is reported, while null with length 0 passes it and is then refused quietly as a PIN that
    // does not match.
    const Case refused[] = {
        {"InitPIN, unknown session", [] { return list()->C_InitPIN(999, text("MINT JAR"), 8); },
         CKR_SESSION_HANDLE_INVALID, ""},
        {"InitPIN, other pin", [&] { return list()->C_InitPIN(session, text("MINT JAM"), 8); },
         CKR_PIN_INVALID, ""},
        {"InitPIN, null pin", [&] { return list()->C_InitPIN(session, nullptr, 8); },
         CKR_ARGUMENTS_BAD,
         "tessik: 'pin != NULL || pin_len == 0' not true at mock_C_InitPIN__specific_args\n"},
        {"InitPIN, empty", [&] { return list()->C_InitPIN(session, nullptr, 0); }, CKR_PIN_INVALID,
         ""},
        {"SetPIN, unknown session",
         [] { return list()->C_SetPIN(999, text("tiwa"), 4, text("MINT JAR"), 8); },
         CKR_SESSION_HANDLE_INVALID, ""},
        {"SetPIN, wrong old pin",
         [&] { return list()->C_SetPIN(session, text("tiwx"), 4, text("MINT JAR"), 8); },
         CKR_PIN_INCORRECT, ""},
        {"SetPIN, old pin short",
         [&] { return list()->C_SetPIN(session, text("tiwa"), 3, text("MINT JAR"), 8); },
         CKR_PIN_INCORRECT, ""},
        {"SetPIN, other new pin",
         [&] { return list()->C_SetPIN(session, text("tiwa"), 4, text("1234"), 4); },
         CKR_PIN_INVALID, ""},
        {"SetPIN, null old pin",
         [&] { return list()->C_SetPIN(session, nullptr, 4, text("MINT JAR"), 8); },
         CKR_ARGUMENTS_BAD,
         "tessik: 'old_pin != NULL || old_len == 0' not true at mock_C_SetPIN__specific_args\n"},
        {"SetPIN, null new pin",
         [&] { return list()->C_SetPIN(session, text("tiwa"), 4, nullptr, 8); }, CKR_ARGUMENTS_BAD,
         "tessik: 'new_pin != NULL || new_len == 0' not true at mock_C_SetPIN__specific_args\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.report, stderr_of([&] { rv = c.call(); }));
        EXPECT_EQ(c.rv, rv);
        // An ASSERT, because the memcmp that follows reads four bytes and may run only once the
        // length is known to be four.
        ASSERT_EQ(4u, n_the_pin);
        EXPECT_EQ(0, memcmp(the_pin, "tiwa", 4));
    }

    /* From the default to the fixed PIN; then the old PIN is no longer
     * current. No login is needed for either call. */
    EXPECT_EQ(CKR_OK, list()->C_SetPIN(session, text("tiwa"), 4, text("MINT JAR"), 8));
    EXPECT_EQ(CKR_PIN_INCORRECT, list()->C_SetPIN(session, text("tiwa"), 4, text("MINT JAR"), 8));
    // The new PIN may equal the current one. Together with the refused call before it, this shows
    // that the old PIN is compared with whatever is current and not with the default.
    EXPECT_EQ(CKR_OK, list()->C_SetPIN(session, text("MINT JAR"), 8, text("MINT JAR"), 8));
    EXPECT_EQ(CKR_OK, list()->C_InitPIN(session, text("MINT JAR"), 8));
    EXPECT_EQ(CKR_OK, login(session, MOCK_SPECIFIC_PIN));
}

/* A PIN copy that cannot be made keeps the old PIN, whole and working. */
TEST_F(MockTest, PinCopyWithoutMemoryKeepsTheOldPin)
{
    const CK_SESSION_HANDLE session = open_session();
    struct Case {
        const char *name;
        std::function<CK_RV()> call;
    };
    // The arguments are all acceptable, so lack of memory is the only reason to fail. The name is
    // used twice: as the trace and as the function expected in the report.
    const Case cases[] = {
        {"mock_C_InitToken__specific_args",
         [] {
             return list()->C_InitToken(MOCK_SLOT_ONE_ID, text("MINT JAR"), 8, text("HTBP DNVYB"));
         }},
        {"mock_C_InitPIN__specific_args",
         [&] { return list()->C_InitPIN(session, text("MINT JAR"), 8); }},
        {"mock_C_SetPIN__specific_args",
         [&] { return list()->C_SetPIN(session, text("tiwa"), 4, text("MINT JAR"), 8); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CK_RV rv = CKR_OK;
        // With 0 the very next allocation fails, which in each of these calls must be the copy of
        // the PIN, as the report checked below shows.
        tessik_alloc_fail_after(0);
        const std::string report = stderr_of([&] { rv = c.call(); });
        tessik_alloc_fail_after(-1);
        EXPECT_EQ(CKR_HOST_MEMORY, rv);
        EXPECT_EQ(not_true("the_pin != NULL", c.name), report);
        // Logging in with the default PIN proves that it survived. The C_SetPIN row relies on this
        // too, since it gives that PIN as the old one after the other two calls have failed.
        EXPECT_EQ(CKR_OK, login(session, MOCK_DEFAULT_PIN));
        // The login is module-wide, so without this logout the next pass would be refused as
        // already logged in.
        EXPECT_EQ(CKR_OK, list()->C_Logout(session));
    }
}

} // namespace
