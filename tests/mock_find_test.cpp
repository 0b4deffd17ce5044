/* Object search, and the enumeration and object-adding helpers for
 * programs that link the token directly. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attrs.h"
#include "mock_fixture.h"

using namespace mock_test;

namespace
{

using Handles = std::vector<CK_OBJECT_HANDLE>;

using FindTest = SessionTest;

// Each case runs twice, before and after login, against the token's default objects 2 to 6.
// Handles 3 and 5 are private and may show up only in the logged-in column.
TEST_F(FindTest, TemplatesSelectTheVisibleMatches)
{
    CK_OBJECT_CLASS public_key = CKO_PUBLIC_KEY, private_key = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "HTBP DNVYB";
    struct Case {
        const char *name;
        std::vector<CK_ATTRIBUTE> templ;
        Handles logged_out, logged_in;
    };
    // A template matches on the exact byte length as well as on the bytes. The stored label has 10
    // bytes, so asking for 11, which takes in the terminating NUL, finds nothing. Every entry of a
    // template must hold, so two different CKA_CLASS values in one template rule out every object.
    const Case cases[] = {
        {"empty", {}, {2, 4, 6}, {2, 3, 4, 5, 6}},
        {"public keys", {{CKA_CLASS, &public_key, sizeof public_key}}, {4, 6}, {4, 6}},
        {"private keys", {{CKA_CLASS, &private_key, sizeof private_key}}, {}, {3, 5}},
        {"label", {{CKA_LABEL, label, 10}}, {2}, {2}},
        {"label with its NUL", {{CKA_LABEL, label, 11}}, {}, {}},
        {"token objects", {{CKA_TOKEN, &yes, 1}}, {}, {}},
        {"always authenticate", {{CKA_ALWAYS_AUTHENTICATE, &yes, 1}}, {6}, {5, 6}},
        {"two values of one type",
         {{CKA_CLASS, &public_key, sizeof public_key},
          {CKA_CLASS, &private_key, sizeof private_key}},
         {},
         {}},
        {"class and value",
         {{CKA_CLASS, &public_key, sizeof public_key}, {CKA_VALUE, const_cast<char *>("plumb"), 5}},
         {4, 6},
         {4, 6}},
    };
    // The logged-out pass has to come first, because nothing here logs out again and the login
    // holds for all the cases that follow it.
    for (bool in : {false, true}) {
        if (in) {
            ASSERT_EQ(CKR_OK, login(session));
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(in);
            // The cases are const while find() takes a non-const pointer, hence the copy. An empty
            // template is passed explicitly as a null pointer with count 0, since data() of an
            // empty vector is not guaranteed to be null.
            std::vector<CK_ATTRIBUTE> templ = c.templ;
            EXPECT_EQ(in ? c.logged_in : c.logged_out,
                      find(session, templ.empty() ? nullptr : templ.data(), templ.size()));
        }
    }
}

// One search is drained with changing batch sizes: handles 2, 4 and 6 come first, then the twelve
// created ones, with no gap or repeat between calls.
TEST_F(FindTest, MatchesComeOutSmallestFirstInBatches)
{
    /* Created objects land in other buckets than the defaults, so the
     * order is the sort's, not the table's. */
    CK_OBJECT_HANDLE created[12];
    for (auto &object : created)
        ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, nullptr, 0, &object));
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    CK_OBJECT_HANDLE out[3] = {0, 0, 0};
    // A value that no call can return here, so the check for 2 shows that the count was really
    // written.
    CK_ULONG n = 99;
    ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 2, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ((Handles{2, 4}), Handles(out, out + 2));
    // The limit is 1 although 13 handles are left, so the call must hand out just 6 and keep the
    // rest for later.
    ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 1, &n));
    EXPECT_EQ((Handles{6}), Handles(out, out + n));
    Handles rest;
    // A count of 0 is the only sign of the end. The twelve remaining handles take four full
    // batches of 3 and then a fifth call that returns none.
    do {
        ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 3, &n));
        rest.insert(rest.end(), out, out + n);
    } while (n != 0);
    // Handles are given out in rising order, so creation order is also the sorted order.
    EXPECT_EQ(Handles(created, created + 12), rest);
    // A search that has run dry is still active: it goes on answering CKR_OK with 0 handles until
    // it is ended, and does not turn into CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(CKR_OK, list()->C_FindObjects(session, out, 3, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(FindTest, SessionObjectsAreFoundOnlyInTheirSession)
{
    const CK_SESSION_HANDLE other = open_session();
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE mine = {CKA_LABEL, const_cast<char *>("mine"), 4};
    // CKA_TOKEN set to true puts the object in the token's store, where other sessions see it too.
    // Without it the object belongs to the session that created it.
    CK_ATTRIBUTE shared[] = {{CKA_LABEL, const_cast<char *>("mine"), 4}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE session_object = 0, token_object = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, &mine, 1, &session_object));
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, shared, 2, &token_object));
    // Results from the two stores are merged by handle. The session object was created first, so
    // it has the smaller handle and precedes the token object.
    EXPECT_EQ((Handles{session_object, token_object}), find(session, &mine, 1));
    EXPECT_EQ((Handles{token_object}), find(other, &mine, 1));
}

