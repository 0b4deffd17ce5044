/* The key rules of the standard profile: generated and unwrapped secret
 * keys and their attributes, the templates their calls refuse, what a
 * sensitive or unextractable key keeps to itself, which attributes may
 * change, wrapping, and the context-specific login a key may ask for. */
#include "mock_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace mock_test;

CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;
CK_OBJECT_CLASS secret_class = CKO_SECRET_KEY;
CK_KEY_TYPE aes_type = CKK_AES;
CK_KEY_TYPE generic_type = CKK_GENERIC_SECRET;
CK_MECHANISM aes_gen = {CKM_AES_KEY_GEN, nullptr, 0};
CK_MECHANISM generic_gen = {CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
CK_MECHANISM key_wrap = {CKM_AES_KEY_WRAP, nullptr, 0};
CK_MECHANISM key_wrap_pad = {CKM_AES_KEY_WRAP_PAD, nullptr, 0};
CK_BYTE iv[16] = {};
CK_MECHANISM cbc_pad = {CKM_AES_CBC_PAD, iv, sizeof iv};
CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
CK_MECHANISM hmac = {CKM_SHA256_HMAC, nullptr, 0};

const std::string VALUE = unhex("000102030405060708090a0b0c0d0e0f");

class StdKeysTest : public StdTest
{
  protected:
    CK_RV generate(CK_MECHANISM mechanism, std::vector<CK_ATTRIBUTE> templ, CK_OBJECT_HANDLE *key)
    {
        return list()->C_GenerateKey(session, &mechanism, templ.data(), templ.size(), key);
    }

    CK_ULONG ulong_attribute(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type)
    {
        CK_ULONG value = 0;
        CK_ATTRIBUTE attr = {type, &value, sizeof value};
        EXPECT_EQ(CKR_OK, list()->C_GetAttributeValue(session, key, &attr, 1));
        return value;
    }

    bool bool_attribute(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type)
    {
        return attribute(session, key, type) == std::string(1, '\1');
    }

    CK_RV set(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type, CK_BBOOL value)
    {
        CK_ATTRIBUTE attr = {type, &value, 1};
        return list()->C_SetAttributeValue(session, key, &attr, 1);
    }

    std::string wrap(CK_MECHANISM mechanism, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key)
    {
        CK_ULONG len = 0;
        CK_RV rv = list()->C_WrapKey(session, &mechanism, wrapping, key, nullptr, &len);
        if (rv != CKR_OK) return rv_text(rv);
        std::string out(len, '\0');
        rv = list()->C_WrapKey(session, &mechanism, wrapping, key, ptr(out), &len);
        if (rv != CKR_OK) return rv_text(rv);
        out.resize(len);
        return out;
    }

    CK_RV unwrap(CK_MECHANISM mechanism, CK_OBJECT_HANDLE unwrapping, std::string blob,
                 std::vector<CK_ATTRIBUTE> templ, CK_OBJECT_HANDLE *key)
    {
        return list()->C_UnwrapKey(session, &mechanism, unwrapping, ptr(blob), blob.size(),
                                   templ.data(), templ.size(), key);
    }
};

/* A generated AES key: the length asked for, the token's own attributes,
 * and the standard's defaults: private, sensitive, unextractable. Its
 * value never comes out, and it encrypts. */
TEST_F(StdKeysTest, GeneratedKeyCarriesItsOrigin)
{
    CK_ULONG len = 32;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, generate(aes_gen, {{CKA_VALUE_LEN, &len, sizeof len}}, &key));
    EXPECT_EQ(CKO_SECRET_KEY, ulong_attribute(key, CKA_CLASS));
    EXPECT_EQ(CKK_AES, ulong_attribute(key, CKA_KEY_TYPE));
    EXPECT_EQ(32u, ulong_attribute(key, CKA_VALUE_LEN));
    EXPECT_EQ(CKM_AES_KEY_GEN, ulong_attribute(key, CKA_KEY_GEN_MECHANISM));
    for (CK_ATTRIBUTE_TYPE type : {CKA_LOCAL, CKA_PRIVATE, CKA_SENSITIVE, CKA_ALWAYS_SENSITIVE,
                                   CKA_NEVER_EXTRACTABLE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(bool_attribute(key, type));
    }
    for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_EXTRACTABLE, CKA_DERIVE}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(bool_attribute(key, type));
    }
    CK_BYTE value[32];
    CK_ATTRIBUTE attr = {CKA_VALUE, value, sizeof value};
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, list()->C_GetAttributeValue(session, key, &attr, 1));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, attr.ulValueLen);
    attr.pValue = nullptr;
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, list()->C_GetAttributeValue(session, key, &attr, 1));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, attr.ulValueLen);
    EXPECT_EQ(16u, crypt(true, ecb, key, std::string(16, 'x')).size());

    /* Extractable and not sensitive when the template says so; never
     * sensitive and not never-extractable then. */
    CK_OBJECT_HANDLE open = 0;
    ASSERT_EQ(CKR_OK, generate(generic_gen,
                               {{CKA_VALUE_LEN, &len, sizeof len},
                                {CKA_SENSITIVE, &no, 1},
                                {CKA_EXTRACTABLE, &yes, 1}},
                               &open));
    EXPECT_EQ(CKK_GENERIC_SECRET, ulong_attribute(open, CKA_KEY_TYPE));
    EXPECT_EQ(32u, attribute(session, open, CKA_VALUE).size());
    EXPECT_FALSE(bool_attribute(open, CKA_ALWAYS_SENSITIVE));
    EXPECT_FALSE(bool_attribute(open, CKA_NEVER_EXTRACTABLE));
    EXPECT_NE(attribute(session, open, CKA_VALUE), attribute(session, key, CKA_VALUE));
}

