/* The object stores: the default objects, the private-object rule, and
 * creating, copying, destroying, reading and changing objects. */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "attrs.h"
#include "mock_fixture.h"

using namespace mock_test;

namespace
{

// One-byte strings matching a stored CK_BBOOL. The count constructor is needed for F: a "\0"
// literal would stop at its first byte and give an empty string.
const std::string T(1, '\1');
const std::string F(1, '\0');

using ObjectsTest = SessionTest;

/* Every attribute of every default object, in array order, and nothing
 * more: the object size is the sum of these lengths. */
TEST_F(ObjectsTest, DefaultObjectsHoldTheirAttributes)
{
    ASSERT_EQ(CKR_OK, login(session));
    const std::string cap = ulong_bytes(CKM_MOCK_CAPITALIZE);
    const std::string pre = ulong_bytes(CKM_MOCK_PREFIX);
    struct Object {
        CK_OBJECT_HANDLE handle;
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> attrs;
        CK_ULONG size;
    };
    const Object objects[] = {
        {2, {{CKA_CLASS, ulong_bytes(CKO_DATA)}, {CKA_LABEL, "HTBP DNVYB"}}, 18},
        {3,
         {{CKA_CLASS, ulong_bytes(CKO_PRIVATE_KEY)},
          {CKA_LABEL, "Private Capitalize Key"},
          {CKA_ALLOWED_MECHANISMS, cap},
          {CKA_DECRYPT, T},
          {CKA_PRIVATE, T},
          {CKA_WRAP, T},
          {CKA_UNWRAP, T},
          {CKA_DERIVE, T},
          {CKA_VALUE, "plumb"}},
         48},
        {4,
         {{CKA_CLASS, ulong_bytes(CKO_PUBLIC_KEY)},
          {CKA_LABEL, "Public Capitalize Key"},
          {CKA_ALLOWED_MECHANISMS, cap},
          {CKA_ENCRYPT, T},
          {CKA_PRIVATE, F},
          {CKA_VALUE, "plumb"}},
         44},
        {5,
         {{CKA_CLASS, ulong_bytes(CKO_PRIVATE_KEY)},
          {CKA_LABEL, "Private prefix key"},
          {CKA_ALLOWED_MECHANISMS, pre},
          {CKA_SIGN, T},
          {CKA_PRIVATE, T},
          {CKA_ALWAYS_AUTHENTICATE, T},
          {CKA_VALUE, "plumb"}},
         42},
        {6,
         {{CKA_CLASS, ulong_bytes(CKO_PUBLIC_KEY)},
          {CKA_LABEL, "Public prefix key"},
          {CKA_ALLOWED_MECHANISMS, pre},
          {CKA_VERIFY, T},
          {CKA_PRIVATE, F},
          {CKA_ALWAYS_AUTHENTICATE, T},
          {CKA_VALUE, "plumb"}},
         41},
    };
    for (const auto &object : objects) {
        SCOPED_TRACE(object.handle);
        CK_ATTRIBUTE *attrs = the_objects->find(object.handle);
        ASSERT_NE(nullptr, attrs);
        ASSERT_EQ(object.attrs.size(), tessik_attrs_count(attrs));
        for (size_t i = 0; i < object.attrs.size(); i++) {
            SCOPED_TRACE(object.attrs[i].first);
            EXPECT_EQ(object.attrs[i].first, attrs[i].type);
            EXPECT_EQ(object.attrs[i].second, attribute(session, object.handle, attrs[i].type));
        }
        CK_ULONG size = 0;
        EXPECT_EQ(CKR_OK, list()->C_GetObjectSize(session, object.handle, &size));
        EXPECT_EQ(object.size, size);
    }
    /* None carries CKA_TOKEN, and the data object has no value. */
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID), attribute(session, 2, CKA_TOKEN));
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID), attribute(session, 2, CKA_VALUE));
}

