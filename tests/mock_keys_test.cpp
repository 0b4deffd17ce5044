/* Key generation, wrapping, unwrapping and derivation, and random data. */
#include "mock_fixture.h"

#include "compat.h"

#include <cstring>
#include <vector>

namespace
{

using namespace mock_test;

// The mechanisms below keep raw pointers into these three strings. They must therefore be defined
// first, since objects at namespace scope in one file are initialized in order of definition, and
// must not be resized or reassigned afterwards.
std::string generate_param("generate", 9); /* with its zero byte */
std::string wrap_param = "wrap";
std::string derive_param = "derive";

// The lengths are written by hand and have to follow the strings: 9 counts the eight letters of
// "generate" and its zero byte, while "wrap" (4) and "derive" (6) are passed without one.
CK_MECHANISM generate = {CKM_MOCK_GENERATE, ptr(generate_param), 9};
CK_MECHANISM wrap = {CKM_MOCK_WRAP, ptr(wrap_param), 4};
CK_MECHANISM derive = {CKM_MOCK_DERIVE, ptr(derive_param), 6};

// Attribute entries hold the address of their value, so the two booleans need to be objects that
// outlive the templates built from them.
CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;
// Eight bytes; the templates in these tests repeat that 8 as a literal, so a new text of another
// length means changing them as well.
std::string label = "made key";

// Adds a ready template and two readers to the session fixture. The tests work on the inherited
// `session`, and they log in themselves where a private key is to be used.
class KeysTest : public SessionTest
{
  protected:
    // Has neither CKA_TOKEN nor CKA_VALUE, so a key made from it is a session object and gets its
    // value appended after the label.
    CK_ATTRIBUTE label_only[1] = {{CKA_LABEL, ptr(label), 8}};

    /* The object's attribute types in their order, as stored. */
    static std::vector<CK_ATTRIBUTE_TYPE> types_of(CK_SESSION_HANDLE session,
                                                   CK_OBJECT_HANDLE object)
    {
        // Carries the wanted handle in and the types out through the single `void *` that the
        // enumeration passes to its callback.
        struct Want {
            CK_OBJECT_HANDLE object;
            std::vector<CK_ATTRIBUTE_TYPE> types;
        } want = {object, {}};
        // The callback has to be a plain function pointer, so the lambda captures nothing and
        // reaches its state through `data`. If no object has the handle, the result is an empty
        // vector.
        mock_module_enumerate_objects(
            session,
            [](CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs, void *data) {
                auto *w = static_cast<Want *>(data);
                if (handle != w->object) return true;
                // The attribute array has no count; an entry of type -1 ends it and is not itself
                // recorded.
                for (; attrs->type != (CK_ATTRIBUTE_TYPE)-1; attrs++)
                    w->types.push_back(attrs->type);
                // False ends the enumeration, as the one object asked for has been read; true
                // above moves on to the next.
                return false;
            },
            &want);
        return want.types;
    }

    // Draws `n` bytes from session `on`, where 0 stands for the fixture's own session. The check
    // inside is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    std::string random_of(CK_ULONG n, CK_SESSION_HANDLE on = 0)
    {
        // The filler makes a byte that was never written show up in the caller's comparison, since
        // no seed used here contains '#'.
        std::string out(n, '#');
        EXPECT_EQ(CKR_OK, list()->C_GenerateRandom(on ? on : session, ptr(out), n));
        return out;
    }
};

TEST_F(KeysTest, GeneratedKeyTakesTheFixedValue)
{
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, list()->C_GenerateKey(session, &generate, label_only, 1, &key));
    EXPECT_EQ("quartzite", attribute(session, key, CKA_VALUE));
    EXPECT_EQ(label, attribute(session, key, CKA_LABEL));
    // Keys and other objects draw handles from one counter, so an object created straight after
    // the key has to come out exactly one higher.
    EXPECT_EQ(create_data_object(), key + 1) << "the key took the next handle";
}