/* The refused templates, each with its code; none makes an object or uses
 * up a handle. */
TEST_F(StdKeysTest, RefusedGenerationTemplates)
{
    CK_ULONG len16 = 16, len20 = 20, len0 = 0, len4097 = 4097;
    CK_ULONG len_short = 16;
    CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
    struct Case {
        const char *name;
        CK_MECHANISM mechanism;
        std::vector<CK_ATTRIBUTE> templ;
        CK_RV rv;
    };
    CK_BYTE param[1] = {0};
    const Case cases[] = {
        {"no length", aes_gen, {{CKA_TOKEN, &no, 1}}, CKR_TEMPLATE_INCOMPLETE},
        {"AES of 20", aes_gen, {{CKA_VALUE_LEN, &len20, sizeof len20}}, CKR_KEY_SIZE_RANGE},
        {"generic of 0", generic_gen, {{CKA_VALUE_LEN, &len0, sizeof len0}}, CKR_KEY_SIZE_RANGE},
        {"generic of 4097",
         generic_gen,
         {{CKA_VALUE_LEN, &len4097, sizeof len4097}},
         CKR_KEY_SIZE_RANGE},
        {"length of 4 bytes",
         aes_gen,
         {{CKA_VALUE_LEN, &len_short, 4}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"public class",
         aes_gen,
         {{CKA_VALUE_LEN, &len16, sizeof len16}, {CKA_CLASS, &public_class, sizeof public_class}},
         CKR_TEMPLATE_INCONSISTENT},
        {"other key type",
         aes_gen,
         {{CKA_VALUE_LEN, &len16, sizeof len16},
          {CKA_KEY_TYPE, &generic_type, sizeof generic_type}},
         CKR_TEMPLATE_INCONSISTENT},
        {"a value",
         aes_gen,
         {{CKA_VALUE_LEN, &len16, sizeof len16}, {CKA_VALUE, iv, 16}},
         CKR_TEMPLATE_INCONSISTENT},
        {"CKA_LOCAL",
         aes_gen,
         {{CKA_VALUE_LEN, &len16, sizeof len16}, {CKA_LOCAL, &yes, 1}},
         CKR_ATTRIBUTE_READ_ONLY},
        {"CKA_NEVER_EXTRACTABLE",
         aes_gen,
         {{CKA_VALUE_LEN, &len16, sizeof len16}, {CKA_NEVER_EXTRACTABLE, &yes, 1}},
         CKR_ATTRIBUTE_READ_ONLY},
        {"CKA_SENSITIVE of 2 bytes",
         aes_gen,
         {{CKA_VALUE_LEN, &len16, sizeof len16}, {CKA_SENSITIVE, &len16, 2}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a parameter",
         {CKM_AES_KEY_GEN, param, 1},
         {{CKA_VALUE_LEN, &len16, sizeof len16}},
         CKR_MECHANISM_PARAM_INVALID},
        {"not a generation", ecb, {{CKA_VALUE_LEN, &len16, sizeof len16}}, CKR_MECHANISM_INVALID},
    };
    const size_t objects = object_count(session);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CK_ULONG next = upcoming_handle();
        CK_OBJECT_HANDLE key = 77;
        EXPECT_EQ(c.rv, generate(c.mechanism, c.templ, &key));
        EXPECT_EQ(77u, key);
        EXPECT_EQ(next, upcoming_handle());
        EXPECT_EQ(objects, object_count(session));
    }
    /* A private key (the default) needs a logged-in user. */
    ASSERT_EQ(CKR_OK, list()->C_Logout(session));
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
              generate(aes_gen, {{CKA_VALUE_LEN, &len16, sizeof len16}}, &key));
    EXPECT_EQ(
        CKR_OK,
        generate(aes_gen, {{CKA_VALUE_LEN, &len16, sizeof len16}, {CKA_PRIVATE, &no, 1}}, &key));
}