/* A record of unavailable length (as C_GetAttributeValue leaves one it
 * could not answer) reaches the store only through the helpers for
 * programs that link the token directly; it adds nothing to the size. */
TEST_F(ObjectsTest, SizeLeavesOutRecordsOfUnavailableLength)
{
    char label[] = "withheld";
    char value[] = "abc";
    // The helpers take no count, so the CKA_ARRAY_END record is what ends the array. The middle
    // record has no value pointer, and its length is the all-ones marker.
    const CK_ATTRIBUTE attrs[] = {{CKA_LABEL, label, 8},
                                  {CKA_VALUE, nullptr, CK_UNAVAILABLE_INFORMATION},
                                  {CKA_APPLICATION, value, 3},
                                  {CKA_ARRAY_END, nullptr, 0}};
    struct Case {
        const char *name;
        std::function<void()> store;
    };
    // Both ways into the store are covered. The second is handed a heap duplicate instead of the
    // array on this stack frame.
    const Case cases[] = {
        {"added", [&] { mock_module_add_object(MOCK_SLOT_ONE_ID, attrs); }},
        {"taken", [&] { mock_module_take_object(MOCK_SLOT_ONE_ID, tessik_attrs_dup(attrs)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the store runs, because the callbacks pass no handle back; the next object
        // stored receives this number.
        const CK_OBJECT_HANDLE object = upcoming_handle();
        EXPECT_EQ("", stderr_of(c.store));
        CK_ULONG size = 0;
        ASSERT_EQ(CKR_OK, list()->C_GetObjectSize(session, object, &size));
        // 8 for the label plus 3 for the application value. Adding the all-ones length as well
        // would wrap around and give 10, so the exact number matters.
        EXPECT_EQ(11u, size);
        EXPECT_EQ("withheld", attribute(session, object, CKA_LABEL));
    }
}

// Runs the same table twice, first logged out and then logged in. Only the logged-out code is
// listed; the logged-in one is derived from it, so a new row needs just one code.
TEST_F(ObjectsTest, PrivateObjectsNeedALogin)
{
    const CK_ATTRIBUTE_TYPE type = CKA_LABEL;
    struct Case {
        CK_OBJECT_HANDLE handle;
        CK_RV logged_out;
    };
    // Handle 7 is the first one after the default objects. It must be reported as invalid in both
    // passes, since logging in does not make an unknown handle valid.
    const Case cases[] = {{2, CKR_OK}, {3, CKR_USER_NOT_LOGGED_IN},
                          {4, CKR_OK}, {5, CKR_USER_NOT_LOGGED_IN},
                          {6, CKR_OK}, {7, CKR_OBJECT_HANDLE_INVALID}};
    for (bool in : {false, true}) {
        if (in) {
            ASSERT_EQ(CKR_OK, login(session));
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(c.handle);
            SCOPED_TRACE(in);
            // Login turns CKR_USER_NOT_LOGGED_IN into CKR_OK and leaves the other codes alone: 3
            // goes from refused to readable, while 2 stays CKR_OK and 7 stays invalid.
            const CK_RV expected =
                in && c.logged_out == CKR_USER_NOT_LOGGED_IN ? CKR_OK : c.logged_out;
            // A null value pointer asks for the length only, so buffer size cannot influence the
            // result. It is built anew for each handle because the call writes to ulValueLen.
            CK_ATTRIBUTE attr = {type, nullptr, 0};
            EXPECT_EQ(expected, list()->C_GetAttributeValue(session, c.handle, &attr, 1));
            CK_ULONG size = 0;
            EXPECT_EQ(expected, list()->C_GetObjectSize(session, c.handle, &size));
        }
    }
}

// Covers templates that mix answerable and failing entries. A failing entry does not stop the
// call: the others are still filled in, and a single code is returned for the whole template.
TEST_F(ObjectsTest, GetAttributeValueAnswersEveryEntry)
{
    // The sizes are chosen against object 4: value is too short for the 5 bytes of "plumb", and
    // exact holds the 21-byte label with no room for a terminator.
    char label[64], id[16], value[2], exact[21];
    CK_ATTRIBUTE templ[] = {
        {CKA_LABEL, nullptr, 99},
        {CKA_ID, id, sizeof id},
        {CKA_VALUE, value, sizeof value},
    };
    // The label is a length query, so its 99 is ignored and replaced by 21. CKA_ID is absent and
    // CKA_VALUE does not fit; both lengths become unavailable, and the later failure, the short
    // buffer, supplies the code.
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_GetAttributeValue(session, 4, templ, 3));
    EXPECT_EQ(21u, templ[0].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, templ[1].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, templ[2].ulValueLen);

    /* The code of the last failing entry wins. */
    CK_ATTRIBUTE swapped[] = {
        {CKA_LABEL, label, sizeof label},
        {CKA_VALUE, value, sizeof value},
        {CKA_ID, id, sizeof id},
    };
    // The same two failures in the other order: now the absent CKA_ID comes last, so its code is
    // returned. The label ahead of them is still copied.
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, list()->C_GetAttributeValue(session, 4, swapped, 3));
    EXPECT_EQ(21u, swapped[0].ulValueLen);
    EXPECT_EQ("Public Capitalize Key", std::string(label, 21));

    // Boundary case: a buffer of exactly the value's length is enough, as no terminator is
    // written.
    CK_ATTRIBUTE fits = {CKA_LABEL, exact, sizeof exact};
    EXPECT_EQ(CKR_OK, list()->C_GetAttributeValue(session, 4, &fits, 1));
    EXPECT_EQ(21u, fits.ulValueLen);
    // Compared by length because exact is not null-terminated.
    EXPECT_EQ(0, memcmp(exact, "Public Capitalize Key", 21));

    // stderr_of() returns the captured output, so the call's own result has to come out through
    // this variable.
    CK_RV rv = CKR_OK;
    EXPECT_EQ(not_true("template != NULL || count == 0", "mock_C_GetAttributeValue"),
              stderr_of([&] { rv = list()->C_GetAttributeValue(session, 4, nullptr, 1); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);
    // A null template is refused only when the count says there are entries to read; with a count
    // of 0 it is a valid, empty request.
    EXPECT_EQ(CKR_OK, list()->C_GetAttributeValue(session, 4, nullptr, 0));
}

// An object goes to the token store only if its template holds a true CKA_TOKEN of the proper
// length; otherwise it belongs to the creating session. Each case is checked from a second session
// and again after the creator has closed.
TEST_F(ObjectsTest, CreateObjectChoosesTheStoreByCkaToken)
{
    const CK_SESSION_HANDLE other = open_session();
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    struct Case {
        const char *name;
        std::vector<CK_ATTRIBUTE> templ;
        // Whether the object is expected in the token store, and so visible to other sessions and
        // kept after its creator closes.
        bool token;
    };
    // In the case of another length both bytes are 1, so a check that looked only at the first
    // byte would wrongly take it for true.
    const Case cases[] = {
        {"no CKA_TOKEN", {{CKA_LABEL, const_cast<char *>("a"), 1}}, false},
        {"CKA_TOKEN false", {{CKA_TOKEN, &no, 1}}, false},
        {"CKA_TOKEN true", {{CKA_TOKEN, &yes, 1}}, true},
        {"CKA_TOKEN of another length", {{CKA_TOKEN, const_cast<char *>("\1\1"), 2}}, false},
        {"empty template", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CK_ULONG expected = upcoming_handle();
        CK_OBJECT_HANDLE object = 0;
        // The table is const while the call takes a pointer to non-const attributes, so each case
        // passes its own copy.
        std::vector<CK_ATTRIBUTE> templ = c.templ;
        ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, templ.data(), templ.size(), &object));
        EXPECT_EQ(expected, object);
        CK_ULONG size = 0;
        EXPECT_EQ(CKR_OK, list()->C_GetObjectSize(session, object, &size));
        // The store is not reported by the call, so it is inferred from what another session can
        // see.
        EXPECT_EQ(c.token ? CKR_OK : CKR_OBJECT_HANDLE_INVALID,
                  list()->C_GetObjectSize(other, object, &size));
        /* Closing the creating session drops its session objects only. */
        const CK_SESSION_HANDLE creator = session;
        ASSERT_EQ(CKR_OK, list()->C_CloseSession(creator));
        // The fixture's session has just been closed. It is replaced at once because the check
        // below and the next case both use it.
        session = open_session();
        EXPECT_EQ(c.token ? CKR_OK : CKR_OBJECT_HANDLE_INVALID,
                  list()->C_GetObjectSize(session, object, &size));
    }

    /* Two records of one type are both kept. */
    CK_ATTRIBUTE twice[] = {{CKA_LABEL, const_cast<char *>("one"), 3},
                            {CKA_LABEL, const_cast<char *>("two"), 3}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, twice, 2, &object));
    CK_ULONG size = 0;
    EXPECT_EQ(CKR_OK, list()->C_GetObjectSize(session, object, &size));
    // 3 + 3: both labels count towards the size, although a read returns only the first of them.
    EXPECT_EQ(6u, size);
    EXPECT_EQ("one", attribute(session, object, CKA_LABEL));
}

// A refused creation must leave no trace: the out handle stays 0 and the counter does not move.
// The same template then succeeds after login and receives the very handle that the refused call
// did not use.
TEST_F(ObjectsTest, PrivateObjectsAreCreatedOnlyWhileLoggedIn)
{
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ = {CKA_PRIVATE, &yes, 1};
    const CK_ULONG counter = upcoming_handle();
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_CreateObject(session, &templ, 1, &object));
    EXPECT_EQ(0u, object);
    EXPECT_EQ(counter, upcoming_handle());
    ASSERT_EQ(CKR_OK, login(session));
    EXPECT_EQ(CKR_OK, list()->C_CreateObject(session, &templ, 1, &object));
    EXPECT_EQ(counter, object);
}