// The parameter is compared by length and by content, and a refused call leaves both the output
// handles and the handle counter alone.
TEST_F(KeysTest, GenerateParameterMustMatchExactly)
{
    // Nine bytes like the right parameter, and different only in the eighth, so the length check
    // cannot be what refuses it.
    std::string wrong("generatf", 9);
    struct Case {
        CK_MECHANISM mech;
        CK_RV rv;
    };
    // In order: the zero byte left off, one byte too many, a null pointer with the right length,
    // the right length with wrong content, and the right content under another mechanism. The 10
    // stays readable because a std::string keeps a terminator behind its nine bytes.
    const Case cases[] = {
        {{CKM_MOCK_GENERATE, ptr(generate_param), 8}, CKR_MECHANISM_PARAM_INVALID},
        {{CKM_MOCK_GENERATE, ptr(generate_param), 10}, CKR_MECHANISM_PARAM_INVALID},
        {{CKM_MOCK_GENERATE, nullptr, 9}, CKR_MECHANISM_PARAM_INVALID},
        {{CKM_MOCK_GENERATE, ptr(wrong), 9}, CKR_MECHANISM_PARAM_INVALID},
        {{CKM_MOCK_DERIVE, ptr(generate_param), 9}, CKR_MECHANISM_INVALID},
    };
    CK_OBJECT_HANDLE before = create_data_object();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mech.ulParameterLen);
        // The table is const and the calls take a non-const mechanism pointer, hence the copy.
        CK_MECHANISM mech = c.mech;
        // 77 is a marker: finding it again after the call proves that a refused call wrote no
        // handle.
        CK_OBJECT_HANDLE key = 77, pub = 77, priv = 77;
        EXPECT_EQ(c.rv, list()->C_GenerateKey(session, &mech, label_only, 1, &key));
        EXPECT_EQ(c.rv, list()->C_GenerateKeyPair(session, &mech, label_only, 1, label_only, 1,
                                                  &pub, &priv));
        EXPECT_EQ(77u, key);
        EXPECT_EQ(77u, pub);
        EXPECT_EQ(77u, priv);
    }
    // Five cases with two calls each were refused in between, yet the counter moved by just the
    // one data object.
    EXPECT_EQ(before + 1, create_data_object()) << "no handle was used up";
}

/* CKA_TOKEN chooses the store: a token key is seen from every session and
 * outlives its session; a session key goes with its session. */
TEST_F(KeysTest, TokenAttributeChoosesTheStore)
{
    struct Case {
        const char *name;
        CK_BBOOL *token; /* null: no CKA_TOKEN */
        bool token_object;
    };
    const Case cases[] = {{"true", &yes, true}, {"false", &no, false}, {"absent", nullptr, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two sessions are needed: `maker` owns the key and is closed halfway, and `other` looks
        // at the key before and after that.
        CK_SESSION_HANDLE maker = open_session();
        CK_SESSION_HANDLE other = open_session();
        // The second entry is there even when `token` is null. In that case the call below passes
        // a count of 1, so the entry is not part of the template.
        CK_ATTRIBUTE templ[] = {{CKA_LABEL, ptr(label), 8}, {CKA_TOKEN, c.token, 1}};
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(CKR_OK, list()->C_GenerateKey(maker, &generate, templ, c.token ? 2 : 1, &key));
        // On failure attribute() gives the text of the return code, so one comparison covers both
        // outcomes. A session key is out of reach for `other` even while its maker is still open.
        EXPECT_EQ(c.token_object ? "quartzite" : rv_text(CKR_OBJECT_HANDLE_INVALID),
                  attribute(other, key, CKA_VALUE));
        ASSERT_EQ(CKR_OK, list()->C_CloseSession(maker));
        // The same answer is expected again: closing the maker must not take a token key away, and
        // a session key stays unreachable.
        EXPECT_EQ(c.token_object ? "quartzite" : rv_text(CKR_OBJECT_HANDLE_INVALID),
                  attribute(other, key, CKA_VALUE));
    }
}

/* The template's own CKA_VALUE is replaced in its place; everything else is
 * copied in order, and nothing is added but the value. */
TEST_F(KeysTest, TemplateValueIsReplacedInPlace)
{
    std::string mine = "my own value";
    std::string id = "id";
    // The value sits in the middle, so a replacement that removed it and appended a new one would
    // change the order. CKA_ID appears twice, with lengths 2 and 1, to pin down that duplicates
    // are kept and not merged.
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, ptr(label), 8},
                            {CKA_VALUE, ptr(mine), 12},
                            {CKA_ID, ptr(id), 2},
                            {CKA_ID, ptr(id), 1}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, list()->C_GenerateKey(session, &generate, templ, 4, &key));
    EXPECT_EQ("quartzite", attribute(session, key, CKA_VALUE));
    std::vector<CK_ATTRIBUTE_TYPE> want = {CKA_LABEL, CKA_VALUE, CKA_ID, CKA_ID};
    EXPECT_EQ(want, types_of(session, key));

    // The opposite case: `label_only` brings no value, so the derived one has to be added at the
    // end, giving label and then value.
    ASSERT_EQ(CKR_OK, list()->C_DeriveKey(session, &derive, MOCK_PUBLIC_KEY_CAPITALIZE, label_only,
                                          1, &key));
    want = {CKA_LABEL, CKA_VALUE};
    EXPECT_EQ(want, types_of(session, key)) << "an absent value is appended";
}

