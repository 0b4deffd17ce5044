/* The token's lifecycle: the function list, initialization and its
 * argument checks, finalization, the library information, and what every
 * session-bound entry point answers while the module has no tables. */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "mock_fixture.h"

using namespace mock_test;

namespace
{

/* A fixture that starts from a torn-down token and leaves one behind. */
class LifecycleTest : public ::testing::Test
{
  protected:
    // The reset takes away what the initialization set up, so a test begins with the module not
    // initialized and without session tables.
    void SetUp() override
    {
        mock_module_init();
        mock_module_reset();
    }
    void TearDown() override
    {
        // A test that stops early may leave the failure armed; it is switched off first so that
        // neither the reset nor the next test runs into it.
        tessik_alloc_fail_after(-1);
        mock_module_reset();
    }
};

/* Each slot holds the token's own entry point while no control is active.
 * That every slot of the structure has its row, in its place, the build
 * checks (mock.cpp). */
TEST(FunctionList, HoldsTheTokensEntryPoints)
{
    EXPECT_EQ(2, mock_module.version.major);
    EXPECT_EQ(40, mock_module.version.minor);
    struct Slot {
        const char *name;
        void *held;
        void *expected;
    };
    const Slot slots[] = {
#define TEST_SLOT(name, entry, ...)                                                                \
    {"C_" #name, reinterpret_cast<void *>(mock_module.C_##name), reinterpret_cast<void *>(&entry)},
        MOCK_FUNCTIONS(TEST_SLOT)
#undef TEST_SLOT
    };
    EXPECT_EQ(68u, sizeof slots / sizeof slots[0]);
    for (const Slot &slot : slots) {
        SCOPED_TRACE(slot.name);
        EXPECT_EQ(slot.expected, slot.held);
    }
}

// Counts calls to the two callbacks below. Initialization looks at whether the callbacks are
// supplied and must not call them, so the tests expect this to stay 0.
int mutex_calls = 0;
// Separate from count_other because the create callback takes a pointer to the mutex pointer. It
// reports success without storing a mutex, which is enough as long as nobody calls it.
CK_RV count_create(CK_VOID_PTR *)
{
    mutex_calls++;
    return CKR_OK;
}
// Stands in for destroy, lock and unlock, which share one signature.
CK_RV count_other(CK_VOID_PTR)
{
    mutex_calls++;
    return CKR_OK;
}

// Two rules are tested in turn: the four mutex callbacks come all together or not at all, and then
// the OS locking flag has to be set, even when a full set of callbacks is supplied.
TEST_F(LifecycleTest, ChecksTheArgumentBlockInOrder)
{
    struct Case {
        const char *name;
        // False passes a null pointer in place of the argument block, which is accepted; an empty
        // block is not, since its flags lack OS locking.
        bool with_args;
        // Which of the four callbacks the block supplies.
        bool create, destroy, lock, unlock;
        CK_FLAGS flags;
        CK_RV rv;
        // The exact text expected on stderr, empty where the call succeeds.
        const char *report;
    };
    const Case cases[] = {
        {"no block", false, false, false, false, false, 0, CKR_OK, ""},
        {"no mutexes, os locking", true, false, false, false, false, CKF_OS_LOCKING_OK, CKR_OK, ""},
        {"all mutexes, os locking", true, true, true, true, true, CKF_OS_LOCKING_OK, CKR_OK, ""},
        /* The mutex check comes first: the missing flag is not reported. */
        {"create only, no flag", true, true, false, false, false, 0, CKR_ARGUMENTS_BAD,
         "tessik: invalid set of mutex calls supplied\n"},
        {"three of four", true, true, true, true, false, CKF_OS_LOCKING_OK, CKR_ARGUMENTS_BAD,
         "tessik: invalid set of mutex calls supplied\n"},
        {"no os locking", true, false, false, false, false, 0, CKR_CANT_LOCK,
         "tessik: can't do without os locking\n"},
        {"all mutexes, no os locking", true, true, true, true, true, 0, CKR_CANT_LOCK,
         "tessik: can't do without os locking\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed first, so members that the case does not set cannot hold leftovers that influence
        // the answer.
        CK_C_INITIALIZE_ARGS args{};
        args.CreateMutex = c.create ? count_create : nullptr;
        args.DestroyMutex = c.destroy ? count_other : nullptr;
        args.LockMutex = c.lock ? count_other : nullptr;
        args.UnlockMutex = c.unlock ? count_other : nullptr;
        args.flags = c.flags;
        mutex_calls = 0;
        // A code that no row expects, so a call that never ran could not pass as one of the
        // expected results.
        CK_RV rv = CKR_GENERAL_ERROR;
        const std::string report =
            stderr_of([&] { rv = mock_C_Initialize(c.with_args ? &args : nullptr); });
        EXPECT_EQ(c.rv, rv);
        EXPECT_EQ(c.report, report);
        // The module counts as initialized exactly when the call succeeded; a refused block must
        // not leave it half set up.
        EXPECT_EQ(c.rv == CKR_OK, mock_module_initialized());
        EXPECT_EQ(0, mutex_calls);
        // Without this a row that follows a successful one would be refused as a second
        // initialization, whatever its arguments.
        mock_module_reset();
    }
}

TEST_F(MockTest, SecondInitializeIsRefusedAndKeepsTheSessions)
{
    // Opened before the second call, so that its survival shows the tables were not rebuilt.
    const CK_SESSION_HANDLE session = open_session();
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    CK_RV rv = CKR_OK;
    // The argument block is valid, so what is refused is the repetition and not the arguments.
    EXPECT_EQ("tessik: C_Initialize called twice for same process\n",
              stderr_of([&] { rv = list()->C_Initialize(&args); }));
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, rv);
    EXPECT_TRUE(mock_module_initialized());
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(session, &info));
}

// The argument check runs even when the module is already initialized, and a failure there takes
// back the initialized flag while sessions, objects and login stay as they were.
TEST_F(MockTest, FailedArgumentCheckClearsTheFlagUntilTheNextInitialize)
{
    const CK_SESSION_HANDLE session = open_session();
    ASSERT_EQ(CKR_OK, login(session));
    // All zero: no mutex callbacks, which is allowed, and no OS locking flag, which is not.
    CK_C_INITIALIZE_ARGS bad{};
    // The answer is CKR_CANT_LOCK and not CKR_CRYPTOKI_ALREADY_INITIALIZED, so the arguments are
    // looked at before the repetition. The captured report is dropped on purpose of keeping the
    // output quiet.
    stderr_of([&] { EXPECT_EQ(CKR_CANT_LOCK, list()->C_Initialize(&bad)); });
    EXPECT_FALSE(mock_module_initialized());
    stderr_of([&] { EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, list()->C_Finalize(nullptr)); });