TEST_F(ObjectsTest, PrivateObjectsAreDestroyedOnlyWhileLoggedIn)
{
    /* A private token object (3) and a private session object: refused
     * and kept while logged out, destroyed once logged in. */
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ = {CKA_PRIVATE, &yes, 1};
    CK_OBJECT_HANDLE own = 0;
    // Creating the private session object itself needs a login, so the test logs in, creates it
    // and logs out again. The object outlives the logout and is only out of reach.
    ASSERT_EQ(CKR_OK, login(session));
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, &templ, 1, &own));
    ASSERT_EQ(CKR_OK, list()->C_Logout(session));
    for (CK_OBJECT_HANDLE object : {CK_OBJECT_HANDLE{3}, own}) {
        SCOPED_TRACE(object);
        // Refusal is reported as a missing login, not as an unknown handle. Both stores are tried
        // because destroying has to look in each.
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_DestroyObject(session, object));
    }
    ASSERT_EQ(CKR_OK, login(session));
    for (CK_OBJECT_HANDLE object : {CK_OBJECT_HANDLE{3}, own}) {
        SCOPED_TRACE(object);
        CK_ULONG size = 0;
        // Read before destroying, to show that the refused attempt above did not remove the object
        // after all.
        EXPECT_EQ(CKR_OK, list()->C_GetObjectSize(session, object, &size));
        EXPECT_EQ(CKR_OK, list()->C_DestroyObject(session, object));
        // A second destroy finds nothing, which proves the first one really took the object out of
        // its store.
        EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_DestroyObject(session, object));
    }
}