/* Every allocation of a generation fails in turn: each failure answers
 * CKR_HOST_MEMORY and leaves no object and no handle used up. */
TEST_F(StdKeysTest, GenerationSurvivesEveryFailedAllocation)
{
    CK_ULONG len = 16;
    const size_t objects = object_count(session);
    for (int n = 0;; n++) {
        SCOPED_TRACE(n);
        const CK_ULONG next = upcoming_handle();
        CK_OBJECT_HANDLE key = 0;
        tessik_alloc_fail_after(n);
        const CK_RV rv = generate(aes_gen, {{CKA_VALUE_LEN, &len, sizeof len}}, &key);
        tessik_alloc_fail_after(-1);
        if (rv == CKR_OK) break;
        ASSERT_EQ(CKR_HOST_MEMORY, rv);
        EXPECT_EQ(next, upcoming_handle());
        EXPECT_EQ(objects, object_count(session));
        ASSERT_LT(n, 100);
    }
}

/* What each kind of key hides while sensitive or unextractable, and what
 * it never hides. */
TEST_F(StdKeysTest, SecretPartsAnswerSensitive)
{
    CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
    CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
    CK_KEY_TYPE rsa = CKK_RSA, ec = CKK_EC;
    CK_BYTE part[4] = {1, 2, 3, 4};
    auto make = [&](CK_OBJECT_CLASS *klass, CK_KEY_TYPE *type, CK_ATTRIBUTE guard) {
        std::vector<CK_ATTRIBUTE> templ = {
            {CKA_CLASS, klass, sizeof *klass}, {CKA_KEY_TYPE, type, sizeof *type}, guard};
        for (CK_ATTRIBUTE_TYPE t :
             {CKA_VALUE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
              CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_EC_POINT})
            templ.push_back({t, part, sizeof part});
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(CKR_OK, list()->C_CreateObject(session, templ.data(), templ.size(), &h));
        return h;
    };
    const std::vector<CK_ATTRIBUTE_TYPE> rsa_secrets = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                                        CKA_PRIME_2,          CKA_EXPONENT_1,
                                                        CKA_EXPONENT_2,       CKA_COEFFICIENT};
    struct Case {
        const char *name;
        CK_OBJECT_CLASS *klass;
        CK_KEY_TYPE *type;
        std::vector<CK_ATTRIBUTE_TYPE> hidden;
    };
    const Case cases[] = {
        {"RSA private", &private_class, &rsa, rsa_secrets},
        {"EC private", &private_class, &ec, {CKA_VALUE}},
        {"AES", &secret_class, &aes_type, {CKA_VALUE}},
        {"RSA public", &public_class, &rsa, {}},
    };
    const CK_ATTRIBUTE guards[] = {{CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &no, 1}};
    for (const auto &c : cases) {
        for (const auto &guard : guards) {
            SCOPED_TRACE(std::string(c.name) +
                         (guard.type == CKA_SENSITIVE ? " sensitive" : " unextractable"));
            const CK_OBJECT_HANDLE key = make(c.klass, c.type, guard);
            for (CK_ATTRIBUTE_TYPE t :
                 {CKA_VALUE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                  CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_EC_POINT}) {
                SCOPED_TRACE(t);
                const bool hidden =
                    std::find(c.hidden.begin(), c.hidden.end(), t) != c.hidden.end();
                EXPECT_EQ(hidden ? rv_text(CKR_ATTRIBUTE_SENSITIVE) : bytes(part, 4),
                          attribute(session, key, t));
            }
        }
    }
    /* Without the profile the same object shows everything. */
    SessionTest::TearDown();
    mock_module_set_mechanisms("");
    SessionTest::SetUp();
    const CK_OBJECT_HANDLE key = make(&secret_class, &aes_type, guards[0]);
    EXPECT_EQ(bytes(part, 4), attribute(session, key, CKA_VALUE));
}