// The result set is fixed by C_FindObjectsInit. Of the changes made afterwards, the new object is
// not reported and the destroyed object 4 still is, so a caller can receive a handle that no
// longer exists.
TEST_F(FindTest, SearchIsASnapshot)
{
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, nullptr, 0, &created));
    ASSERT_EQ(CKR_OK, list()->C_DestroyObject(session, 4));
    CK_OBJECT_HANDLE out[8];
    CK_ULONG n = 0;
    ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 8, &n));
    EXPECT_EQ((Handles{2, 4, 6}), Handles(out, out + n));
}

// A session has one search at a time, and starting a search or a cipher ends what was active
// before. The steps build on each other's state, so their order matters.
TEST_F(FindTest, SearchStateAndOtherOperations)
{
    CK_OBJECT_HANDLE out[4];
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjects(session, out, 4, &n));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjectsFinal(session));

    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsFinal(session));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjectsFinal(session));

    /* A restarted search starts over. */
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    // Taking 2 and 4 leaves only 6 in this search. If the next init continued it instead of
    // starting over, the read after it would return {6} and not all three.
    ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 2, &n));
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 4, &n));
    EXPECT_EQ((Handles{2, 4, 6}), Handles(out, out + n));

    /* A cipher init ends the search... */
    CK_MECHANISM cap = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &cap, MOCK_PUBLIC_KEY_CAPITALIZE));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjects(session, out, 4, &n));

    /* ...and a search ends the cipher and the digest. */
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    CK_BYTE data[] = "abc";
    CK_BYTE enc[8];
    CK_ULONG enc_len = sizeof enc;
    // The arguments are valid, so the refusal can only come from the missing operation.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              list()->C_EncryptUpdate(session, data, 3, enc, &enc_len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestUpdate(session, data, 3));
    // The two refused updates leave the search alone: all three visible objects are still to be
    // fetched.
    EXPECT_EQ(CKR_OK, list()->C_FindObjects(session, out, 4, &n));
    EXPECT_EQ(3u, n);
}

// Session 999 does not exist, yet the argument error is expected, which shows that the arguments
// are checked before the session is looked up.
TEST_F(FindTest, FindObjectsChecksItsPointersFirst)
{
    CK_OBJECT_HANDLE out[2];
    // Stays 77 through all the refused calls: a failed precondition must not write the caller's
    // count.
    CK_ULONG n = 77;
    struct Case {
        std::function<CK_RV()> call;
        std::string report;
    };
    const Case cases[] = {
        {[&] { return list()->C_FindObjects(999, nullptr, 2, &n); },
         not_true("objects", "mock_C_FindObjects")},
        {[&] { return list()->C_FindObjects(999, out, 2, nullptr); },
         not_true("object_count", "mock_C_FindObjects")},
        {[&] { return list()->C_FindObjects(999, out, 0, &n); },
         not_true("max_object_count != 0", "mock_C_FindObjects")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.report, stderr_of([&] { rv = c.call(); }));
        EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
        EXPECT_EQ(77u, n);
    }
    // With good arguments the same handle gives the session error, which confirms that 999 was
    // invalid all along.
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_FindObjects(999, out, 2, &n));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_FindObjectsInit(999, nullptr, 0));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_FindObjectsFinal(999));
}