// A copy starts with the source's attributes, and the template then overrides or adds to them. The
// store is chosen from the merged result, so the source's own CKA_TOKEN counts as well as the
// template's.
TEST_F(ObjectsTest, CopyObjectMergesTheTemplateIntoACopy)
{
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE relabel = {CKA_LABEL, const_cast<char *>("copied"), 6};
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(CKR_OK, list()->C_CopyObject(session, 4, &relabel, 1, &copy));
    EXPECT_EQ("copied", attribute(session, copy, CKA_LABEL));
    // The source must keep its own label, so the merge has to work on a duplicate.
    EXPECT_EQ("Public Capitalize Key", attribute(session, 4, CKA_LABEL));
    // Attributes the template does not name must carry over unchanged; each is compared with the
    // source rather than with a literal.
    for (CK_ATTRIBUTE_TYPE type :
         {CKA_CLASS, CKA_ALLOWED_MECHANISMS, CKA_ENCRYPT, CKA_PRIVATE, CKA_VALUE}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(attribute(session, 4, type), attribute(session, copy, type));
    }
    /* A session object: other sessions do not see it. */
    const CK_SESSION_HANDLE other = open_session();
    EXPECT_EQ(rv_text(CKR_OBJECT_HANDLE_INVALID), attribute(other, copy, CKA_LABEL));

    /* CKA_TOKEN from the template, or from the source, makes a token
     * object. */
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1};
    CK_OBJECT_HANDLE token_copy = 0, copy_of_token = 0;
    ASSERT_EQ(CKR_OK, list()->C_CopyObject(session, 2, &token, 1, &token_copy));
    EXPECT_EQ("HTBP DNVYB", attribute(other, token_copy, CKA_LABEL));
    // With an empty template the only CKA_TOKEN is the one token_copy carries, so visibility from
    // the other session shows that it was inherited.
    ASSERT_EQ(CKR_OK, list()->C_CopyObject(session, token_copy, nullptr, 0, &copy_of_token));
    EXPECT_EQ("HTBP DNVYB", attribute(other, copy_of_token, CKA_LABEL));

    /* The private rule applies to the source only. */
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_CopyObject(session, 3, nullptr, 0, &copy));
    CK_ATTRIBUTE make_private = {CKA_PRIVATE, &yes, 1};
    // Still logged out: object 4 is public, so it can be copied, and the private flag added by the
    // template takes effect only on the result. That copy then cannot be read without a login.
    ASSERT_EQ(CKR_OK, list()->C_CopyObject(session, 4, &make_private, 1, &copy));
    EXPECT_EQ(rv_text(CKR_USER_NOT_LOGGED_IN), attribute(session, copy, CKA_LABEL));
}

