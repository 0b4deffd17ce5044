/* Key objects from OpenSSL keys (mock_pkey_attributes) and from secret
 * values (mock_secret_key_attributes): which attributes each class and key
 * type gets, that the components give the key back, that what the caller
 * wrote wins, and the refusals. */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "attrs.h"
#include "mock-pkey.h"
#include "mock_fixture.h"

namespace
{

using mock::PkeyPtr;
using mock_test::MockTest;
using mock_test::ulong_bytes;

std::string value_of(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE *attr = tessik_attrs_find(attrs, type);
    if (attr == nullptr) return "(missing)";
    return std::string(static_cast<const char *>(attr->pValue), attr->ulValueLen);
}

std::vector<CK_ATTRIBUTE_TYPE> types_of(const CK_ATTRIBUTE *attrs)
{
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const CK_ATTRIBUTE *at = attrs; !tessik_attrs_terminator(at); at++)
        types.push_back(at->type);
    return types;
}

/* Keys made in OpenSSL's default context, apart from the token's. */
PkeyPtr make_key(const char *type, const char *curve = nullptr)
{
    if (std::string(type) == "RSA")
        return PkeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", 1024)};
    if (curve != nullptr) return PkeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve)};
    return PkeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, type)};
}

/* The public half of a key only, through its SubjectPublicKeyInfo. */
PkeyPtr public_half(const EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    const unsigned char *at = der;
    PkeyPtr pub{d2i_PUBKEY(nullptr, &at, length)};
    OPENSSL_free(der);
    return pub;
}

/* A key built back from the attributes alone, through OpenSSL's own
 * parameter import, so that the components are checked as a whole. */
PkeyPtr key_from(CK_ATTRIBUTE *attrs, bool rsa, bool is_private)
{
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM *> numbers;
    auto bn = [&](const char *name, CK_ATTRIBUTE_TYPE type) {
        const std::string bytes = value_of(attrs, type);
        BIGNUM *n = BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.data()),
                              static_cast<int>(bytes.size()), nullptr);
        numbers.push_back(n);
        OSSL_PARAM_BLD_push_BN(build, name, n);
    };
    std::string point, group;
    if (rsa) {
        bn(OSSL_PKEY_PARAM_RSA_N, CKA_MODULUS);
        bn(OSSL_PKEY_PARAM_RSA_E, CKA_PUBLIC_EXPONENT);
        if (is_private) {
            bn(OSSL_PKEY_PARAM_RSA_D, CKA_PRIVATE_EXPONENT);
            bn(OSSL_PKEY_PARAM_RSA_FACTOR1, CKA_PRIME_1);
            bn(OSSL_PKEY_PARAM_RSA_FACTOR2, CKA_PRIME_2);
            bn(OSSL_PKEY_PARAM_RSA_EXPONENT1, CKA_EXPONENT_1);
            bn(OSSL_PKEY_PARAM_RSA_EXPONENT2, CKA_EXPONENT_2);
            bn(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, CKA_COEFFICIENT);
        }
    } else {
        const std::string params = value_of(attrs, CKA_EC_PARAMS);
        const unsigned char *at = reinterpret_cast<const unsigned char *>(params.data());
        ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &at, static_cast<long>(params.size()));
        group = oid != nullptr ? OBJ_nid2sn(OBJ_obj2nid(oid)) : "";
        ASN1_OBJECT_free(oid);
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0);
        if (is_private) {
            bn(OSSL_PKEY_PARAM_PRIV_KEY, CKA_VALUE);
        } else {
            const std::string der = value_of(attrs, CKA_EC_POINT);
            at = reinterpret_cast<const unsigned char *>(der.data());
            ASN1_OCTET_STRING *octets =
                d2i_ASN1_OCTET_STRING(nullptr, &at, static_cast<long>(der.size()));
            if (octets != nullptr)
                point.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(octets)),
                             ASN1_STRING_length(octets));
            ASN1_OCTET_STRING_free(octets);
            OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                             point.size());
        }
    }
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr);
    EVP_PKEY *key = nullptr;
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) !=
            1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    for (BIGNUM *n : numbers)
        BN_free(n);
    if (!rsa && !is_private && !point.empty() && point[0] != '\x04') {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PkeyPtr{key};
}

class PkeyTest : public MockTest
{
  protected:
    static void SetUpTestSuite()
    {
        rsa_ = make_key("RSA").release();
        p256_ = make_key("EC", "P-256").release();
        p384_ = make_key("EC", "P-384").release();
        p521_ = make_key("EC", "P-521").release();
    }
    static void TearDownTestSuite()
    {
        for (EVP_PKEY *key : {rsa_, p256_, p384_, p521_})
            EVP_PKEY_free(key);
    }