    /* The tables were kept meanwhile; a valid initialization replaces them. */
    CK_SESSION_INFO info;
    // The session calls go by the tables and not by the flag, which is why this still succeeds
    // while C_Finalize is refused.
    EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(session, &info));
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    // Accepted because the flag is clear; with the flag set, the same call would be refused as a
    // repetition.
    EXPECT_EQ(CKR_OK, list()->C_Initialize(&args));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(session, &info));
    /* Initialization leaves the login as it finds it: only a finalization
     * logs out. */
    const CK_SESSION_HANDLE again = open_session();
    // The login belongs to the module and not to one session, so it outlasts the session that made
    // it, and a new session meets it.
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, login(again));
}

TEST_F(MockTest, FinalizeChecksItsStateAndArgument)
{
    // Its address merely serves as a non-null argument; the value is not used.
    int reserved = 0;
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("reserved == NULL", "mock_C_Finalize"),
              stderr_of([&] { rv = list()->C_Finalize(&reserved); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    // The refusal comes before any teardown, so the module goes on as before and the valid call
    // below can succeed.
    EXPECT_TRUE(mock_module_initialized());

    EXPECT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    EXPECT_FALSE(mock_module_initialized());
    EXPECT_EQ(not_true("pkcs11_initialized", "mock_C_Finalize"),
              stderr_of([&] { rv = list()->C_Finalize(nullptr); }));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, rv);

    /* An argument while not initialized: the state is checked first, and
     * only its check reports. */
    EXPECT_EQ(not_true("pkcs11_initialized", "mock_C_Finalize"),
              stderr_of([&] { rv = list()->C_Finalize(&reserved); }));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, rv);
}