// The two templates are applied separately: the public key gets only CKA_TOKEN and the private key
// only a label, so the two keys of one call land in different stores.
TEST_F(KeysTest, KeyPairTakesTwoHandlesPublicFirst)
{
    CK_ATTRIBUTE pub_templ[] = {{CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE priv_templ[] = {{CKA_LABEL, ptr(label), 8}};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, list()->C_GenerateKeyPair(session, &generate, pub_templ, 1, priv_templ, 1,
                                                &pub, &priv));
    // One call uses two consecutive handles; if the public key is 102, the private key is 103.
    EXPECT_EQ(pub + 1, priv);
    EXPECT_EQ("quartzite", attribute(session, pub, CKA_VALUE));
    EXPECT_EQ("quartzite", attribute(session, priv, CKA_VALUE));

    CK_SESSION_HANDLE other = open_session();
    EXPECT_EQ("quartzite", attribute(other, pub, CKA_VALUE)) << "public key is a token object";
    EXPECT_EQ(rv_text(CKR_OBJECT_HANDLE_INVALID), attribute(other, priv, CKA_VALUE))
        << "private key is a session object";
}

TEST_F(KeysTest, WrapHandsOutTheKeyValue)
{
    // The key to be wrapped is a private one, and without a login the call would answer
    // CKR_USER_NOT_LOGGED_IN, as WrapRefusals shows.
    ASSERT_EQ(CKR_OK, login(session));
    CK_ULONG len = 0;
    // A null buffer asks for the size only: the call succeeds and sets `len` to the 5 bytes of
    // "plumb".
    ASSERT_EQ(CKR_OK, list()->C_WrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE,
                                        MOCK_PRIVATE_KEY_CAPITALIZE, nullptr, &len));
    EXPECT_EQ(5u, len);
    CK_BYTE buf[5];
    // One byte short. The refusal still writes the needed size to `len`, and the last call relies
    // on that: it passes the same `len`, now 5, as its buffer size.
    len = 4;
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_WrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE,
                                                      MOCK_PRIVATE_KEY_CAPITALIZE, buf, &len));
    EXPECT_EQ(5u, len);
    ASSERT_EQ(CKR_OK, list()->C_WrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE,
                                        MOCK_PRIVATE_KEY_CAPITALIZE, buf, &len));
    EXPECT_EQ("plumb", bytes(buf, len));
}

TEST_F(KeysTest, WrapRefusals)
{
    std::string bad_param = "wrop";
    CK_MECHANISM bad = {CKM_MOCK_WRAP, ptr(bad_param), 4};
    // Carries the right parameter for wrapping under the wrong mechanism type, so that the type
    // alone is at fault.
    CK_MECHANISM other = {CKM_MOCK_DERIVE, ptr(wrap_param), 4};
    struct Case {
        const char *name;
        // A login lasts for the rest of the loop, because nothing logs out. Rows that need the
        // logged-out state must stay ahead of the first row that has true here.
        bool login;
        CK_MECHANISM *mech;
        CK_OBJECT_HANDLE wrapping, key;
        CK_RV rv;
    };
    // Handle 3 is the private key and 4 the public one. The row with both an unknown wrapping key
    // and a wrong mechanism fixes the order of checks: the missing key is what gets reported.
    const Case cases[] = {
        {"private key, no login", false, &wrap, 4, 3, CKR_USER_NOT_LOGGED_IN},
        {"private wrapping key, no login", false, &wrap, 3, 4, CKR_USER_NOT_LOGGED_IN},
        {"no such key", true, &wrap, 4, 999, CKR_KEY_HANDLE_INVALID},
        {"no such wrapping key", true, &wrap, 999, 3, CKR_WRAPPING_KEY_HANDLE_INVALID},
        {"lookups come before the mechanism", true, &other, 999, 3,
         CKR_WRAPPING_KEY_HANDLE_INVALID},
        {"other mechanism", true, &other, 4, 3, CKR_MECHANISM_INVALID},
        {"wrong parameter", true, &bad, 4, 3, CKR_MECHANISM_PARAM_INVALID},
        {"key without a value", true, &wrap, 4, MOCK_LABELLED_DATA, CKR_WRAPPED_KEY_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.login) login(session); /* already logged in after the first: ignored */
        CK_BYTE buf[8];
        // Eight bytes are enough for the five-byte value, so the buffer size is not what refuses
        // these calls; the value must also still be 8 afterwards, unlike after
        // CKR_BUFFER_TOO_SMALL.
        CK_ULONG len = 8;
        EXPECT_EQ(c.rv, list()->C_WrapKey(session, c.mech, c.wrapping, c.key, buf, &len));
        EXPECT_EQ(8u, len);
    }
}