/* CKA_SENSITIVE only goes on, CKA_EXTRACTABLE only goes off, and what the
 * token set never changes, by C_SetAttributeValue or in a copy. */
TEST_F(StdKeysTest, GuardsOnlyTighten)
{
    const CK_OBJECT_HANDLE key = secret_key(CKK_AES, VALUE);
    EXPECT_EQ(CKR_OK, set(key, CKA_SENSITIVE, CK_FALSE));
    EXPECT_EQ(CKR_OK, set(key, CKA_EXTRACTABLE, CK_TRUE));
    EXPECT_EQ(VALUE, attribute(session, key, CKA_VALUE));
    EXPECT_EQ(CKR_OK, set(key, CKA_SENSITIVE, CK_TRUE));
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_SENSITIVE), attribute(session, key, CKA_VALUE));
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, set(key, CKA_SENSITIVE, CK_FALSE));
    EXPECT_EQ(CKR_OK, set(key, CKA_EXTRACTABLE, CK_FALSE));
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, set(key, CKA_EXTRACTABLE, CK_TRUE));

    CK_ULONG len = 16;
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(CKR_OK, generate(aes_gen, {{CKA_VALUE_LEN, &len, sizeof len}}, &made));
    CK_KEY_TYPE other = CKK_GENERIC_SECRET;
    CK_MECHANISM_TYPE mechanism = CKM_SHA256;
    struct Case {
        CK_ATTRIBUTE change;
        CK_RV rv;
    };
    const Case cases[] = {
        {{CKA_LOCAL, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_LOCAL, &yes, 1}, CKR_OK}, /* no change */
        {{CKA_ALWAYS_SENSITIVE, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_NEVER_EXTRACTABLE, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_KEY_TYPE, &other, sizeof other}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_KEY_GEN_MECHANISM, &mechanism, sizeof mechanism}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_SENSITIVE, &len, 2}, CKR_ATTRIBUTE_VALUE_INVALID},
        {{CKA_LABEL, &len, 3}, CKR_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change.type);
        CK_ATTRIBUTE change = c.change;
        EXPECT_EQ(c.rv, list()->C_SetAttributeValue(session, made, &change, 1));
        CK_OBJECT_HANDLE copy = 0;
        EXPECT_EQ(c.rv, list()->C_CopyObject(session, made, &change, 1, &copy));
    }
    /* The default objects keep the store's permissive rules. */
    EXPECT_EQ(CKR_OK, set(MOCK_PUBLIC_KEY_CAPITALIZE, CKA_SENSITIVE, CK_TRUE));
    EXPECT_EQ(CKR_OK, set(MOCK_PUBLIC_KEY_CAPITALIZE, CKA_SENSITIVE, CK_FALSE));
}