// Changes the PIN, two default objects, the set of token objects and the login, then finalizes and
// initializes, and checks that each is back to its starting state while handles go on counting.
TEST_F(MockTest, ReinitializationRestoresTheTokenButNotTheHandleCounter)
{
    CK_SESSION_HANDLE session = open_session();
    ASSERT_EQ(CKR_OK, list()->C_InitPIN(session, text(MOCK_SPECIFIC_PIN), 8));
    ASSERT_EQ(CKR_OK, list()->C_DestroyObject(session, MOCK_PUBLIC_KEY_PREFIX));
    // The attribute structure has a non-const value pointer, so the literal needs the cast; 7 is
    // the length of "changed" without its zero byte.
    CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char *>("changed"), 7};
    ASSERT_EQ(CKR_OK, list()->C_SetAttributeValue(session, MOCK_PUBLIC_KEY_CAPITALIZE, &label, 1));
    CK_BBOOL yes = CK_TRUE;
    // A token object does not go away with its session, so its absence at the end is due to the
    // reinitialization and not to the closed session.
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1};
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, &token, 1, &created));
    // Succeeds only with the PIN set above, which proves the change took effect before it is
    // undone.
    ASSERT_EQ(CKR_OK, login(session, MOCK_SPECIFIC_PIN));

    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));

    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetSessionInfo(session, &info));
    const CK_SESSION_HANDLE again = open_session();
    // Sessions and objects share the counter, and it is not reset: if the object was 102, the new
    // session is 103. A handle kept from before therefore does not come to name something new
    // here.
    EXPECT_EQ(created + 1, again);
    /* Logged out by the finalization, and the default PIN is back. */
    EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(again, &info));
    EXPECT_EQ(CKS_RO_PUBLIC_SESSION, info.state);
    // The refused attempt comes first, since after a successful login the answer could be that the
    // user is already logged in.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(again, MOCK_SPECIFIC_PIN));
    EXPECT_EQ(CKR_OK, login(again, MOCK_DEFAULT_PIN));
    EXPECT_EQ("Public Capitalize Key", attribute(again, MOCK_PUBLIC_KEY_CAPITALIZE, CKA_LABEL));
    EXPECT_EQ("Public prefix key", attribute(again, MOCK_PUBLIC_KEY_PREFIX, CKA_LABEL));
    EXPECT_EQ(rv_text(CKR_OBJECT_HANDLE_INVALID), attribute(again, created, CKA_TOKEN));
}

TEST_F(LifecycleTest, GetInfoWorksBeforeInitialization)
{
    CK_INFO info;
    // A pattern that none of the expected values matches, so a field the call forgets to fill is
    // noticed.
    memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(CKR_OK, mock_C_GetInfo(&info));
    EXPECT_EQ(2, info.cryptokiVersion.major);
    EXPECT_EQ(40, info.cryptokiVersion.minor);
    // The text fields are 32 bytes, padded with blanks and without a terminator. The string is
    // built with an explicit length for that reason, and the comparison covers the padding too.
    EXPECT_EQ("MOCK MANUFACTURER               ",
              std::string(reinterpret_cast<char *>(info.manufacturerID), 32));
    EXPECT_EQ(0u, info.flags);
    EXPECT_EQ("MOCK LIBRARY                    ",
              std::string(reinterpret_cast<char *>(info.libraryDescription), 32));
    EXPECT_EQ(45, info.libraryVersion.major);
    EXPECT_EQ(145, info.libraryVersion.minor);

    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("info", "mock_C_GetInfo"), stderr_of([&] { rv = mock_C_GetInfo(nullptr); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
}

// The session is looked up first: an open one gets the fixed answer that nothing runs in parallel,
// a closed one gets the invalid handle code.
TEST_F(MockTest, FunctionStatusAndCancelAnswerForOpenSessionsOnly)
{
    const CK_SESSION_HANDLE session = open_session();
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, mock_C_GetFunctionStatus(session));
    EXPECT_EQ(CKR_FUNCTION_NOT_PARALLEL, mock_C_CancelFunction(session));
    ASSERT_EQ(CKR_OK, list()->C_CloseSession(session));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, mock_C_GetFunctionStatus(session));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, mock_C_CancelFunction(session));
}