TEST_F(KeysTest, UnwrapStoresTheWrappedBytes)
{
    // Starts with a zero byte, so handling the value as zero-terminated text anywhere on the way
    // in or out would lose all three bytes.
    CK_BYTE wrapped[3] = {0x00, 0xff, 0x41};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, list()->C_UnwrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, wrapped, 3,
                                          label_only, 1, &key));
    EXPECT_EQ(bytes(wrapped, 3), attribute(session, key, CKA_VALUE));

    /* and wraps back to the same bytes */
    CK_BYTE out[8];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK,
              list()->C_WrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, key, out, &len));
    EXPECT_EQ(bytes(wrapped, 3), bytes(out, len));

    CK_MECHANISM other = {CKM_MOCK_GENERATE, ptr(wrap_param), 4};
    // The first call succeeded and wrote a handle, so the marker is set again before the three
    // refusals that follow.
    key = 77;
    // An unknown unwrapping key is answered with the code for a wrapping key; C_DeriveKey below
    // uses CKR_KEY_HANDLE_INVALID for the same mistake.
    EXPECT_EQ(CKR_WRAPPING_KEY_HANDLE_INVALID,
              list()->C_UnwrapKey(session, &wrap, 999, wrapped, 3, label_only, 1, &key));
    // This test never logs in, so the private key exists but may not be used.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
              list()->C_UnwrapKey(session, &wrap, MOCK_PRIVATE_KEY_CAPITALIZE, wrapped, 3,
                                  label_only, 1, &key));
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              list()->C_UnwrapKey(session, &other, MOCK_PUBLIC_KEY_CAPITALIZE, wrapped, 3,
                                  label_only, 1, &key));
    EXPECT_EQ(77u, key);
}

TEST_F(KeysTest, DeriveMakesTheDerivedValue)
{
    CK_OBJECT_HANDLE key = 0;
    // The base object is one that WrapRefusals shows to have no value, and deriving still works:
    // the result "mollusk" does not depend on a CKA_VALUE in the base.
    ASSERT_EQ(CKR_OK,
              list()->C_DeriveKey(session, &derive, MOCK_LABELLED_DATA, label_only, 1, &key));
    EXPECT_EQ("mollusk", attribute(session, key, CKA_VALUE));

    CK_MECHANISM other = {CKM_MOCK_WRAP, ptr(derive_param), 6};
    std::string short_param = "deriv";
    CK_MECHANISM bad = {CKM_MOCK_DERIVE, ptr(short_param), 5};
    key = 77;
    // Both the mechanism and the key are wrong here, and the key is what gets reported, so its
    // lookup comes first.
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID,
              list()->C_DeriveKey(session, &other, 999, label_only, 1, &key));
    // Handle 0 gets the same answer as an unknown handle, whereas C_WrapKey answers
    // CKR_OBJECT_HANDLE_INVALID for 0.
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID,
              list()->C_DeriveKey(session, &derive, 0, label_only, 1, &key));
    EXPECT_EQ(
        CKR_USER_NOT_LOGGED_IN,
        list()->C_DeriveKey(session, &derive, MOCK_PRIVATE_KEY_CAPITALIZE, label_only, 1, &key));
    EXPECT_EQ(
        CKR_MECHANISM_INVALID,
        list()->C_DeriveKey(session, &other, MOCK_PUBLIC_KEY_CAPITALIZE, label_only, 1, &key));
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID,
              list()->C_DeriveKey(session, &bad, MOCK_PUBLIC_KEY_CAPITALIZE, label_only, 1, &key));
    EXPECT_EQ(77u, key);
}

/* Each key-making call, once with the given arguments; `out` receives the
 * handles it writes. */
struct Maker {
    const char *name;
    // The caller's template and count go into the call under test. `out` must have room for two
    // handles, since the key pair call writes both.
    std::function<CK_RV(CK_FUNCTION_LIST *, CK_SESSION_HANDLE, CK_ATTRIBUTE *, CK_ULONG,
                        CK_OBJECT_HANDLE *)>
        call;
};