/* Wrapping and unwrapping a key with each wrapping mechanism: the
 * unwrapped key encrypts as the original did, and carries no origin. */
TEST_F(StdKeysTest, WrapAndUnwrap)
{
    const CK_OBJECT_HANDLE kek = secret_key(CKK_AES, unhex("5840df6e29b02af1ab493b705bf16ea1"));
    const CK_OBJECT_HANDLE key = secret_key(CKK_AES, VALUE);
    const std::string sealed = crypt(true, ecb, key, std::string(16, 'x'));
    for (CK_MECHANISM mechanism : {key_wrap, key_wrap_pad, cbc_pad, ecb}) {
        SCOPED_TRACE(mechanism.mechanism);
        const std::string blob = wrap(mechanism, kek, key);
        ASSERT_GE(blob.size(), 16u) << blob;
        EXPECT_EQ(hex(VALUE), hex(crypt(false, mechanism, kek, blob)));
        CK_OBJECT_HANDLE back = 0;
        ASSERT_EQ(CKR_OK, unwrap(mechanism, kek, blob,
                                 {{CKA_CLASS, &secret_class, sizeof secret_class},
                                  {CKA_KEY_TYPE, &aes_type, sizeof aes_type},
                                  {CKA_SENSITIVE, &no, 1},
                                  {CKA_EXTRACTABLE, &yes, 1}},
                                 &back));
        EXPECT_EQ(VALUE, attribute(session, back, CKA_VALUE));
        EXPECT_EQ(hex(sealed), hex(crypt(true, ecb, back, std::string(16, 'x'))));
        EXPECT_FALSE(bool_attribute(back, CKA_LOCAL));
        EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, ulong_attribute(back, CKA_KEY_GEN_MECHANISM));
        EXPECT_FALSE(bool_attribute(back, CKA_ALWAYS_SENSITIVE));
        EXPECT_FALSE(bool_attribute(back, CKA_NEVER_EXTRACTABLE));
    }
    /* A generic secret of 20 bytes, which only the padded wrap takes. */
    const CK_OBJECT_HANDLE twenty = secret_key(CKK_GENERIC_SECRET, std::string(20, 'g'));
    EXPECT_EQ(rv_text(CKR_KEY_SIZE_RANGE), wrap(key_wrap, kek, twenty));
    const std::string blob = wrap(key_wrap_pad, kek, twenty);
    CK_OBJECT_HANDLE back = 0;
    ASSERT_EQ(CKR_OK, unwrap(key_wrap_pad, kek, blob,
                             {{CKA_KEY_TYPE, &generic_type, sizeof generic_type},
                              {CKA_EXTRACTABLE, &yes, 1},
                              {CKA_SENSITIVE, &no, 1}},
                             &back));
    EXPECT_EQ(std::string(20, 'g'), attribute(session, back, CKA_VALUE));
}