TEST(FunctionList, PlaceholderGetFunctionListReportsAndRefuses)
{
    // Starts as null and must still be null after the refused call.
    CK_FUNCTION_LIST_PTR out = nullptr;
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_reached("mock_C_GetFunctionList_not_supported"),
              stderr_of([&] { rv = mock_C_GetFunctionList_not_supported(&out); }));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, rv);
    EXPECT_EQ(nullptr, out);
}

// Enumeration callback that appends the handle to the vector behind `user_data`. It returns true
// each time, so the enumeration runs to its end and the vector holds every object visited.
bool count_object(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *, void *user_data)
{
    static_cast<std::vector<CK_OBJECT_HANDLE> *>(user_data)->push_back(handle);
    return true;
}

TEST_F(MockTest, ResetLeavesTheDefaultObjectsAndNothingElse)
{
    const CK_SESSION_HANDLE session = open_session();
    ASSERT_EQ(CKR_OK, login(session));
    // Takes one of the default objects away, so that the reset has something to restore and not
    // just something to remove.
    ASSERT_EQ(CKR_OK, list()->C_DestroyObject(session, MOCK_LABELLED_DATA));
    mock_module_reset();

    EXPECT_FALSE(mock_module_initialized());
    // These variables are the module's own state, read directly because no entry point would
    // answer without tables. The PIN pointer and its length have to be cleared together.
    EXPECT_EQ(nullptr, the_sessions);
    EXPECT_EQ(nullptr, the_pin);
    EXPECT_EQ(0u, n_the_pin);
    EXPECT_FALSE(logged_in);
    std::vector<CK_OBJECT_HANDLE> handles;
    // No session exists after the reset, so 0 is passed and just the token's own objects are
    // visited.
    mock_module_enumerate_objects(0, count_object, &handles);
    // The enumeration promises no order, so the handles are sorted before they are compared.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{2, 3, 4, 5, 6}), handles);
}

/* Every entry point that needs the session table, called while there is
 * none: each answers CKR_CRYPTOKI_NOT_INITIALIZED. The arguments are
 * otherwise valid, so that no precondition answers first. */