const Maker MAKERS[] = {
    {"GenerateKey",
     [](CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h, CK_ATTRIBUTE *t, CK_ULONG n,
        CK_OBJECT_HANDLE *out) { return f->C_GenerateKey(h, &generate, t, n, &out[0]); }},
    {"GenerateKeyPair",
     [](CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h, CK_ATTRIBUTE *t, CK_ULONG n,
        CK_OBJECT_HANDLE *out) {
         /* the public key a token object, the private one a session object */
         CK_ATTRIBUTE token[] = {{CKA_TOKEN, &yes, 1}};
         // The caller's template is used for the private key alone. When that template is refused,
         // a valid public key must not be left behind, which is why the tests also compare the
         // number of objects.
         return f->C_GenerateKeyPair(h, &generate, token, 1, t, n, &out[0], &out[1]);
     }},
    {"UnwrapKey",
     [](CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h, CK_ATTRIBUTE *t, CK_ULONG n,
        CK_OBJECT_HANDLE *out) {
         CK_BYTE wrapped[2] = {1, 2};
         return f->C_UnwrapKey(h, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, wrapped, 2, t, n, &out[0]);
     }},
    {"DeriveKey",
     [](CK_FUNCTION_LIST *f, CK_SESSION_HANDLE h, CK_ATTRIBUTE *t, CK_ULONG n,
        CK_OBJECT_HANDLE *out) {
         return f->C_DeriveKey(h, &derive, MOCK_PUBLIC_KEY_CAPITALIZE, t, n, &out[0]);
     }},
};

/* A template entry that claims bytes behind a null value is refused as
 * object creation refuses it, and nothing is stored. */
TEST_F(KeysTest, TemplateWithANullValueIsRefused)
{
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, ptr(label), 8}, {CKA_ID, nullptr, 4}};
    CK_ATTRIBUTE create_templ = {CKA_ID, nullptr, 4};
    CK_OBJECT_HANDLE h = 77;
    const CK_RV object_rv = list()->C_CreateObject(session, &create_templ, 1, &h);
    EXPECT_NE(CKR_OK, object_rv);

    CK_OBJECT_HANDLE before = create_data_object();
    size_t objects = object_count(session);
    for (const Maker &maker : MAKERS) {
        SCOPED_TRACE(maker.name);
        CK_OBJECT_HANDLE out[2] = {77, 77};
        EXPECT_EQ(object_rv, maker.call(list(), session, templ, 2, out));
        EXPECT_EQ(77u, out[0]);
        EXPECT_EQ(77u, out[1]);
        EXPECT_EQ(objects, object_count(session));
    }
    EXPECT_EQ(before + 1, create_data_object());
}

/* Running out of memory at any allocation of a key-making call stores no
 * object, uses up no handle and writes no handle. */
TEST_F(KeysTest, AllocationFailureStoresNothing)
{
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, ptr(label), 8}, {CKA_TOKEN, &no, 1}};
    for (const Maker &maker : MAKERS) {
        SCOPED_TRACE(maker.name);
        CK_OBJECT_HANDLE next = create_data_object() + 1;
        unsigned long failures_before = tessik_alloc_failures();
        CK_RV rv = CKR_HOST_MEMORY;
        long n = 0;
        for (; n < 100 && rv == CKR_HOST_MEMORY; n++) {
            size_t objects = object_count(session);
            CK_OBJECT_HANDLE out[2] = {77, 77};
            testing::internal::CaptureStderr();
            tessik_alloc_fail_after(n);
            rv = maker.call(list(), session, templ, 2, out);
            tessik_alloc_fail_after(-1);
            testing::internal::GetCapturedStderr();
            if (rv == CKR_OK) {
                EXPECT_EQ(next, out[0]) << "no handle was used up by the failed calls";
                break;
            }
            ASSERT_EQ(CKR_HOST_MEMORY, rv) << "allocation " << n;
            EXPECT_EQ(77u, out[0]);
            EXPECT_EQ(77u, out[1]);
            EXPECT_EQ(objects, object_count(session));
        }
        EXPECT_EQ(CKR_OK, rv);
        EXPECT_GT(n, 0);
        EXPECT_EQ(failures_before + n, tessik_alloc_failures());
    }
}