TEST_F(StdKeysTest, RefusedWraps)
{
    const CK_OBJECT_HANDLE kek = secret_key(CKK_AES, VALUE);
    const CK_OBJECT_HANDLE key = secret_key(CKK_AES, VALUE);
    const CK_OBJECT_HANDLE locked = secret_key(CKK_AES, VALUE, {{CKA_EXTRACTABLE, &no, 1}});
    const CK_OBJECT_HANDLE no_wrap = secret_key(CKK_AES, VALUE, {{CKA_WRAP, &no, 1}});
    const CK_OBJECT_HANDLE hmac_key = secret_key(CKK_GENERIC_SECRET, VALUE);
    const CK_OBJECT_HANDLE short_kek = secret_key(CKK_AES, VALUE.substr(0, 8));
    struct Case {
        const char *name;
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE wrapping, key;
        CK_RV rv;
    };
    const Case cases[] = {
        {"unextractable", key_wrap, kek, locked, CKR_KEY_UNEXTRACTABLE},
        {"CKA_WRAP false", key_wrap, no_wrap, key, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"wrapping key type", key_wrap, hmac_key, key, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
        {"wrapping key size", key_wrap, short_kek, key, CKR_WRAPPING_KEY_SIZE_RANGE},
        {"absent wrapping key", key_wrap, 9999, key, CKR_WRAPPING_KEY_HANDLE_INVALID},
        {"absent key", key_wrap, kek, 9999, CKR_KEY_HANDLE_INVALID},
        {"not a key", key_wrap, kek, MOCK_LABELLED_DATA, CKR_KEY_HANDLE_INVALID},
        {"a private key", key_wrap, kek, MOCK_PRIVATE_KEY_CAPITALIZE, CKR_KEY_NOT_WRAPPABLE},
        {"no wrapping", {CKM_AES_GCM, nullptr, 0}, kek, key, CKR_MECHANISM_INVALID},
        {"bad parameter", {CKM_AES_CBC_PAD, iv, 8}, kek, key, CKR_MECHANISM_PARAM_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rv_text(c.rv), wrap(c.mechanism, c.wrapping, c.key));
    }
    /* The vendor wrap does not hand out what may not leave either. */
    CK_BYTE param[] = {'w', 'r', 'a', 'p'};
    CK_MECHANISM vendor = {CKM_MOCK_WRAP, param, sizeof param};
    EXPECT_EQ(rv_text(CKR_KEY_UNEXTRACTABLE), wrap(vendor, kek, locked));
    EXPECT_EQ(VALUE, wrap(vendor, kek, key));
}

TEST_F(StdKeysTest, RefusedUnwraps)
{
    const CK_OBJECT_HANDLE kek = secret_key(CKK_AES, VALUE);
    const CK_OBJECT_HANDLE no_unwrap = secret_key(CKK_AES, VALUE, {{CKA_UNWRAP, &no, 1}});
    const std::string blob = wrap(key_wrap, kek, secret_key(CKK_AES, VALUE));
    std::string forged = blob;
    forged[5] ^= 1;
    CK_ULONG len8 = 8;
    CK_OBJECT_CLASS data_class = CKO_DATA;
    const std::vector<CK_ATTRIBUTE> aes = {{CKA_KEY_TYPE, &aes_type, sizeof aes_type}};
    struct Case {
        const char *name;
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE unwrapping;
        std::string blob;
        std::vector<CK_ATTRIBUTE> templ;
        CK_RV rv;
    };
    const Case cases[] = {
        {"forged", key_wrap, kek, forged, aes, CKR_WRAPPED_KEY_INVALID},
        {"20 bytes", key_wrap, kek, blob.substr(0, 20), aes, CKR_WRAPPED_KEY_LEN_RANGE},
        {"no key type",
         key_wrap,
         kek,
         blob,
         {{CKA_CLASS, &secret_class, sizeof secret_class}},
         CKR_TEMPLATE_INCOMPLETE},
        {"data class",
         key_wrap,
         kek,
         blob,
         {{CKA_CLASS, &data_class, sizeof data_class}, aes[0]},
         CKR_TEMPLATE_INCONSISTENT},
        {"length",
         key_wrap,
         kek,
         blob,
         {aes[0], {CKA_VALUE_LEN, &len8, sizeof len8}},
         CKR_TEMPLATE_INCONSISTENT},
        {"CKA_UNWRAP false", key_wrap, no_unwrap, blob, aes, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"absent unwrapping key", key_wrap, 9999, blob, aes, CKR_UNWRAPPING_KEY_HANDLE_INVALID},
        {"a value", key_wrap, kek, blob, {aes[0], {CKA_VALUE, iv, 16}}, CKR_TEMPLATE_INCONSISTENT},
    };
    const size_t objects = object_count(session);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CK_ULONG next = upcoming_handle();
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(c.rv, unwrap(c.mechanism, c.unwrapping, c.blob, c.templ, &key));
        EXPECT_EQ(next, upcoming_handle());
        EXPECT_EQ(objects, object_count(session));
    }
}