// Each call that takes an object handle must treat another session's object as nonexistent. The
// owner's successful destroy at the end shows that the handle was real and that the refused
// destroy did not remove it.
TEST_F(ObjectsTest, ObjectsOfOtherSessionsAreInvisible)
{
    const CK_SESSION_HANDLE other = open_session();
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(other, nullptr, 0, &object));
    CK_ATTRIBUTE attr = {CKA_LABEL, nullptr, 0};
    CK_ULONG size = 0;
    CK_OBJECT_HANDLE copy = 0;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_GetAttributeValue(session, object, &attr, 1));
    // Even with a count of 0, where there is nothing to change, the object is still looked up
    // first and its absence reported.
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_SetAttributeValue(session, object, &attr, 0));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_GetObjectSize(session, object, &size));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_CopyObject(session, object, nullptr, 0, &copy));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_DestroyObject(session, object));
    EXPECT_EQ(CKR_OK, list()->C_DestroyObject(other, object));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, list()->C_DestroyObject(other, object));
}

TEST_F(ObjectsTest, SetAttributeValueChangesAnythingInPlace)
{
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE make_private = {CKA_PRIVATE, &yes, 1};
    ASSERT_EQ(CKR_OK, list()->C_SetAttributeValue(session, 4, &make_private, 1));
    EXPECT_EQ(rv_text(CKR_USER_NOT_LOGGED_IN), attribute(session, 4, CKA_LABEL));
    ASSERT_EQ(CKR_OK, login(session));
    EXPECT_EQ("Public Capitalize Key", attribute(session, 4, CKA_LABEL));

    /* A replaced type keeps its place; a new one is appended. */
    CK_ATTRIBUTE change[] = {{CKA_LABEL, const_cast<char *>("new"), 3},
                             {CKA_ID, const_cast<char *>("id"), 2}};
    ASSERT_EQ(CKR_OK, list()->C_SetAttributeValue(session, 4, change, 2));
    auto *attrs = the_objects->find(4);
    ASSERT_EQ(7u, tessik_attrs_count(attrs));
    EXPECT_EQ(CKA_LABEL, attrs[1].type);
    EXPECT_EQ(CKA_ID, attrs[6].type);
    EXPECT_EQ("new", attribute(session, 4, CKA_LABEL));

    /* CKA_TOKEN set later does not move a session object. */
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, nullptr, 0, &object));
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1};
    ASSERT_EQ(CKR_OK, list()->C_SetAttributeValue(session, object, &token, 1));
    const CK_SESSION_HANDLE other = open_session();
    EXPECT_EQ(rv_text(CKR_OBJECT_HANDLE_INVALID), attribute(other, object, CKA_TOKEN));
    EXPECT_EQ(T, attribute(session, object, CKA_TOKEN));
}

