/* OpenSSL keys from key objects (mock_pkey_from_attributes, mock_ec_curve):
 * the key comes back from the attributes mock_pkey_attributes gives it, in
 * the forms callers hand over, and every malformed object is refused with
 * its own code and nothing left in the thread's error queue. */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "attrs.h"
#include "mock-ossl.h"
#include "mock-pkey.h"
#include "mock_fixture.h"

namespace
{

using mock::PkeyPtr;
using mock_test::MockTest;

struct AttrsHolder {
    CK_ATTRIBUTE *attrs = nullptr;
    ~AttrsHolder() { tessik_attrs_free(attrs); }
};

/* The attributes of a key object of `object_class` for `key`. */
std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> object_of(const EVP_PKEY *key,
                                                                 CK_OBJECT_CLASS object_class)
{
    AttrsHolder holder;
    EXPECT_EQ(CKR_OK, mock_pkey_attributes(key, object_class, &holder.attrs));
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> object;
    for (const CK_ATTRIBUTE *at = holder.attrs; at && !tessik_attrs_terminator(at); at++)
        object.emplace_back(at->type,
                            std::string(static_cast<const char *>(at->pValue), at->ulValueLen));
    return object;
}

/* An object as a template of records pointing into `object`, with `type`
 * replaced by `value` (or left out when `value` is null). */
using Object = std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>>;
CK_RV from(Object object, CK_OBJECT_CLASS object_class, EVP_PKEY **key,
           CK_ATTRIBUTE_TYPE type = CKA_ARRAY_END, const std::string *value = nullptr)
{
    std::vector<CK_ATTRIBUTE> records;
    for (auto &[t, bytes] : object) {
        if (t == type) {
            if (value == nullptr) continue;
            bytes = *value;
        }
        records.push_back({t, bytes.data(), static_cast<CK_ULONG>(bytes.size())});
    }
    AttrsHolder holder;
    holder.attrs = tessik_attrs_buildn(nullptr, records.data(), records.size());
    const mock::ModuleLock guard;
    return mock_pkey_from_attributes(holder.attrs, object_class, key);
}

PkeyPtr generate(const char *type, const char *curve)
{
    const mock::ModuleLock guard;
    OSSL_LIB_CTX *context = mock_ossl_context();
    return PkeyPtr{curve ? EVP_PKEY_Q_keygen(context, nullptr, type, curve)
                         : EVP_PKEY_Q_keygen(context, nullptr, type, size_t{1024})};
}

/* A signature by `signer` that `verifier` accepts. */
bool sign_and_verify(EVP_PKEY *signer, EVP_PKEY *verifier)
{
    const mock::ModuleLock guard;
    const unsigned char digest[32] = {1, 2, 3};
    unsigned char signature[512];
    size_t length = sizeof signature;
    EVP_PKEY_CTX *sign = EVP_PKEY_CTX_new_from_pkey(mock_ossl_context(), signer, nullptr);
    EVP_PKEY_CTX *verify = EVP_PKEY_CTX_new_from_pkey(mock_ossl_context(), verifier, nullptr);
    const bool ok = EVP_PKEY_sign_init(sign) == 1 &&
                    EVP_PKEY_sign(sign, signature, &length, digest, sizeof digest) == 1 &&
                    EVP_PKEY_verify_init(verify) == 1 &&
                    EVP_PKEY_verify(verify, signature, length, digest, sizeof digest) == 1;
    EVP_PKEY_CTX_free(sign);
    EVP_PKEY_CTX_free(verify);
    return ok;
}

/* Each key type the token knows comes back whole from its objects: the
 * public key equal to the original, the private key signing what the
 * original verifies; an RSA private key without its CRT parts still signs,
 * and an EC point given bare is taken like its DER form. */
TEST_F(MockTest, KeysComeBackFromTheirObjects)
{
    struct Case {
        const char *type;
        const char *curve;
    };
    constexpr Case CASES[] = {{"RSA", nullptr}, {"EC", "P-256"}, {"EC", "P-384"}, {"EC", "P-521"}};
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.curve ? c.curve : c.type);
        const PkeyPtr original = generate(c.type, c.curve);
        ASSERT_TRUE(original);
        EVP_PKEY *made = nullptr;
        ASSERT_EQ(CKR_OK, from(object_of(original.get(), CKO_PUBLIC_KEY), CKO_PUBLIC_KEY, &made));
        const PkeyPtr public_key{made};
        EXPECT_EQ(1, EVP_PKEY_eq(original.get(), public_key.get()));
        ASSERT_EQ(CKR_OK, from(object_of(original.get(), CKO_PRIVATE_KEY), CKO_PRIVATE_KEY, &made));
        const PkeyPtr private_key{made};
        EXPECT_TRUE(sign_and_verify(private_key.get(), original.get()));

        if (c.curve == nullptr) {
            Object bare = object_of(original.get(), CKO_PRIVATE_KEY);
            std::erase_if(bare, [](const auto &a) {
                return a.first == CKA_PRIME_1 || a.first == CKA_COEFFICIENT;
            });
            ASSERT_EQ(CKR_OK, from(bare, CKO_PRIVATE_KEY, &made));
            const PkeyPtr no_crt{made};
            EXPECT_TRUE(sign_and_verify(no_crt.get(), original.get()));
        } else {
            Object object = object_of(original.get(), CKO_PUBLIC_KEY);
            for (auto &[type, value] : object) {
                if (type == CKA_EC_POINT) value = value.substr(value.size() > 130 ? 3 : 2);
            }
            ASSERT_EQ(CKR_OK, from(object, CKO_PUBLIC_KEY, &made));
            const PkeyPtr bare{made};
            EXPECT_EQ(1, EVP_PKEY_eq(original.get(), bare.get()));
        }
    }
}