TEST_F(KeysTest, PreconditionReports)
{
    CK_BYTE b[8] = {1};
    CK_ULONG l = sizeof b;
    CK_OBJECT_HANDLE k = 0, k2 = 0;
    CK_ATTRIBUTE *t = label_only;
    struct Case {
        // The closures refer to the locals above, so those have to live as long as the table.
        std::function<CK_RV()> call;
        CK_RV rv;
        // The complete text expected on stderr; an empty string means the call is refused without
        // a report.
        std::string line;
    };
    // Where a row spoils several arguments, the expected code shows which check runs first: the
    // first row has a null mechanism, a null template, a zero count and a null key, and the
    // mechanism is reported.
    const Case cases[] = {
        {[&] { return list()->C_GenerateKey(session, nullptr, nullptr, 0, nullptr); },
         CKR_MECHANISM_INVALID, not_true("mechanism", "mock_C_GenerateKey")},
        {[&] { return list()->C_GenerateKey(session, &generate, nullptr, 1, &k); },
         CKR_TEMPLATE_INCOMPLETE, not_true("template", "mock_C_GenerateKey")},
        {[&] { return list()->C_GenerateKey(session, &generate, t, 0, &k); },
         CKR_TEMPLATE_INCOMPLETE, not_true("count", "mock_C_GenerateKey")},
        {[&] { return list()->C_GenerateKey(session, &generate, t, 1, nullptr); },
         CKR_ARGUMENTS_BAD, not_true("key", "mock_C_GenerateKey")},
        {[&] { return list()->C_GenerateKeyPair(session, nullptr, t, 1, t, 1, &k, &k2); },
         CKR_MECHANISM_INVALID, not_true("mechanism", "mock_C_GenerateKeyPair")},
        {[&] { return list()->C_GenerateKeyPair(session, &generate, nullptr, 1, t, 1, &k, &k2); },
         CKR_TEMPLATE_INCOMPLETE, not_true("public_key_template", "mock_C_GenerateKeyPair")},
        {[&] { return list()->C_GenerateKeyPair(session, &generate, t, 0, t, 1, &k, &k2); },
         CKR_TEMPLATE_INCOMPLETE, not_true("public_key_count", "mock_C_GenerateKeyPair")},
        {[&] { return list()->C_GenerateKeyPair(session, &generate, t, 1, nullptr, 1, &k, &k2); },
         CKR_TEMPLATE_INCOMPLETE, not_true("private_key_template", "mock_C_GenerateKeyPair")},
        {[&] { return list()->C_GenerateKeyPair(session, &generate, t, 1, t, 0, &k, &k2); },
         CKR_TEMPLATE_INCOMPLETE, not_true("private_key_count", "mock_C_GenerateKeyPair")},
        {[&] { return list()->C_GenerateKeyPair(session, &generate, t, 1, t, 1, nullptr, &k2); },
         CKR_ARGUMENTS_BAD, not_true("public_key", "mock_C_GenerateKeyPair")},
        {[&] { return list()->C_GenerateKeyPair(session, &generate, t, 1, t, 1, &k, nullptr); },
         CKR_ARGUMENTS_BAD, not_true("private_key", "mock_C_GenerateKeyPair")},
        {[&] {
             return list()->C_WrapKey(session, nullptr, MOCK_PUBLIC_KEY_CAPITALIZE,
                                      MOCK_PRIVATE_KEY_CAPITALIZE, b, &l);
         },
         CKR_MECHANISM_INVALID, not_true("mechanism", "mock_C_WrapKey")},
        {[&] { return list()->C_WrapKey(session, &wrap, 0, MOCK_PRIVATE_KEY_CAPITALIZE, b, &l); },
         CKR_OBJECT_HANDLE_INVALID, not_true("wrapping_key", "mock_C_WrapKey")},
        {[&] { return list()->C_WrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, 0, b, &l); },
         CKR_OBJECT_HANDLE_INVALID, not_true("key", "mock_C_WrapKey")},
        /* Both keys missing: the wrapping key is checked first, and only
         * its check reports. */
        {[&] { return list()->C_WrapKey(session, &wrap, 0, 0, b, &l); }, CKR_OBJECT_HANDLE_INVALID,
         not_true("wrapping_key", "mock_C_WrapKey")},
        {[&] { return list()->C_WrapKey(session, &wrap, 998, 999, b, &l); },
         CKR_WRAPPING_KEY_HANDLE_INVALID, ""},
        {[&] {
             // A missing length pointer is answered with a length code here, not with the
             // CKR_ARGUMENTS_BAD used for missing key outputs.
             return list()->C_WrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE,
                                      MOCK_PRIVATE_KEY_CAPITALIZE, b, nullptr);
         },
         CKR_WRAPPED_KEY_LEN_RANGE, not_true("wrapped_key_len", "mock_C_WrapKey")},
        {[&] {
             return list()->C_UnwrapKey(session, nullptr, MOCK_PUBLIC_KEY_CAPITALIZE, b, 1, t, 1,
                                        &k);
         },
         CKR_MECHANISM_INVALID, not_true("mechanism", "mock_C_UnwrapKey")},
        {[&] { return list()->C_UnwrapKey(session, &wrap, 0, b, 1, t, 1, &k); },
         CKR_WRAPPING_KEY_HANDLE_INVALID, not_true("unwrapping_key", "mock_C_UnwrapKey")},
        {[&] {
             return list()->C_UnwrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, nullptr, 1, t,
                                        1, &k);
         },
         CKR_WRAPPED_KEY_INVALID, not_true("wrapped_key", "mock_C_UnwrapKey")},
        {[&] {
             return list()->C_UnwrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, b, 0, t, 1, &k);
         },
         CKR_WRAPPED_KEY_LEN_RANGE, not_true("wrapped_key_len", "mock_C_UnwrapKey")},
        {[&] {
             return list()->C_UnwrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, b, 1, t, 1,
                                        nullptr);
         },
         CKR_ARGUMENTS_BAD, not_true("key", "mock_C_UnwrapKey")},
        {[&] {
             return list()->C_UnwrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, b, 1, nullptr,
                                        1, &k);
         },
         CKR_TEMPLATE_INCOMPLETE, not_true("template", "mock_C_UnwrapKey")},
        {[&] {
             // A zero count gives CKR_TEMPLATE_INCONSISTENT for unwrapping, but
             // CKR_TEMPLATE_INCOMPLETE for the other key-making calls.
             return list()->C_UnwrapKey(session, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, b, 1, t, 0, &k);
         },
         CKR_TEMPLATE_INCONSISTENT, not_true("count", "mock_C_UnwrapKey")},
        {[&] {
             return list()->C_DeriveKey(session, nullptr, MOCK_PUBLIC_KEY_CAPITALIZE, t, 1, &k);
         },
         CKR_MECHANISM_INVALID, not_true("mechanism", "mock_C_DeriveKey")},
        {[&] {
             // Null template and zero count together: the count is reported, so it is checked
             // before the pointer. The next row needs a count of 1 to reach the pointer check.
             return list()->C_DeriveKey(session, &derive, MOCK_PUBLIC_KEY_CAPITALIZE, nullptr, 0,
                                        &k);
         },
         CKR_TEMPLATE_INCOMPLETE, not_true("count", "mock_C_DeriveKey")},
        {[&] {
             return list()->C_DeriveKey(session, &derive, MOCK_PUBLIC_KEY_CAPITALIZE, nullptr, 1,
                                        &k);
         },
         CKR_TEMPLATE_INCOMPLETE, not_true("template", "mock_C_DeriveKey")},
        {[&] {
             return list()->C_DeriveKey(session, &derive, MOCK_PUBLIC_KEY_CAPITALIZE, t, 1,
                                        nullptr);
         },
         CKR_ARGUMENTS_BAD, not_true("key", "mock_C_DeriveKey")},
        {[&] { return list()->C_SeedRandom(session, nullptr, 3); }, CKR_ARGUMENTS_BAD,
         not_true("seed != NULL || seed_len == 0", "mock_C_SeedRandom")},
        {[&] { return list()->C_GenerateRandom(session, nullptr, 3); }, CKR_ARGUMENTS_BAD,
         not_true("random_data != NULL || random_len == 0", "mock_C_GenerateRandom")},
        /* pointer checks come before the session lookup */
        {[&] { return list()->C_GenerateKey(9999, &generate, t, 1, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("key", "mock_C_GenerateKey")},
    };
    CK_OBJECT_HANDLE before = create_data_object();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Reset for each row, so a code left over from the row before cannot satisfy the check.
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.line, stderr_of([&] { rv = c.call(); }));
        EXPECT_EQ(c.rv, rv);
    }
    EXPECT_EQ(before + 1, create_data_object()) << "no refused call made a key";
    // The refused C_SeedRandom call left the default seed in place.
    EXPECT_EQ("random", random_of(6));
}