// Destroying a default object lasts as long as the module stays initialized. Finalizing and
// initializing again rebuilds the defaults, and the object returns under its old handle, 2.
TEST_F(ObjectsTest, DestroyedDefaultObjectsStayGoneUntilInitialize)
{
    ASSERT_EQ(CKR_OK, list()->C_DestroyObject(session, MOCK_LABELLED_DATA));
    CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char *>("HTBP DNVYB"), 10};
    EXPECT_TRUE(find(session, &label, 1).empty());
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
    // Sessions do not survive C_Finalize, so a new one is needed before searching.
    session = open_session();
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{2}, find(session, &label, 1));
}

/* The pointer checks: each refused before the session is looked up,
 * nothing changed and no handle used up. */
TEST_F(ObjectsTest, BadTemplatesAndOutPointersAreRefused)
{
    CK_ATTRIBUTE null_value = {CKA_LABEL, nullptr, 5};
    /* An entry as C_GetAttributeValue leaves one it could not answer. */
    char buffer[8] = "label";
    CK_ATTRIBUTE unavailable = {CKA_LABEL, buffer, CK_UNAVAILABLE_INFORMATION};
    CK_OBJECT_HANDLE object = 0;
    const CK_SESSION_HANDLE s = session;
    struct Case {
        const char *name;
        std::function<CK_RV()> call;
        CK_RV rv;
        std::string report;
    };
    const Case cases[] = {
        {"create, null out handle",
         [&] { return list()->C_CreateObject(999, nullptr, 0, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("object", "mock_C_CreateObject")},
        {"create, null template", [&] { return list()->C_CreateObject(s, nullptr, 1, &object); },
         CKR_ARGUMENTS_BAD, not_true("template != NULL || count == 0", "mock_C_CreateObject")},
        {"create, null value", [&] { return list()->C_CreateObject(s, &null_value, 1, &object); },
         CKR_ATTRIBUTE_VALUE_INVALID, ""},
        {"create, unavailable length",
         [&] { return list()->C_CreateObject(s, &unavailable, 1, &object); },
         CKR_ATTRIBUTE_VALUE_INVALID, ""},
        {"copy, source 0", [&] { return list()->C_CopyObject(999, 0, nullptr, 0, &object); },
         CKR_ARGUMENTS_BAD, not_true("object", "mock_C_CopyObject")},
        {"copy, null out handle", [&] { return list()->C_CopyObject(999, 4, nullptr, 0, nullptr); },
         CKR_ARGUMENTS_BAD, not_true("new_object", "mock_C_CopyObject")},
        {"copy, null template", [&] { return list()->C_CopyObject(s, 4, nullptr, 2, &object); },
         CKR_ARGUMENTS_BAD, not_true("template != NULL || count == 0", "mock_C_CopyObject")},
        {"copy, null value", [&] { return list()->C_CopyObject(s, 4, &null_value, 1, &object); },
         CKR_ATTRIBUTE_VALUE_INVALID, ""},
        {"copy, unavailable length",
         [&] { return list()->C_CopyObject(s, 4, &unavailable, 1, &object); },
         CKR_ATTRIBUTE_VALUE_INVALID, ""},
        {"set, null template", [&] { return list()->C_SetAttributeValue(s, 4, nullptr, 1); },
         CKR_ARGUMENTS_BAD, not_true("template != NULL || count == 0", "mock_C_SetAttributeValue")},
        {"set, null value", [&] { return list()->C_SetAttributeValue(s, 4, &null_value, 1); },
         CKR_ATTRIBUTE_VALUE_INVALID, ""},
        {"set, unavailable length",
         [&] { return list()->C_SetAttributeValue(s, 4, &unavailable, 1); },
         CKR_ATTRIBUTE_VALUE_INVALID, ""},
        {"size, null out", [&] { return list()->C_GetObjectSize(999, 4, nullptr); },
         CKR_ARGUMENTS_BAD, not_true("size != NULL", "mock_C_GetObjectSize")},
    };
    const CK_ULONG counter = upcoming_handle();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.report, stderr_of([&] { rv = c.call(); }));
        EXPECT_EQ(c.rv, rv);
        EXPECT_EQ(0u, object);
        EXPECT_EQ(counter, upcoming_handle());
        EXPECT_EQ(5u, the_objects->size());
        EXPECT_EQ("Public Capitalize Key", attribute(session, 4, CKA_LABEL));
    }
}