TEST_F(LifecycleTest, SessionBoundEntryPointsAnswerNotInitializedWithoutTables)
{
    CK_FUNCTION_LIST *f = list();
    // Serves as input, output, PIN-free state and signature for the calls below. Sharing it is
    // possible because each call is refused before it uses the contents.
    CK_BYTE buf[64] = "data";
    CK_ULONG len = sizeof buf;
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_HANDLE handle2 = 0;
    CK_SESSION_HANDLE session = 0;
    CK_SESSION_INFO info;
    CK_MECHANISM cap = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};
    CK_MECHANISM generate = {CKM_MOCK_GENERATE, const_cast<char *>("generate"), 8};
    CK_MECHANISM wrap = {CKM_MOCK_WRAP, const_cast<char *>("wrap"), 4};
    CK_MECHANISM derive = {CKM_MOCK_DERIVE, const_cast<char *>("derive"), 6};
    CK_OBJECT_CLASS klass = CKO_DATA;
    CK_ATTRIBUTE templ = {CKA_CLASS, &klass, sizeof klass};
    // Not zero, and no such session exists. With a session table the answer would be an invalid
    // handle; without one it has to be that the module is not initialized.
    const CK_SESSION_HANDLE s = 101;
    const CK_ULONG seed_len = 4;

    struct Case {
        const char *name;
        std::function<CK_RV()> call;
    };
    // The closures share the locals above by reference. A row belongs here for each call that
    // needs a session, and C_OpenSession and C_CloseAllSessions are included because they need the
    // table too.
    const Case cases[] = {
        {"OpenSession",
         [&] {
             return f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                     &session);
         }},
        {"CloseSession", [&] { return f->C_CloseSession(s); }},
        {"CloseAllSessions", [&] { return f->C_CloseAllSessions(MOCK_SLOT_ONE_ID); }},
        {"GetSessionInfo", [&] { return f->C_GetSessionInfo(s, &info); }},
        {"GetOperationState", [&] { return f->C_GetOperationState(s, buf, &len); }},
        {"SetOperationState", [&] { return f->C_SetOperationState(s, buf, 8, 0, 0); }},
        {"InitPIN", [&] { return f->C_InitPIN(s, text(MOCK_SPECIFIC_PIN), 8); }},
        {"SetPIN",
         [&] { return f->C_SetPIN(s, text(MOCK_DEFAULT_PIN), 4, text(MOCK_SPECIFIC_PIN), 8); }},
        {"Login", [&] { return f->C_Login(s, CKU_USER, text(MOCK_DEFAULT_PIN), 4); }},
        {"Logout", [&] { return f->C_Logout(s); }},
        {"CreateObject", [&] { return f->C_CreateObject(s, &templ, 1, &handle); }},
        {"CopyObject", [&] { return f->C_CopyObject(s, 2, &templ, 1, &handle); }},
        {"DestroyObject", [&] { return f->C_DestroyObject(s, 2); }},
        {"GetObjectSize", [&] { return f->C_GetObjectSize(s, 2, &len); }},
        {"GetAttributeValue", [&] { return f->C_GetAttributeValue(s, 2, &templ, 1); }},
        {"SetAttributeValue", [&] { return f->C_SetAttributeValue(s, 2, &templ, 1); }},
        {"FindObjectsInit", [&] { return f->C_FindObjectsInit(s, &templ, 1); }},
        {"FindObjects", [&] { return f->C_FindObjects(s, &handle, 1, &len); }},
        {"FindObjectsFinal", [&] { return f->C_FindObjectsFinal(s); }},
        {"EncryptInit", [&] { return f->C_EncryptInit(s, &cap, MOCK_PUBLIC_KEY_CAPITALIZE); }},
        {"Encrypt", [&] { return f->C_Encrypt(s, buf, 4, buf, &len); }},
        {"EncryptUpdate", [&] { return f->C_EncryptUpdate(s, buf, 4, buf, &len); }},
        {"EncryptFinal", [&] { return f->C_EncryptFinal(s, buf, &len); }},
        {"DecryptInit", [&] { return f->C_DecryptInit(s, &cap, MOCK_PRIVATE_KEY_CAPITALIZE); }},
        {"Decrypt", [&] { return f->C_Decrypt(s, buf, 4, buf, &len); }},
        {"DecryptUpdate", [&] { return f->C_DecryptUpdate(s, buf, 4, buf, &len); }},
        {"DecryptFinal", [&] { return f->C_DecryptFinal(s, buf, &len); }},
        {"DigestInit", [&] { return f->C_DigestInit(s, &count); }},
        {"Digest", [&] { return f->C_Digest(s, buf, 4, buf, &len); }},
        {"DigestUpdate", [&] { return f->C_DigestUpdate(s, buf, 4); }},
        {"DigestKey", [&] { return f->C_DigestKey(s, 4); }},
        {"DigestFinal", [&] { return f->C_DigestFinal(s, buf, &len); }},
        {"SignInit", [&] { return f->C_SignInit(s, &prefix, MOCK_PRIVATE_KEY_PREFIX); }},
        {"Sign", [&] { return f->C_Sign(s, buf, 4, buf, &len); }},
        {"SignUpdate", [&] { return f->C_SignUpdate(s, buf, 4); }},
        {"SignFinal", [&] { return f->C_SignFinal(s, buf, &len); }},
        {"SignRecoverInit",
         [&] { return f->C_SignRecoverInit(s, &prefix, MOCK_PRIVATE_KEY_PREFIX); }},
        {"SignRecover", [&] { return f->C_SignRecover(s, buf, 4, buf, &len); }},
        {"VerifyInit", [&] { return f->C_VerifyInit(s, &prefix, MOCK_PUBLIC_KEY_PREFIX); }},
        {"Verify", [&] { return f->C_Verify(s, buf, 4, buf, 4); }},
        {"VerifyUpdate", [&] { return f->C_VerifyUpdate(s, buf, 4); }},
        {"VerifyFinal", [&] { return f->C_VerifyFinal(s, buf, 4); }},
        {"VerifyRecoverInit",
         [&] { return f->C_VerifyRecoverInit(s, &prefix, MOCK_PUBLIC_KEY_PREFIX); }},
        {"VerifyRecover", [&] { return f->C_VerifyRecover(s, buf, 4, buf, &len); }},
        {"DigestEncryptUpdate", [&] { return f->C_DigestEncryptUpdate(s, buf, 4, buf, &len); }},
        {"DecryptDigestUpdate", [&] { return f->C_DecryptDigestUpdate(s, buf, 4, buf, &len); }},
        {"SignEncryptUpdate", [&] { return f->C_SignEncryptUpdate(s, buf, 4, buf, &len); }},
        {"DecryptVerifyUpdate", [&] { return f->C_DecryptVerifyUpdate(s, buf, 4, buf, &len); }},
        {"GenerateKey", [&] { return f->C_GenerateKey(s, &generate, &templ, 1, &handle); }},
        {"GenerateKeyPair",
         [&] {
             return f->C_GenerateKeyPair(s, &generate, &templ, 1, &templ, 1, &handle, &handle2);
         }},
        {"WrapKey",
         [&] {
             // Uses a private key without a login, yet the expected answer is still that the
             // module is not initialized: the missing table is noticed before the key and login
             // checks.
             return f->C_WrapKey(s, &wrap, MOCK_PRIVATE_KEY_CAPITALIZE, MOCK_PUBLIC_KEY_CAPITALIZE,
                                 buf, &len);
         }},
        {"UnwrapKey",
         [&] {
             return f->C_UnwrapKey(s, &wrap, MOCK_PRIVATE_KEY_CAPITALIZE, buf, 4, &templ, 1,
                                   &handle);
         }},
        {"DeriveKey",
         [&] {
             return f->C_DeriveKey(s, &derive, MOCK_PRIVATE_KEY_CAPITALIZE, &templ, 1, &handle);
         }},
        {"SeedRandom", [&] { return f->C_SeedRandom(s, buf, seed_len); }},
        {"GenerateRandom", [&] { return f->C_GenerateRandom(s, buf, 4); }},
        {"GetFunctionStatus", [&] { return f->C_GetFunctionStatus(s); }},
        {"CancelFunction", [&] { return f->C_CancelFunction(s); }},
    };
    // The fixture's reset and a real C_Finalize are two different ways to arrive at a module
    // without tables, and both must give the same answers.
    for (int pass = 0; pass < 2; pass++) {
        /* Before any initialization, then after a finalization. */
        if (pass == 1) {
            // A complete cycle, so the second pass meets a module that had tables and gave them
            // up.
            CK_C_INITIALIZE_ARGS args = os_locking_args();
            ASSERT_EQ(CKR_OK, mock_C_Initialize(&args));
            ASSERT_EQ(CKR_OK, mock_C_Finalize(nullptr));
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pass ? " after finalize" : " after reset"));
            // Read before each call, so that even a failed C_OpenSession or C_CreateObject is
            // shown not to use up a handle.
            const CK_ULONG counter = peek_next_handle();
            CK_RV rv = CKR_OK;
            const std::string report = stderr_of([&] { rv = c.call(); });
            EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, rv);
            // Nothing is printed here, in contrast to C_Finalize, which reports a failed
            // precondition when the module is not initialized.
            EXPECT_EQ("", report);
            EXPECT_EQ(counter, peek_next_handle());
        }
    }
}