TEST_F(KeysTest, RandomDataRepeatsTheSeed)
{
    // Ten bytes from a six-byte seed: the seed once, then its first four bytes.
    EXPECT_EQ("randomrand", random_of(10));
    EXPECT_EQ("randomrand", random_of(10)) << "the seed is not consumed";

    std::string seed = "xyz";
    ASSERT_EQ(CKR_OK, list()->C_SeedRandom(session, ptr(seed), 3));
    // Seven bytes are two full rounds of three and one more byte.
    EXPECT_EQ("xyzxyzx", random_of(7));
    EXPECT_EQ("random", random_of(6, open_session())) << "each session has its own seed";

    std::string one = "Q";
    ASSERT_EQ(CKR_OK, list()->C_SeedRandom(session, ptr(one), 1));
    EXPECT_EQ("QQQQQ", random_of(5));

    // The longest seed allowed. Its last byte differs from the rest, so a seed cut at 127 bytes or
    // a wrap at the wrong place changes the output; 133 bytes are the whole seed and its first
    // five again.
    std::string full(128, 'a');
    full[127] = 'z';
    ASSERT_EQ(CKR_OK, list()->C_SeedRandom(session, ptr(full), 128));
    EXPECT_EQ(full + full.substr(0, 5), random_of(133));

    /* Nothing is written for an empty request, not even through a null
     * pointer. */
    std::string out = "####";
    EXPECT_EQ(CKR_OK, list()->C_GenerateRandom(session, ptr(out), 0));
    EXPECT_EQ(CKR_OK, list()->C_GenerateRandom(session, nullptr, 0));
    EXPECT_EQ("####", out);
}