TEST_F(FindTest, BadTemplatesStartNoSearch)
{
    // A null value that claims 10 bytes cannot be compared, unlike the null value of length 0
    // further down.
    CK_ATTRIBUTE null_value = {CKA_LABEL, nullptr, 10};
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("template != NULL || count == 0", "mock_C_FindObjectsInit"),
              stderr_of([&] { rv = list()->C_FindObjectsInit(session, nullptr, 1); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    char buffer[16] = "HTBP DNVYB";
    CK_ATTRIBUTE unavailable = {CKA_LABEL, buffer, CK_UNAVAILABLE_INFORMATION};
    for (CK_ATTRIBUTE *bad : {&null_value, &unavailable}) {
        EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, list()->C_FindObjectsInit(session, bad, 1));
        // Ending a search fails only if none is active, so this shows that the refused init left
        // nothing behind.
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjectsFinal(session));
    }
    /* A null value of length 0 matches an empty value. */
    CK_OBJECT_HANDLE empty = 0;
    CK_ATTRIBUTE empty_label = {CKA_LABEL, const_cast<char *>(""), 0};
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, &empty_label, 1, &empty));
    CK_ATTRIBUTE no_value = {CKA_LABEL, nullptr, 0};
    EXPECT_EQ(Handles{empty}, find(session, &no_value, 1));
}

/* Each allocation of C_FindObjectsInit fails in turn: CKR_HOST_MEMORY, and
 * the search that was running goes on with what it had left. */
TEST_F(FindTest, InitWithoutMemoryKeepsTheRunningSearch)
{
    // Together with the visible defaults 2, 4 and 6 these make 23 matches, the number the checks
    // below rely on.
    for (int i = 0; i < 20; i++) {
        CK_OBJECT_HANDLE object = 0;
        ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, nullptr, 0, &object));
    }
    CK_OBJECT_HANDLE out[32];
    CK_ULONG n = 0;
    // The number of allocations allowed to succeed grows by one each round, until the init gets
    // through. The limit of 10 keeps the loop from running forever should that never happen.
    for (long fail = 0;; fail++) {
        SCOPED_TRACE(fail);
        ASSERT_LT(fail, 10);
        // Each round needs a fresh search with one handle already taken. That makes the old search
        // tell apart from a new one: 22 handles left starting at 4, against 23.
        ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
        ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 1, &n));
        ASSERT_EQ(2u, out[0]);
        CK_RV rv = CKR_OK;
        CK_ATTRIBUTE *none = nullptr;
        // The failure is armed for the second init alone and lifted right after it, so that the
        // read below tests the search and not the allocator.
        tessik_alloc_fail_after(fail);
        stderr_of([&] { rv = list()->C_FindObjectsInit(session, none, 0); });
        tessik_alloc_fail_after(-1);
        ASSERT_EQ(CKR_OK, list()->C_FindObjects(session, out, 32, &n));
        if (rv == CKR_OK) {
            EXPECT_EQ(23u, n);
            break;
        }
        EXPECT_EQ(CKR_HOST_MEMORY, rv);
        EXPECT_EQ(22u, n);
        EXPECT_EQ(4u, out[0]);
    }
}

// The user data must point to a Handles vector. Returning true asks for the next object.
bool collect(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *, void *user_data)
{
    static_cast<Handles *>(user_data)->push_back(handle);
    return true;
}

// Records the handle like collect(), but false ends the enumeration, so one entry is expected
// however many objects there are.
bool stop_at_first(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *, void *user_data)
{
    static_cast<Handles *>(user_data)->push_back(handle);
    return false;
}