/* Every allocation C_Initialize makes is made to fail in turn: each such
 * call answers CKR_HOST_MEMORY and changes nothing (the new state is made
 * beside the old one), and a later initialization brings back the complete
 * token. */
TEST_F(LifecycleTest, InitializeWithoutMemoryFailsCleanly)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    /* The state mock_module_reset leaves: the default objects, no session
     * table, no PIN. */
    ObjectStore *const objects = the_objects;
    ASSERT_NE(nullptr, objects);
    const CK_ULONG next = peek_next_handle();
    int failures = 0;
    for (long n = 0;; n++) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 100);
        tessik_alloc_fail_after(n);
        CK_RV rv = CKR_OK;
        stderr_of([&] { rv = mock_C_Initialize(&args); });
        tessik_alloc_fail_after(-1);
        if (rv == CKR_OK) break;
        failures++;
        EXPECT_EQ(CKR_HOST_MEMORY, rv);
        EXPECT_FALSE(mock_module_initialized());
        EXPECT_EQ(nullptr, the_sessions);
        EXPECT_EQ(nullptr, the_pin);
        EXPECT_EQ(0u, n_the_pin);
        EXPECT_EQ(objects, the_objects);
        std::vector<CK_OBJECT_HANDLE> handles;
        mock_module_enumerate_objects(0, count_object, &handles);
        EXPECT_EQ(5u, handles.size());
        EXPECT_EQ(next, peek_next_handle());
    }
    EXPECT_GT(failures, 2);
    EXPECT_TRUE(mock_module_initialized());
    EXPECT_EQ("tiwa", std::string(reinterpret_cast<char *>(the_pin), n_the_pin));
    std::vector<CK_OBJECT_HANDLE> handles;
    mock_module_enumerate_objects(0, count_object, &handles);
    EXPECT_EQ(5u, handles.size());
}