/* A request for fewer bytes than the seed holds gets the first ones and
 * nothing past them: the buffer beyond the request keeps its sentinel. */
TEST_F(KeysTest, RandomDataStopsAtTheRequest)
{
    struct Case {
        // The number of bytes asked for; `expected` is the whole 16-byte buffer afterwards. For 13
        // that is two rounds of six, one more 'r' and three untouched '#'.
        CK_ULONG request;
        const char *expected;
    };
    /* The default seed is "random", six bytes. */
    const Case cases[] = {
        {1, "r###############"}, {4, "rand############"}, {5, "rando###########"},
        {6, "random##########"}, {7, "randomr#########"}, {13, "randomrandomr###"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        std::string out(16, '#');
        ASSERT_EQ(CKR_OK, list()->C_GenerateRandom(session, ptr(out), c.request));
        EXPECT_EQ(c.expected, out);
    }
}

/* A seed holds 1 to 128 bytes; one outside that is refused and the old
 * seed stays. */
TEST_F(KeysTest, SeedLengthBounds)
{
    // One byte over the limit; RandomDataRepeatsTheSeed covers the 128 that is still accepted.
    std::string big(129, 'b');
    struct Case {
        CK_BYTE_PTR seed;
        CK_ULONG len;
    };
    // A null seed of length 0 passes the pointer precondition and is then refused for its length,
    // with the same code as the others.
    const Case cases[] = {{ptr(big), 129}, {ptr(big), 0}, {nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(CKR_RANDOM_SEED_NOT_SUPPORTED, list()->C_SeedRandom(session, c.seed, c.len));
        EXPECT_EQ("random", random_of(6));
    }
    // The length is valid here, so the unknown session is what decides.
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_SeedRandom(9999, ptr(big), 3));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GenerateRandom(9999, ptr(big), 3));
}

TEST(KeysModuleTest, KeysAndRandomDataThroughTheLoadedModule)
{
    LoadedModule mod;
    // Stops the test if loading records a fatal failure, since the function list would then not be
    // usable.
    ASSERT_NO_FATAL_FAILURE(mod.load());
    CK_FUNCTION_LIST *f = mod.list;
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &h));

    CK_ATTRIBUTE templ[] = {{CKA_LABEL, ptr(label), 8}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, f->C_GenerateKey(h, &generate, templ, 1, &key));
    CK_BYTE buf[16];
    CK_ULONG len = sizeof buf;
    // Reads the generated key back without a login: neither the wrapping key nor the new key is
    // private.
    ASSERT_EQ(CKR_OK, f->C_WrapKey(h, &wrap, MOCK_PUBLIC_KEY_CAPITALIZE, key, buf, &len));
    EXPECT_EQ("quartzite", bytes(buf, len));

    std::string seed = "ab";
    ASSERT_EQ(CKR_OK, f->C_SeedRandom(h, ptr(seed), 2));
    ASSERT_EQ(CKR_OK, f->C_GenerateRandom(h, buf, 5));
    EXPECT_EQ("ababa", bytes(buf, 5));
}

} // namespace