/* Every allocation each call makes fails in turn: CKR_HOST_MEMORY, no
 * object made or lost, no handle used up, the changed object untouched. */
TEST_F(ObjectsTest, CallsWithoutMemoryChangeNothing)
{
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, const_cast<char *>("made"), 4}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE object = 0;
    struct Case {
        const char *name;
        std::function<CK_RV()> call;
        bool makes;
    };
    const Case cases[] = {
        {"create token object", [&] { return list()->C_CreateObject(session, templ, 2, &object); },
         true},
        {"create session object",
         [&] { return list()->C_CreateObject(session, templ, 1, &object); }, true},
        {"copy", [&] { return list()->C_CopyObject(session, 4, templ, 2, &object); }, true},
        {"set", [&] { return list()->C_SetAttributeValue(session, 4, templ, 2); }, false},
    };
    for (const auto &c : cases) {
        for (long n = 0;; n++) {
            SCOPED_TRACE(n);
            SCOPED_TRACE(c.name);
            ASSERT_LT(n, 30);
            mock_module_reset();
            CK_C_INITIALIZE_ARGS args = os_locking_args();
            ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
            session = open_session();
            const CK_ULONG counter = upcoming_handle();
            object = 0;
            CK_RV rv = CKR_OK;
            tessik_alloc_fail_after(n);
            stderr_of([&] { rv = c.call(); });
            tessik_alloc_fail_after(-1);
            if (rv == CKR_OK) break;
            EXPECT_EQ(CKR_HOST_MEMORY, rv);
            EXPECT_EQ(0u, object);
            EXPECT_EQ(counter, upcoming_handle());
            Session *sess = nullptr;
            ASSERT_EQ(CKR_OK, lookup_session(session, &sess));
            EXPECT_EQ(0u, sess->objects.size());
            EXPECT_EQ(5u, the_objects->size());
            EXPECT_EQ("Public Capitalize Key", attribute(session, 4, CKA_LABEL));
            CK_ULONG size = 0;
            EXPECT_EQ(CKR_OK, list()->C_GetObjectSize(session, 4, &size));
            EXPECT_EQ(44u, size);
        }
        if (c.makes) {
            EXPECT_EQ("made", attribute(session, object, CKA_LABEL));
        } else {
            EXPECT_EQ("made", attribute(session, 4, CKA_LABEL));
        }
    }
}

} // namespace