    /* mock_pkey_attributes over `attrs` under the module lock. */
    static CK_RV derive(const EVP_PKEY *key, CK_OBJECT_CLASS object_class, CK_ATTRIBUTE **attrs)
    {
        const mock::ModuleLock guard;
        return mock_pkey_attributes(key, object_class, attrs);
    }

    static EVP_PKEY *rsa_, *p256_, *p384_, *p521_;
};

EVP_PKEY *PkeyTest::rsa_, *PkeyTest::p256_, *PkeyTest::p384_, *PkeyTest::p521_;

std::vector<CK_ATTRIBUTE_TYPE> plus(std::vector<CK_ATTRIBUTE_TYPE> types,
                                    std::initializer_list<CK_ATTRIBUTE_TYPE> more)
{
    types.insert(types.end(), more);
    return types;
}

/* What every key object gets first: the storage attributes, the common key
 * attributes and CKA_SUBJECT. */
const std::vector<CK_ATTRIBUTE_TYPE> KEY_COMMON = {CKA_CLASS,    CKA_TOKEN,
                                                   CKA_PRIVATE,  CKA_MODIFIABLE,
                                                   CKA_COPYABLE, CKA_DESTROYABLE,
                                                   CKA_LABEL,    CKA_KEY_TYPE,
                                                   CKA_ID,       CKA_START_DATE,
                                                   CKA_END_DATE, CKA_DERIVE,
                                                   CKA_LOCAL,    CKA_KEY_GEN_MECHANISM,
                                                   CKA_SUBJECT};
const std::vector<CK_ATTRIBUTE_TYPE> PUBLIC_COMMON =
    plus(KEY_COMMON,
         {CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP, CKA_TRUSTED, CKA_PUBLIC_KEY_INFO});
const std::vector<CK_ATTRIBUTE_TYPE> PRIVATE_COMMON =
    plus(KEY_COMMON, {CKA_SENSITIVE, CKA_DECRYPT, CKA_SIGN, CKA_SIGN_RECOVER, CKA_UNWRAP,
                      CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE,
                      CKA_WRAP_WITH_TRUSTED, CKA_ALWAYS_AUTHENTICATE, CKA_PUBLIC_KEY_INFO});

/* Each key type and class gets the standard's attributes in a fixed order,
 * with the values that rebuild the key, the usage flags of its kind, and
 * the defaults. */