TEST_F(FindTest, EnumerationVisitsTokenThenSessionObjects)
{
    CK_OBJECT_HANDLE own = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, nullptr, 0, &own));
    Handles all;
    mock_module_enumerate_objects(session, collect, &all);
    /* Private objects too, logged in or not; the session's last. */
    ASSERT_EQ(6u, all.size());
    EXPECT_EQ(own, all.back());
    // Token objects come in no promised order, so they are sorted before the comparison. The last
    // entry, already checked to be the session's own object, is left out.
    Handles sorted(all.begin(), all.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((Handles{2, 3, 4, 5, 6}), sorted);

    Handles token_only;
    // Handle 0 names no session, and neither does 999 below. Both give the five token objects
    // alone, without an error.
    mock_module_enumerate_objects(0, collect, &token_only);
    EXPECT_EQ(5u, token_only.size());
    Handles unknown;
    mock_module_enumerate_objects(999, collect, &unknown);
    EXPECT_EQ(5u, unknown.size());

    Handles first;
    mock_module_enumerate_objects(session, stop_at_first, &first);
    EXPECT_EQ(1u, first.size());
    // The first object visited must be a token object, as the session's objects come after them.
    EXPECT_NE(own, first[0]);
}

// No fixture is used, because the test needs the token in states that the fixture's setup would
// not leave it in.
TEST(EnumerateDeath, NeedsTheTableAndACallback)
{
    // The threadsafe style runs the test program anew for each death check instead of continuing
    // in a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mock_module_init();
    mock_module_reset();
    EXPECT_DEATH(mock_module_enumerate_objects(0, nullptr, nullptr), "func != NULL");
    ASSERT_EQ(CKR_OK, mock_C_Initialize(nullptr));
    ASSERT_EQ(CKR_OK, mock_C_Finalize(nullptr));
    // Finalizing has dropped the object table. A real callback is passed, so the missing table is
    // the only thing left to fail on.
    EXPECT_DEATH(mock_module_enumerate_objects(0, collect, nullptr), "the_objects != NULL");
    mock_module_reset();
}

TEST_F(FindTest, AddedObjectsBecomeTokenObjects)
{
    char label[] = "added";
    CK_ATTRIBUTE attrs[] = {{CKA_LABEL, label, 5}, {CKA_ARRAY_END, nullptr, 0}};
    CK_ATTRIBUTE match = {CKA_LABEL, label, 5};
    struct Case {
        const char *name;
        std::function<void()> call;
        std::string report;
    };
    const Case refused[] = {
        {"add, slot 134", [&] { mock_module_add_object(MOCK_SLOT_TWO_ID, attrs); },
         not_true("slot_id == MOCK_SLOT_ONE_ID", "mock_module_add_object")},
        {"add, no array", [&] { mock_module_add_object(MOCK_SLOT_ONE_ID, nullptr); },
         not_true("attrs != NULL", "mock_module_add_object")},
        /* A refused array is freed, not leaked (the sanitizer build checks). */
        {"take, slot 134",
         [&] { mock_module_take_object(MOCK_SLOT_TWO_ID, tessik_attrs_dup(attrs)); },
         not_true("slot_id == MOCK_SLOT_ONE_ID", "mock_module_take_object")},
        {"take, no array", [&] { mock_module_take_object(MOCK_SLOT_ONE_ID, nullptr); },
         not_true("attrs != NULL", "mock_module_take_object")},
    };
    const CK_ULONG counter = upcoming_handle();
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.report, stderr_of(c.call));
        EXPECT_EQ(counter, upcoming_handle());
        EXPECT_EQ(5u, the_objects->size());
    }

    const CK_SESSION_HANDLE other = open_session();
    mock_module_add_object(MOCK_SLOT_ONE_ID, attrs);
    EXPECT_EQ(Handles{counter + 1}, find(session, &match, 1));
    mock_module_take_object(MOCK_SLOT_ONE_ID, tessik_attrs_dup(attrs));
    EXPECT_EQ((Handles{counter + 1, counter + 2}), find(other, &match, 1));
    /* The caller's array is its own still. */
    EXPECT_EQ(label, attrs[0].pValue);
}

} // namespace