/* In a fresh process the first handle is 101. The death-test machinery
 * runs the statement in a new process started from scratch. */
TEST(Handles, FirstSessionOfAFreshProcessIs101)
{
    // This style starts the test program anew for the death test and does not just fork, so the
    // child does not inherit a counter already moved by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the result out of the child: 0 for handle 101, 1 for another handle, 2
    // if initializing or opening the session failed. Leaving through `_exit` skips the exit
    // handlers and buffered output of the test program.
    EXPECT_EXIT(
        {
            mock_module_init();
            CK_C_INITIALIZE_ARGS args = os_locking_args();
            CK_SESSION_HANDLE session = 0;
            if (mock_C_Initialize(&args) != CKR_OK ||
                mock_C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK)
                _exit(2);
            _exit(session == 101 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// In one process a second C_Initialize is refused, but a forked child inherits the initialized
// state and still has to be able to initialize for itself, without an effect on its parent.
TEST_F(MockTest, ForkedChildInitializesAgain)
{
    const CK_SESSION_HANDLE session = open_session();
    // Output still waiting in the stdio buffers would be copied into the child and could then
    // appear twice.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        CK_SESSION_INFO info;
        // The child uses no gtest checks, since their results would be lost with the process. It
        // collects bits: 1 for a refused initialization, 2 for an inherited session that is still
        // valid, so 3 means both.
        int status = 0;
        if (mock_C_Initialize(&args) != CKR_OK) status |= 1;
        /* The inherited sessions are replaced. */
        if (mock_C_GetSessionInfo(session, &info) != CKR_SESSION_HANDLE_INVALID) status |= 2;
        // Ends the child here; returning would let it carry on with the remaining tests as a
        // second copy of the runner.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit status means something only after a normal exit; a child killed by a signal is
    // caught here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    /* The parent's state is its own. */
    CK_SESSION_INFO info;
    // The child replaced its own copy of the tables, so the session opened before the fork is
    // still valid in the parent.
    EXPECT_EQ(CKR_OK, list()->C_GetSessionInfo(session, &info));
}

} // namespace