TEST_F(PkeyTest, KeysGetTheirObjectsAttributes)
{
    struct Case {
        const char *name;
        EVP_PKEY *key;
        CK_OBJECT_CLASS object_class;
        std::vector<CK_ATTRIBUTE_TYPE> types;
        CK_KEY_TYPE key_type;
        size_t width; /* of an EC point's coordinates and private scalar */
    };
    const std::vector<CK_ATTRIBUTE_TYPE> rsa_public =
        plus(PUBLIC_COMMON, {CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT});
    const std::vector<CK_ATTRIBUTE_TYPE> rsa_private =
        plus(PRIVATE_COMMON, {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                              CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT});
    const std::vector<CK_ATTRIBUTE_TYPE> ec_public =
        plus(PUBLIC_COMMON, {CKA_EC_PARAMS, CKA_EC_POINT});
    const std::vector<CK_ATTRIBUTE_TYPE> ec_private =
        plus(PRIVATE_COMMON, {CKA_EC_PARAMS, CKA_VALUE});
    const Case cases[] = {
        {"rsa public", rsa_, CKO_PUBLIC_KEY, rsa_public, CKK_RSA, 0},
        {"rsa private", rsa_, CKO_PRIVATE_KEY, rsa_private, CKK_RSA, 0},
        {"p-256 public", p256_, CKO_PUBLIC_KEY, ec_public, CKK_EC, 32},
        {"p-256 private", p256_, CKO_PRIVATE_KEY, ec_private, CKK_EC, 32},
        {"p-384 public", p384_, CKO_PUBLIC_KEY, ec_public, CKK_EC, 48},
        {"p-521 private", p521_, CKO_PRIVATE_KEY, ec_private, CKK_EC, 66},
        {"p-521 public", p521_, CKO_PUBLIC_KEY, ec_public, CKK_EC, 66},
    };
    const std::string yes(1, CK_TRUE), no(1, CK_FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CK_ATTRIBUTE *attrs = nullptr;
        ASSERT_EQ(CKR_OK, derive(c.key, c.object_class, &attrs));
        tessik::AttrsPtr hold{attrs};
        EXPECT_EQ(c.types, types_of(attrs));

        const bool is_private = c.object_class == CKO_PRIVATE_KEY;
        const bool rsa = c.key_type == CKK_RSA;
        EXPECT_EQ(ulong_bytes(c.object_class), value_of(attrs, CKA_CLASS));
        EXPECT_EQ(ulong_bytes(c.key_type), value_of(attrs, CKA_KEY_TYPE));
        EXPECT_EQ(is_private ? yes : no, value_of(attrs, CKA_PRIVATE));
        EXPECT_EQ(no, value_of(attrs, CKA_TOKEN));
        EXPECT_EQ("", value_of(attrs, CKA_ID));
        EXPECT_EQ(no, value_of(attrs, CKA_LOCAL));
        EXPECT_EQ(no, value_of(attrs, CKA_DERIVE));
        EXPECT_EQ(ulong_bytes(CK_UNAVAILABLE_INFORMATION), value_of(attrs, CKA_KEY_GEN_MECHANISM));
        if (is_private) {
            EXPECT_EQ(yes, value_of(attrs, CKA_SIGN));
            EXPECT_EQ(rsa ? yes : no, value_of(attrs, CKA_DECRYPT));
            EXPECT_EQ(rsa ? yes : no, value_of(attrs, CKA_UNWRAP));
            EXPECT_EQ(no, value_of(attrs, CKA_SIGN_RECOVER));
            EXPECT_EQ(yes, value_of(attrs, CKA_SENSITIVE));
            EXPECT_EQ(no, value_of(attrs, CKA_EXTRACTABLE));
            EXPECT_EQ(no, value_of(attrs, CKA_ALWAYS_AUTHENTICATE));
        } else {
            EXPECT_EQ(yes, value_of(attrs, CKA_VERIFY));
            EXPECT_EQ(rsa ? yes : no, value_of(attrs, CKA_ENCRYPT));
            EXPECT_EQ(rsa ? yes : no, value_of(attrs, CKA_WRAP));
            EXPECT_EQ(no, value_of(attrs, CKA_TRUSTED));
        }
        if (rsa && !is_private) {
            EXPECT_EQ(ulong_bytes(1024), value_of(attrs, CKA_MODULUS_BITS));
        } else if (!rsa && is_private) {
            EXPECT_EQ(c.width, value_of(attrs, CKA_VALUE).size());
        } else if (!rsa) {
            /* the DER header, 04, X and Y */
            EXPECT_EQ(2 * c.width + 1 + (2 * c.width + 1 < 128 ? 2 : 3),
                      value_of(attrs, CKA_EC_POINT).size());
        }

        /* The components alone make the key again, and so does the
         * SubjectPublicKeyInfo, which is libcrypto's to the byte. */
        const PkeyPtr back = key_from(attrs, rsa, is_private);
        ASSERT_NE(nullptr, back);
        const PkeyPtr pub = public_half(c.key);
        EXPECT_EQ(1, EVP_PKEY_eq(is_private ? c.key : pub.get(), back.get()));
        const std::string info = value_of(attrs, CKA_PUBLIC_KEY_INFO);
        const unsigned char *at = reinterpret_cast<const unsigned char *>(info.data());
        const PkeyPtr from_info{d2i_PUBKEY(nullptr, &at, static_cast<long>(info.size()))};
        ASSERT_NE(nullptr, from_info);
        EXPECT_EQ(1, EVP_PKEY_eq(pub.get(), from_info.get()));
        unsigned char *der = nullptr;
        const int der_len = i2d_PUBKEY(pub.get(), &der);
        ASSERT_GT(der_len, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(der), static_cast<size_t>(der_len)),
                  info);
        OPENSSL_free(der);
    }
}

/* The named curves' parameters are the DER of their OIDs. */
TEST_F(PkeyTest, EcParamsAreTheCurvesOid)
{
    const std::pair<EVP_PKEY *, std::string> cases[] = {
        {p256_, std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10)},
        {p384_, std::string("\x06\x05\x2b\x81\x04\x00\x22", 7)},
        {p521_, std::string("\x06\x05\x2b\x81\x04\x00\x23", 7)},
    };
    for (const auto &[key, oid] : cases) {
        CK_ATTRIBUTE *attrs = nullptr;
        ASSERT_EQ(CKR_OK, derive(key, CKO_PUBLIC_KEY, &attrs));
        EXPECT_EQ(oid, value_of(attrs, CKA_EC_PARAMS));
        tessik_attrs_free(attrs);
    }
}