/* Every malformed object has its code, makes no key and leaves nothing in
 * the thread's OpenSSL error queue. */
TEST_F(MockTest, MalformedKeyObjectsAreRefused)
{
    const PkeyPtr rsa = generate("RSA", nullptr);
    const PkeyPtr ec = generate("EC", "P-256");
    ASSERT_TRUE(rsa && ec);
    const Object rsa_public = object_of(rsa.get(), CKO_PUBLIC_KEY);
    const Object rsa_private = object_of(rsa.get(), CKO_PRIVATE_KEY);
    const Object ec_public = object_of(ec.get(), CKO_PUBLIC_KEY);
    const Object ec_private = object_of(ec.get(), CKO_PRIVATE_KEY);

    const CK_KEY_TYPE aes = CKK_AES;
    const std::string aes_type(reinterpret_cast<const char *>(&aes), sizeof aes);
    const std::string brainpool("\x06\x09\x2b\x24\x03\x03\x02\x08\x01\x01\x07", 11);
    const std::string explicit_curve("\x30\x03\x02\x01\x01", 5);
    const std::string not_der("\x06\x08\x2a\x86", 4);
    const std::string p256_trailing =
        std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10) + '\0';
    std::string off_curve(reinterpret_cast<const char *>("\x04\x41\x04"), 3);
    off_curve.append(64, '\x01');
    std::string point_trailing;
    for (const auto &[type, value] : ec_public) {
        if (type == CKA_EC_POINT) point_trailing = value + '\0';
    }
    const std::string zero(32, '\0');
    /* the order of P-256 */
    const std::string order("\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
                            "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
                            32);
    const std::string huge(2049, '\x7f');

    struct Case {
        const char *what;
        const Object &object;
        CK_OBJECT_CLASS object_class;
        CK_ATTRIBUTE_TYPE type;
        const std::string *value; /* null: left out */
        CK_RV rv;
    };
    const Case CASES[] = {
        {"no key type", rsa_public, CKO_PUBLIC_KEY, CKA_KEY_TYPE, nullptr,
         CKR_KEY_TYPE_INCONSISTENT},
        {"AES key type", rsa_public, CKO_PUBLIC_KEY, CKA_KEY_TYPE, &aes_type,
         CKR_KEY_TYPE_INCONSISTENT},
        {"secret key class", rsa_private, CKO_SECRET_KEY, CKA_ARRAY_END, nullptr,
         CKR_KEY_TYPE_INCONSISTENT},
        {"no modulus", rsa_public, CKO_PUBLIC_KEY, CKA_MODULUS, nullptr, CKR_TEMPLATE_INCOMPLETE},
        {"no public exponent", rsa_private, CKO_PRIVATE_KEY, CKA_PUBLIC_EXPONENT, nullptr,
         CKR_TEMPLATE_INCOMPLETE},
        {"no private exponent", rsa_private, CKO_PRIVATE_KEY, CKA_PRIVATE_EXPONENT, nullptr,
         CKR_TEMPLATE_INCOMPLETE},
        {"modulus over 16384 bits", rsa_public, CKO_PUBLIC_KEY, CKA_MODULUS, &huge,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a public key asked for its private half", rsa_public, CKO_PRIVATE_KEY, CKA_ARRAY_END,
         nullptr, CKR_TEMPLATE_INCOMPLETE},
        {"no curve", ec_public, CKO_PUBLIC_KEY, CKA_EC_PARAMS, nullptr, CKR_TEMPLATE_INCOMPLETE},
        {"brainpoolP256r1", ec_public, CKO_PUBLIC_KEY, CKA_EC_PARAMS, &brainpool,
         CKR_CURVE_NOT_SUPPORTED},
        {"explicit parameters", ec_private, CKO_PRIVATE_KEY, CKA_EC_PARAMS, &explicit_curve,
         CKR_CURVE_NOT_SUPPORTED},
        {"curve not DER", ec_public, CKO_PUBLIC_KEY, CKA_EC_PARAMS, &not_der,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"curve with a trailing byte", ec_public, CKO_PUBLIC_KEY, CKA_EC_PARAMS, &p256_trailing,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"no point", ec_public, CKO_PUBLIC_KEY, CKA_EC_POINT, nullptr, CKR_TEMPLATE_INCOMPLETE},
        {"point off the curve", ec_public, CKO_PUBLIC_KEY, CKA_EC_POINT, &off_curve,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"point with a trailing byte", ec_public, CKO_PUBLIC_KEY, CKA_EC_POINT, &point_trailing,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"point not DER", ec_public, CKO_PUBLIC_KEY, CKA_EC_POINT, &not_der,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"no scalar", ec_private, CKO_PRIVATE_KEY, CKA_VALUE, nullptr, CKR_TEMPLATE_INCOMPLETE},
        {"scalar 0", ec_private, CKO_PRIVATE_KEY, CKA_VALUE, &zero, CKR_ATTRIBUTE_VALUE_INVALID},
        {"scalar of the order", ec_private, CKO_PRIVATE_KEY, CKA_VALUE, &order,
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        ERR_clear_error();
        EVP_PKEY *made = nullptr;
        EXPECT_EQ(c.rv, from(c.object, c.object_class, &made, c.type, c.value));
        EXPECT_EQ(nullptr, made);
        EVP_PKEY_free(made);
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

} // namespace