/* C_CreateObject completes a standard key as the objects file does, what
 * the template writes winning; a key it cannot complete stays as written,
 * and without the profile every key does. */
TEST_F(StdKeysTest, CreatedKeysAreCompleted)
{
    const CK_OBJECT_HANDLE key = secret_key(CKK_AES, VALUE);
    EXPECT_EQ(16u, ulong_attribute(key, CKA_VALUE_LEN));
    EXPECT_EQ(3u, attribute(session, key, CKA_CHECK_VALUE).size());
    EXPECT_FALSE(bool_attribute(key, CKA_SENSITIVE));
    EXPECT_FALSE(bool_attribute(key, CKA_LOCAL));
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, ulong_attribute(key, CKA_KEY_GEN_MECHANISM));
    const CK_OBJECT_HANDLE odd = secret_key(CKK_AES, VALUE.substr(0, 15));
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID), attribute(session, odd, CKA_VALUE_LEN));

    SessionTest::TearDown();
    mock_module_set_mechanisms("");
    SessionTest::SetUp();
    const CK_OBJECT_HANDLE plain = secret_key(CKK_AES, VALUE);
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID), attribute(session, plain, CKA_VALUE_LEN));
}

/* Under the profile a session object is found by every session, as PKCS
 * #11 has it; without it only by its own. */
TEST_F(StdKeysTest, SessionObjectsAreFoundFromEverySession)
{
    const CK_OBJECT_HANDLE key = secret_key(CKK_AES, VALUE);
    const CK_SESSION_HANDLE other = open_session();
    EXPECT_EQ(VALUE, attribute(other, key, CKA_VALUE));
    CK_MECHANISM m = ecb;
    EXPECT_EQ(CKR_OK, list()->C_EncryptInit(other, &m, key));
    EXPECT_EQ(CKR_OK, list()->C_CloseSession(session));
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, list()->C_EncryptInit(other, &m, key));

    SessionTest::TearDown();
    mock_module_set_mechanisms("");
    SessionTest::SetUp();
    const CK_OBJECT_HANDLE data = create_data_object();
    EXPECT_EQ(rv_text(CKR_OBJECT_HANDLE_INVALID), attribute(open_session(), data, CKA_CLASS));
}

/* A key with CKA_ALWAYS_AUTHENTICATE true asks for the context-specific
 * login before each signature: every step waits for it and the operation
 * stays; a verification owes none. */
TEST_F(StdKeysTest, AlwaysAuthenticateAsksForTheContextLogin)
{
    const CK_OBJECT_HANDLE key =
        secret_key(CKK_GENERIC_SECRET, "Jefe", {{CKA_ALWAYS_AUTHENTICATE, &yes, 1}});
    std::string data = "what do ya want for nothing?";
    CK_BYTE sig[32];
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &hmac, key));
        CK_ULONG len = sizeof sig;
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
                  list()->C_Sign(session, ptr(data), data.size(), sig, &len));
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_SignUpdate(session, ptr(data), 1));
        ASSERT_EQ(CKR_OK, context_login(session));
        ASSERT_EQ(CKR_OK, list()->C_Sign(session, ptr(data), data.size(), sig, &len));
        EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
                  hex(bytes(sig, len)));
    }
    EXPECT_EQ(not_true("sess->want_context_login", "mock_C_Login"),
              stderr_of([&] { EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, context_login(session)); }));
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &hmac, key));
    EXPECT_EQ(CKR_OK, list()->C_Verify(session, ptr(data), data.size(), sig, 32));
}

} // namespace