/* A key that libcrypto holds with its point compressed gets the same
 * uncompressed point and SubjectPublicKeyInfo as the key itself. */
TEST_F(PkeyTest, CompressedPointsAreShownUncompressed)
{
    const PkeyPtr compressed{EVP_PKEY_dup(p256_)};
    ASSERT_NE(nullptr, compressed);
    ASSERT_EQ(1, EVP_PKEY_set_utf8_string_param(
                     compressed.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed"));
    size_t length = 0;
    ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(compressed.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr,
                                                 0, &length));
    ASSERT_EQ(33u, length);
    CK_ATTRIBUTE *mine = nullptr, *theirs = nullptr;
    ASSERT_EQ(CKR_OK, derive(compressed.get(), CKO_PUBLIC_KEY, &mine));
    tessik::AttrsPtr hold_mine{mine};
    ASSERT_EQ(CKR_OK, derive(p256_, CKO_PUBLIC_KEY, &theirs));
    tessik::AttrsPtr hold_theirs{theirs};
    for (CK_ATTRIBUTE_TYPE type : {CKA_EC_POINT, CKA_PUBLIC_KEY_INFO}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(value_of(theirs, type), value_of(mine, type));
    }
}

/* What the caller's array holds keeps its value and its place; only the
 * missing attributes are added, after it. */
TEST_F(PkeyTest, WhatTheCallerWroteWins)
{
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    char label[] = "mine", modulus[] = "not the modulus";
    CK_ATTRIBUTE written[] = {
        {CKA_LABEL, label, 4}, {CKA_SIGN, &no, 1},
        {CKA_LOCAL, &yes, 1},  {CKA_MODULUS, modulus, sizeof modulus - 1},
        {CKA_PRIVATE, &no, 1},
    };
    CK_ATTRIBUTE *attrs = tessik_attrs_buildn(nullptr, written, 5);
    ASSERT_EQ(CKR_OK, derive(rsa_, CKO_PRIVATE_KEY, &attrs));
    tessik::AttrsPtr hold{attrs};
    const std::vector<CK_ATTRIBUTE_TYPE> types = types_of(attrs);
    ASSERT_EQ(PRIVATE_COMMON.size() + 8, types.size());
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_SIGN, CKA_LOCAL, CKA_MODULUS,
                                              CKA_PRIVATE, CKA_CLASS}),
              std::vector<CK_ATTRIBUTE_TYPE>(types.begin(), types.begin() + 6));
    EXPECT_EQ("mine", value_of(attrs, CKA_LABEL));
    EXPECT_EQ(std::string(1, CK_FALSE), value_of(attrs, CKA_SIGN));
    EXPECT_EQ(std::string(1, CK_TRUE), value_of(attrs, CKA_LOCAL));
    EXPECT_EQ("not the modulus", value_of(attrs, CKA_MODULUS));
    EXPECT_EQ(std::string(1, CK_FALSE), value_of(attrs, CKA_PRIVATE));
}

/* Keys the token does not take, and classes that are no key's, leave the
 * caller's array as it was and the thread's error queue as it was. */
TEST_F(PkeyTest, RefusedKeysLeaveEverythingAsItWas)
{
    const PkeyPtr ed25519 = make_key("ED25519");
    const PkeyPtr k1 = make_key("EC", "secp256k1");
    const PkeyPtr rsa_public = public_half(rsa_);
    ASSERT_TRUE(ed25519 && k1 && rsa_public);
    struct Case {
        const char *name;
        EVP_PKEY *key;
        CK_OBJECT_CLASS object_class;
        CK_RV rv;
    };
    const Case cases[] = {
        {"ed25519", ed25519.get(), CKO_PUBLIC_KEY, CKR_KEY_TYPE_INCONSISTENT},
        {"secp256k1", k1.get(), CKO_PRIVATE_KEY, CKR_CURVE_NOT_SUPPORTED},
        {"a data object", rsa_, CKO_DATA, CKR_TEMPLATE_INCONSISTENT},
        {"a secret key", p256_, CKO_SECRET_KEY, CKR_TEMPLATE_INCONSISTENT},
        {"private from a public key", rsa_public.get(), CKO_PRIVATE_KEY, CKR_TEMPLATE_INCONSISTENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char label[] = "kept";
        CK_ATTRIBUTE written = {CKA_LABEL, label, 4};
        CK_ATTRIBUTE *attrs = tessik_attrs_buildn(nullptr, &written, 1);
        CK_ATTRIBUTE *before = attrs;
        ERR_raise_data(ERR_LIB_USER, 42, "the host's own");
        const unsigned long host_error = ERR_peek_last_error();
        EXPECT_EQ(c.rv, derive(c.key, c.object_class, &attrs));
        EXPECT_EQ(before, attrs);
        EXPECT_EQ(1u, tessik_attrs_count(attrs));
        EXPECT_EQ("kept", value_of(attrs, CKA_LABEL));
        EXPECT_EQ(host_error, ERR_peek_last_error());
        ERR_clear_error();
        tessik_attrs_free(attrs);
    }
    /* the public half alone makes a public-key object */
    CK_ATTRIBUTE *attrs = nullptr;
    EXPECT_EQ(CKR_OK, derive(rsa_public.get(), CKO_PUBLIC_KEY, &attrs));
    tessik_attrs_free(attrs);
}

/* Secret keys: the attributes of their type, the AES check value (the
 * start of the encryption of a zero block, as openssl enc computes it for
 * an all-zero key), and the refusals. */
TEST_F(PkeyTest, SecretKeysGetTheirObjectsAttributes)
{
    struct Case {
        const char *name;
        CK_KEY_TYPE key_type;
        std::string value;
        CK_RV rv;
        std::string check; /* "(missing)" when there is none */
    };
    const Case cases[] = {
        {"aes-128", CKK_AES, std::string(16, '\0'), CKR_OK, "\x66\xe9\x4b"},
        {"aes-256", CKK_AES, std::string(32, '\0'), CKR_OK, "\xdc\x95\xc0"},
        {"aes-192", CKK_AES, std::string(24, '\0'), CKR_OK, "\xaa\xe0\x69"},
        {"generic", CKK_GENERIC_SECRET, "any length at all", CKR_OK, "(missing)"},
        {"empty generic", CKK_GENERIC_SECRET, "", CKR_OK, "(missing)"},
        {"aes of 15", CKK_AES, std::string(15, '\0'), CKR_KEY_SIZE_RANGE, ""},
        {"aes of 0", CKK_AES, "", CKR_KEY_SIZE_RANGE, ""},
        {"des3", CKK_DES3, std::string(24, '\0'), CKR_KEY_TYPE_INCONSISTENT, ""},
    };
    const std::string yes(1, CK_TRUE), no(1, CK_FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CK_OBJECT_CLASS klass = CKO_SECRET_KEY;
        CK_KEY_TYPE key_type = c.key_type;
        std::string value = c.value;
        static char empty = 0;
        CK_ATTRIBUTE written[] = {
            {CKA_CLASS, &klass, sizeof klass},
            {CKA_KEY_TYPE, &key_type, sizeof key_type},
            {CKA_VALUE, value.empty() ? &empty : value.data(), value.size()},
        };
        CK_ATTRIBUTE *attrs = tessik_attrs_buildn(nullptr, written, 3);
        CK_RV rv;
        {
            const mock::ModuleLock guard;
            rv = mock_secret_key_attributes(&attrs);
        }
        tessik::AttrsPtr hold{attrs};
        ASSERT_EQ(c.rv, rv);
        if (rv != CKR_OK) {
            EXPECT_EQ(3u, tessik_attrs_count(attrs));
            continue;
        }
        const bool aes = c.key_type == CKK_AES;
        EXPECT_EQ(ulong_bytes(c.value.size()), value_of(attrs, CKA_VALUE_LEN));
        EXPECT_EQ(yes, value_of(attrs, CKA_PRIVATE));
        EXPECT_EQ(yes, value_of(attrs, CKA_SENSITIVE));
        EXPECT_EQ(no, value_of(attrs, CKA_EXTRACTABLE));
        EXPECT_EQ(yes, value_of(attrs, CKA_SIGN));
        EXPECT_EQ(aes ? yes : no, value_of(attrs, CKA_ENCRYPT));
        EXPECT_EQ(aes ? yes : no, value_of(attrs, CKA_UNWRAP));
        EXPECT_EQ("", value_of(attrs, CKA_ID));
        EXPECT_EQ(c.check, value_of(attrs, CKA_CHECK_VALUE));
    }

    /* without a value or a key type there is nothing to derive from */
    CK_OBJECT_CLASS klass = CKO_SECRET_KEY;
    CK_ATTRIBUTE only_class = {CKA_CLASS, &klass, sizeof klass};
    CK_ATTRIBUTE *attrs = tessik_attrs_buildn(nullptr, &only_class, 1);
    {
        const mock::ModuleLock guard;
        EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, mock_secret_key_attributes(&attrs));
    }
    tessik_attrs_free(attrs);
}

} // namespace
