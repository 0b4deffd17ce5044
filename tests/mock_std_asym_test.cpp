/* The RSA and EC mechanisms of the standard profile on the directly linked
 * token: their refusals with their exact codes (parameters, data, templates,
 * signatures), what a refusal leaves, recovery, parts against one part,
 * length queries that draw nothing from the random stream, the attributes
 * of generated pairs, and the deck of RSA-2048 keys. The results themselves
 * are checked by Python's cryptography in tests/consumers/pykcs11_asym_test.py
 * and by the vectors of docs/mechanisms.md. */
#include "mock_fixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "mock-ossl.h"
#include "mock-pkey.h"

namespace
{

using namespace mock_test;

const std::string P256("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10);
const std::string P384("\x06\x05\x2b\x81\x04\x00\x22", 7);

/* A template built record by record, owning its values. */
class Template
{
  public:
    Template &add_bytes(CK_ATTRIBUTE_TYPE type, const std::string &value)
    {
        types_.push_back(type);
        values_.push_back(value);
        return *this;
    }
    Template &add_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
    {
        return add_bytes(type, std::string(reinterpret_cast<const char *>(&value), sizeof value));
    }
    Template &add_bool(CK_ATTRIBUTE_TYPE type, bool value)
    {
        return add_bytes(type, std::string(1, value ? '\1' : '\0'));
    }
    CK_ATTRIBUTE *records()
    {
        records_.clear();
        for (size_t i = 0; i < types_.size(); i++)
            records_.push_back(
                {types_[i], values_[i].data(), static_cast<CK_ULONG>(values_[i].size())});
        return records_.empty() ? nullptr : records_.data();
    }
    CK_ULONG count() const { return static_cast<CK_ULONG>(types_.size()); }

  private:
    std::vector<CK_ATTRIBUTE_TYPE> types_;
    std::vector<std::string> values_;
    std::vector<CK_ATTRIBUTE> records_;
};

template <typename T> CK_MECHANISM with_params(CK_MECHANISM_TYPE type, T *params)
{
    return {type, params, sizeof *params};
}

/* The token under the standard profile, a session, the user logged in. */
class AsymTest : public StdTest
{
  protected:
    CK_RV generate(CK_MECHANISM_TYPE type, Template &pub, Template &priv,
                   CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key,
                   CK_MECHANISM *mechanism = nullptr)
    {
        CK_MECHANISM plain = {type, nullptr, 0};
        return list()->C_GenerateKeyPair(session, mechanism ? mechanism : &plain, pub.records(),
                                         pub.count(), priv.records(), priv.count(), public_key,
                                         private_key);
    }

    /* A pair for every use: RSA of `bits`, or EC on the curve `oid`. */
    void rsa_pair(CK_ULONG bits, CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key)
    {
        Template pub, priv;
        pub.add_ulong(CKA_MODULUS_BITS, bits).add_bool(CKA_VERIFY_RECOVER, true);
        priv.add_bool(CKA_SIGN_RECOVER, true);
        ASSERT_EQ(CKR_OK, generate(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, public_key, private_key));
    }
    void ec_pair(const std::string &oid, CK_OBJECT_HANDLE *public_key,
                 CK_OBJECT_HANDLE *private_key)
    {
        Template pub, priv;
        pub.add_bytes(CKA_EC_PARAMS, oid);
        priv.add_bool(CKA_DERIVE, true);
        ASSERT_EQ(CKR_OK, generate(CKM_EC_KEY_PAIR_GEN, pub, priv, public_key, private_key));
    }

    std::string sign(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, std::string data)
    {
        return run(list()->C_SignInit, list()->C_Sign, mechanism, key, std::move(data));
    }
    std::string encrypt(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, std::string data)
    {
        return run(list()->C_EncryptInit, list()->C_Encrypt, mechanism, key, std::move(data));
    }
    std::string decrypt(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, std::string data)
    {
        return run(list()->C_DecryptInit, list()->C_Decrypt, mechanism, key, std::move(data));
    }
    CK_RV verify(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, std::string data,
                 std::string signature)
    {
        CK_RV rv = list()->C_VerifyInit(session, &mechanism, key);
        if (rv != CKR_OK) return rv;
        return list()->C_Verify(session, ptr(data), data.size(), ptr(signature), signature.size());
    }

    void reinitialize()
    {
        ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, list()->C_Initialize(&args));
        session = open_session();
        ASSERT_EQ(CKR_OK, login(session));
    }
};

/* Every malformed parameter of an RSA or ECDSA initialization has its code;
 * the well-formed neighbours of each are taken. */
TEST_F(AsymTest, MechanismParametersAreCheckedAtInitialization)
{
    CK_OBJECT_HANDLE rsa_public = 0, rsa_private = 0, ec_public = 0, ec_private = 0;
    rsa_pair(1024, &rsa_public, &rsa_private);
    ec_pair(P256, &ec_public, &ec_private);

    CK_RSA_PKCS_PSS_PARAMS pss = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_RSA_PKCS_PSS_PARAMS pss_sha1 = {CKM_SHA_1, CKG_MGF1_SHA1, 20};
    CK_RSA_PKCS_PSS_PARAMS pss_md5 = {CKM_MD5, CKG_MGF1_SHA256, 16};
    CK_RSA_PKCS_PSS_PARAMS pss_no_mgf = {CKM_SHA256, 0, 32};
    CK_RSA_PKCS_PSS_PARAMS pss_mgf6 = {CKM_SHA256, 6, 32};
    /* 1024 bits: a 128-byte encoded message holds 32 + 2 + at most 94 */
    CK_RSA_PKCS_PSS_PARAMS pss_most_salt = {CKM_SHA256, CKG_MGF1_SHA256, 94};
    CK_RSA_PKCS_PSS_PARAMS pss_salt_over = {CKM_SHA256, CKG_MGF1_SHA256, 95};
    CK_RSA_PKCS_PSS_PARAMS pss_absurd_salt = {CKM_SHA256, CKG_MGF1_SHA256, ~0UL};
    std::string label(65537, 'l');
    CK_RSA_PKCS_OAEP_PARAMS oaep = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS oaep_source0 = {CKM_SHA_1, CKG_MGF1_SHA1, 0, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS oaep_longest = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED,
                                            label.data(), 65536};
    CK_RSA_PKCS_OAEP_PARAMS oaep_label_over = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED,
                                               label.data(), 65537};
    CK_RSA_PKCS_OAEP_PARAMS oaep_source0_label = {CKM_SHA256, CKG_MGF1_SHA256, 0, label.data(), 5};
    CK_RSA_PKCS_OAEP_PARAMS oaep_source2 = {CKM_SHA256, CKG_MGF1_SHA256, 2, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS oaep_null_label = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED,
                                               nullptr, 5};
    CK_RSA_PKCS_OAEP_PARAMS oaep_md5 = {CKM_MD5, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS oaep_bad_mgf = {CKM_SHA256, 9, CKZ_DATA_SPECIFIED, nullptr, 0};
    /* 2 * 64 + 2 bytes are more than a 1024-bit modulus */
    CK_RSA_PKCS_OAEP_PARAMS oaep_sha512 = {CKM_SHA512, CKG_MGF1_SHA512, CKZ_DATA_SPECIFIED, nullptr,
                                           0};
    CK_BYTE four[4] = {};

    struct Case {
        const char *what;
        CK_MECHANISM mechanism;
        bool encrypting; /* else signing */
        bool ec;
        CK_RV rv;
    };
    const Case cases[] = {
        {"PSS", with_params(CKM_RSA_PKCS_PSS, &pss), false, false, CKR_OK},
        {"PSS, no parameter",
         {CKM_RSA_PKCS_PSS, nullptr, 0},
         false,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS, a parameter a byte short",
         {CKM_RSA_PKCS_PSS, &pss, sizeof pss - 1},
         false,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS, a null parameter of the right length",
         {CKM_RSA_PKCS_PSS, nullptr, sizeof pss},
         false,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS over MD5", with_params(CKM_RSA_PKCS_PSS, &pss_md5), false, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS, MGF 0", with_params(CKM_RSA_PKCS_PSS, &pss_no_mgf), false, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS, MGF 6", with_params(CKM_RSA_PKCS_PSS, &pss_mgf6), false, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS, the longest salt", with_params(CKM_RSA_PKCS_PSS, &pss_most_salt), false, false,
         CKR_OK},
        {"PSS, a salt a byte too long", with_params(CKM_RSA_PKCS_PSS, &pss_salt_over), false, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"PSS, a salt of ~0", with_params(CKM_RSA_PKCS_PSS, &pss_absurd_salt), false, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"SHA-256 PSS naming SHA-1", with_params(CKM_SHA256_RSA_PKCS_PSS, &pss_sha1), false, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"SHA-1 PSS", with_params(CKM_SHA1_RSA_PKCS_PSS, &pss_sha1), false, false, CKR_OK},
        {"PKCS #1 with a parameter",
         {CKM_RSA_PKCS, four, sizeof four},
         false,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"SHA-256 PKCS #1 with a parameter",
         {CKM_SHA256_RSA_PKCS, four, sizeof four},
         false,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP", with_params(CKM_RSA_PKCS_OAEP, &oaep), true, false, CKR_OK},
        {"OAEP, no label as source 0", with_params(CKM_RSA_PKCS_OAEP, &oaep_source0), true, false,
         CKR_OK},
        {"OAEP, the longest label", with_params(CKM_RSA_PKCS_OAEP, &oaep_longest), true, false,
         CKR_OK},
        {"OAEP, no parameter",
         {CKM_RSA_PKCS_OAEP, nullptr, 0},
         true,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP, a parameter a byte long",
         {CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep + 1},
         true,
         false,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP, a label a byte too long", with_params(CKM_RSA_PKCS_OAEP, &oaep_label_over), true,
         false, CKR_MECHANISM_PARAM_INVALID},
        {"OAEP, a label from source 0", with_params(CKM_RSA_PKCS_OAEP, &oaep_source0_label), true,
         false, CKR_MECHANISM_PARAM_INVALID},
        {"OAEP, source 2", with_params(CKM_RSA_PKCS_OAEP, &oaep_source2), true, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP, a null label of 5 bytes", with_params(CKM_RSA_PKCS_OAEP, &oaep_null_label), true,
         false, CKR_MECHANISM_PARAM_INVALID},
        {"OAEP over MD5", with_params(CKM_RSA_PKCS_OAEP, &oaep_md5), true, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP, MGF 9", with_params(CKM_RSA_PKCS_OAEP, &oaep_bad_mgf), true, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP SHA-512 on 1024 bits", with_params(CKM_RSA_PKCS_OAEP, &oaep_sha512), true, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"ECDSA", {CKM_ECDSA, nullptr, 0}, false, true, CKR_OK},
        {"ECDSA with a parameter",
         {CKM_ECDSA, four, sizeof four},
         false,
         true,
         CKR_MECHANISM_PARAM_INVALID},
        {"ECDSA-SHA256 with a parameter",
         {CKM_ECDSA_SHA256, four, sizeof four},
         false,
         true,
         CKR_MECHANISM_PARAM_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CK_MECHANISM mechanism = c.mechanism;
        const CK_OBJECT_HANDLE key = c.ec ? ec_private : (c.encrypting ? rsa_public : rsa_private);
        EXPECT_EQ(c.rv, c.encrypting ? list()->C_EncryptInit(session, &mechanism, key)
                                     : list()->C_SignInit(session, &mechanism, key));
    }
}

/* Data, ciphertexts and signatures of the wrong size or content, with a
 * 1024-bit key (128 bytes) and a P-256 key (signatures of 64 bytes). */
TEST_F(AsymTest, DataAndSignaturesOutOfRange)
{
    CK_OBJECT_HANDLE rsa_public = 0, rsa_private = 0, ec_public = 0, ec_private = 0;
    rsa_pair(1024, &rsa_public, &rsa_private);
    ec_pair(P256, &ec_public, &ec_private);
    CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};
    CK_RSA_PKCS_PSS_PARAMS pss_params = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM pss = with_params(CKM_RSA_PKCS_PSS, &pss_params);
    CK_RSA_PKCS_OAEP_PARAMS oaep_params = {CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr,
                                           0};
    CK_MECHANISM oaep = with_params(CKM_RSA_PKCS_OAEP, &oaep_params);
    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};

    EXPECT_EQ(128u, sign(pkcs1, rsa_private, std::string(117, 'd')).size());
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), sign(pkcs1, rsa_private, std::string(118, 'd')));
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), sign(pss, rsa_private, std::string(31, 'd')));
    EXPECT_EQ(128u, encrypt(oaep, rsa_public, std::string(86, 'd')).size());
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), encrypt(oaep, rsa_public, std::string(87, 'd')));
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), encrypt(pkcs1, rsa_public, std::string(118, 'd')));
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), sign(raw, rsa_private, std::string(129, 'd')));
    /* a number no smaller than the modulus */
    EXPECT_EQ(rv_text(CKR_DATA_INVALID), sign(raw, rsa_private, std::string(128, '\xff')));
    EXPECT_EQ(rv_text(CKR_DATA_INVALID), encrypt(raw, rsa_public, std::string(128, '\xff')));

    EXPECT_EQ(rv_text(CKR_ENCRYPTED_DATA_LEN_RANGE),
              decrypt(pkcs1, rsa_private, std::string(127, 'c')));
    EXPECT_EQ(rv_text(CKR_ENCRYPTED_DATA_INVALID),
              decrypt(pkcs1, rsa_private, std::string(128, '\0')));
    EXPECT_EQ(rv_text(CKR_ENCRYPTED_DATA_INVALID),
              decrypt(oaep, rsa_private, encrypt(pkcs1, rsa_public, "plain")));

    std::string signature = sign(pkcs1, rsa_private, "data");
    ASSERT_EQ(128u, signature.size());
    EXPECT_EQ(CKR_OK, verify(pkcs1, rsa_public, "data", signature));
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE, verify(pkcs1, rsa_public, "data", signature.substr(1)));
    EXPECT_EQ(CKR_DATA_LEN_RANGE, verify(pkcs1, rsa_public, std::string(118, 'd'), signature));
    signature[5] ^= 1;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, verify(pkcs1, rsa_public, "data", signature));

    signature = sign(ecdsa, ec_private, std::string(32, 'h'));
    ASSERT_EQ(64u, signature.size());
    EXPECT_EQ(CKR_OK, verify(ecdsa, ec_public, std::string(32, 'h'), signature));
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE,
              verify(ecdsa, ec_public, std::string(32, 'h'), signature + '\0'));
    EXPECT_EQ(CKR_SIGNATURE_INVALID,
              verify(ecdsa, ec_public, std::string(32, 'h'), std::string(64, '\0')));
    EXPECT_EQ(CKR_SIGNATURE_INVALID, verify(ecdsa, ec_public, std::string(32, 'i'), signature));
}

/* Signing with recovery gives the plain signature; verifying with recovery
 * gives the data back (a raw block whole), under the length convention. */
TEST_F(AsymTest, RecoveryGivesTheDataBack)
{
    CK_OBJECT_HANDLE rsa_public = 0, rsa_private = 0;
    rsa_pair(1024, &rsa_public, &rsa_private);
    CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};

    std::string signature =
        run(list()->C_SignRecoverInit, list()->C_SignRecover, pkcs1, rsa_private, "recover me");
    EXPECT_EQ(sign(pkcs1, rsa_private, "recover me"), signature);
    ASSERT_EQ(CKR_OK, list()->C_VerifyRecoverInit(session, &pkcs1, rsa_public));
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK,
              list()->C_VerifyRecover(session, ptr(signature), signature.size(), nullptr, &len));
    EXPECT_EQ(128u, len); /* the most it can be */
    std::string data(10, '\0');
    len = 9;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL,
              list()->C_VerifyRecover(session, ptr(signature), signature.size(), ptr(data), &len));
    EXPECT_EQ(10u, len);
    ASSERT_EQ(CKR_OK,
              list()->C_VerifyRecover(session, ptr(signature), signature.size(), ptr(data), &len));
    EXPECT_EQ("recover me", data.substr(0, len));

    signature = run(list()->C_SignRecoverInit, list()->C_SignRecover, raw, rsa_private, "raw");
    EXPECT_EQ(
        std::string(125, '\0') + "raw",
        run(list()->C_VerifyRecoverInit, list()->C_VerifyRecover, raw, rsa_public, signature));
    signature[0] ^= 0x40;
    EXPECT_EQ(
        rv_text(CKR_SIGNATURE_INVALID),
        run(list()->C_VerifyRecoverInit, list()->C_VerifyRecover, pkcs1, rsa_public, signature));
    EXPECT_EQ(rv_text(CKR_SIGNATURE_LEN_RANGE),
              run(list()->C_VerifyRecoverInit, list()->C_VerifyRecover, pkcs1, rsa_public,
                  signature.substr(1)));
}

/* The hashing mechanisms take their data in parts: a signature made in
 * parts is the one-part signature (PKCS #1 is deterministic), and one made
 * in one part verifies in parts. */
TEST_F(AsymTest, PartsMakeTheOnePartSignature)
{
    CK_OBJECT_HANDLE rsa_public = 0, rsa_private = 0, ec_public = 0, ec_private = 0;
    rsa_pair(1024, &rsa_public, &rsa_private);
    ec_pair(P384, &ec_public, &ec_private);
    CK_RSA_PKCS_PSS_PARAMS pss_params = {CKM_SHA384, CKG_MGF1_SHA384, 48};
    struct Case {
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE signer, verifier;
        bool deterministic;
    };
    const Case cases[] = {
        {{CKM_SHA256_RSA_PKCS, nullptr, 0}, rsa_private, rsa_public, true},
        {with_params(CKM_SHA384_RSA_PKCS_PSS, &pss_params), rsa_private, rsa_public, false},
        {{CKM_ECDSA_SHA512, nullptr, 0}, ec_private, ec_public, false},
    };
    const std::string parts[] = {"first part, ", "", "second part"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mechanism.mechanism);
        CK_MECHANISM mechanism = c.mechanism;
        ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &mechanism, c.signer));
        for (std::string part : parts)
            ASSERT_EQ(CKR_OK, list()->C_SignUpdate(session, ptr(part), part.size()));
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, nullptr, &len));
        std::string in_parts(len, '\0');
        ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, ptr(in_parts), &len));
        in_parts.resize(len);

        const std::string whole = sign(mechanism, c.signer, "first part, second part");
        if (c.deterministic) {
            EXPECT_EQ(whole, in_parts);
        }
        EXPECT_EQ(CKR_OK, verify(mechanism, c.verifier, "first part, second part", in_parts));
        ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &mechanism, c.verifier));
        for (std::string part : parts)
            ASSERT_EQ(CKR_OK, list()->C_VerifyUpdate(session, ptr(part), part.size()));
        std::string signature = whole;
        EXPECT_EQ(CKR_OK, list()->C_VerifyFinal(session, ptr(signature), signature.size()));
    }
    /* the mechanisms without a hash come in one part */
    CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &pkcs1, rsa_private));
    std::string part = "part";
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, list()->C_SignUpdate(session, ptr(part), part.size()));
}

/* A length query, and a buffer too small, draw nothing from the random
 * stream: the calls that follow give what they give without the query. */
TEST_F(AsymTest, LengthQueriesDrawNothing)
{
    CK_RSA_PKCS_PSS_PARAMS pss_params = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_RSA_PKCS_OAEP_PARAMS oaep_params = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr,
                                           0};
    auto outputs = [&](bool query) {
        CK_OBJECT_HANDLE rsa_public = 0, rsa_private = 0, ec_public = 0, ec_private = 0;
        rsa_pair(1024, &rsa_public, &rsa_private);
        ec_pair(P256, &ec_public, &ec_private);
        struct Step {
            Init init;
            Single single;
            CK_MECHANISM mechanism;
            CK_OBJECT_HANDLE key;
        };
        const Step steps[] = {
            {list()->C_SignInit, list()->C_Sign, with_params(CKM_SHA256_RSA_PKCS_PSS, &pss_params),
             rsa_private},
            {list()->C_EncryptInit, list()->C_Encrypt, with_params(CKM_RSA_PKCS_OAEP, &oaep_params),
             rsa_public},
            {list()->C_SignInit, list()->C_Sign, {CKM_ECDSA_SHA256, nullptr, 0}, ec_private},
            {list()->C_SignInit, list()->C_Sign, {CKM_ECDSA, nullptr, 0}, ec_private},
        };
        std::vector<std::string> out;
        for (const Step &step : steps) {
            CK_MECHANISM mechanism = step.mechanism;
            std::string data(32, 'x'), result(128, '\0');
            EXPECT_EQ(CKR_OK, step.init(session, &mechanism, step.key));
            CK_ULONG len = result.size();
            if (query) {
                EXPECT_EQ(CKR_OK, step.single(session, ptr(data), data.size(), nullptr, &len));
                len = 1;
                EXPECT_EQ(CKR_BUFFER_TOO_SMALL,
                          step.single(session, ptr(data), data.size(), ptr(result), &len));
            }
            EXPECT_EQ(CKR_OK, step.single(session, ptr(data), data.size(), ptr(result), &len));
            out.push_back(result.substr(0, len));
        }
        return out;
    };
    const std::vector<std::string> straight = outputs(false);
    reinitialize();
    EXPECT_EQ(straight, outputs(true));
}

/* Every template rule of a key pair generation has its code; a refused
 * generation stores nothing, uses up no handle and deals no card of the
 * deck (the first RSA-2048 pair afterwards is the deck's first). */
TEST_F(AsymTest, KeyPairTemplatesAreChecked)
{
    CK_OBJECT_HANDLE pub_handle = 0, priv_handle = 0;
    rsa_pair(2048, &pub_handle, &priv_handle);
    const std::string first_card = attribute(session, pub_handle, CKA_MODULUS);
    reinitialize();

    CK_BYTE param[4] = {};
    CK_MECHANISM rsa_with_param = {CKM_RSA_PKCS_KEY_PAIR_GEN, param, sizeof param};
    CK_MECHANISM ec_with_param = {CKM_EC_KEY_PAIR_GEN, param, sizeof param};
    struct Case {
        const char *what;
        CK_MECHANISM_TYPE type;
        void (*fill)(Template &pub, Template &priv);
        CK_RV rv;
        CK_MECHANISM *mechanism;
    };
#define FILL(body)                                                                                 \
    [](Template &pub, Template &priv) {                                                            \
        (void)pub, (void)priv;                                                                     \
        body;                                                                                      \
    }
    const Case cases[] = {
        {"no modulus bits", CKM_RSA_PKCS_KEY_PAIR_GEN, FILL(pub.add_bytes(CKA_LABEL, "rsa")),
         CKR_TEMPLATE_INCOMPLETE, nullptr},
        {"modulus bits of 4 bytes", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_bytes(CKA_MODULUS_BITS, std::string("\0\x08\0\0", 4))),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"512 bits", CKM_RSA_PKCS_KEY_PAIR_GEN, FILL(pub.add_ulong(CKA_MODULUS_BITS, 512)),
         CKR_KEY_SIZE_RANGE, nullptr},
        {"8192 bits", CKM_RSA_PKCS_KEY_PAIR_GEN, FILL(pub.add_ulong(CKA_MODULUS_BITS, 8192)),
         CKR_KEY_SIZE_RANGE, nullptr},
        {"an even exponent", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048);
              pub.add_bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x00", 3))),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"exponent 1", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048);
              pub.add_bytes(CKA_PUBLIC_EXPONENT, std::string("\x00\x01", 2))),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"an exponent of 65 bits", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048);
              pub.add_bytes(CKA_PUBLIC_EXPONENT, std::string("\x01\0\0\0\0\0\0\0\x01", 9))),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"an empty exponent", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); pub.add_bytes(CKA_PUBLIC_EXPONENT, "")),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"another exponent in the private template", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048);
              priv.add_bytes(CKA_PUBLIC_EXPONENT, std::string("\x03", 1))),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"a modulus given", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); pub.add_bytes(CKA_MODULUS, "\x01")),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"a private exponent given", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); priv.add_bytes(CKA_PRIVATE_EXPONENT, "\x01")),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"a secret key class", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); pub.add_ulong(CKA_CLASS, CKO_SECRET_KEY)),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"an EC key type for RSA", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); priv.add_ulong(CKA_KEY_TYPE, CKK_EC)),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"CKA_LOCAL given", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); priv.add_bool(CKA_LOCAL, true)),
         CKR_ATTRIBUTE_READ_ONLY, nullptr},
        {"CKA_NEVER_EXTRACTABLE given", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048); priv.add_bool(CKA_NEVER_EXTRACTABLE, true)),
         CKR_ATTRIBUTE_READ_ONLY, nullptr},
        {"a sensitive flag of 4 bytes", CKM_RSA_PKCS_KEY_PAIR_GEN,
         FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048);
              priv.add_bytes(CKA_SENSITIVE, std::string("\1\0\0\0", 4))),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"an RSA parameter", CKM_RSA_PKCS_KEY_PAIR_GEN, FILL(pub.add_ulong(CKA_MODULUS_BITS, 2048)),
         CKR_MECHANISM_PARAM_INVALID, &rsa_with_param},
        {"no curve", CKM_EC_KEY_PAIR_GEN, FILL(pub.add_bytes(CKA_LABEL, "ec")),
         CKR_TEMPLATE_INCOMPLETE, nullptr},
        {"an empty curve", CKM_EC_KEY_PAIR_GEN, FILL(pub.add_bytes(CKA_EC_PARAMS, "")),
         CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"brainpoolP256r1", CKM_EC_KEY_PAIR_GEN,
         FILL(pub.add_bytes(CKA_EC_PARAMS,
                            std::string("\x06\x09\x2b\x24\x03\x03\x02\x08\x01\x01\x07", 11))),
         CKR_CURVE_NOT_SUPPORTED, nullptr},
        {"a curve that is no DER", CKM_EC_KEY_PAIR_GEN,
         FILL(pub.add_bytes(CKA_EC_PARAMS, "\x06\x08\x2a")), CKR_ATTRIBUTE_VALUE_INVALID, nullptr},
        {"another curve in the private template", CKM_EC_KEY_PAIR_GEN,
         FILL(pub.add_bytes(CKA_EC_PARAMS, P256); priv.add_bytes(CKA_EC_PARAMS, P384)),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"a point given", CKM_EC_KEY_PAIR_GEN,
         FILL(pub.add_bytes(CKA_EC_PARAMS, P256); pub.add_bytes(CKA_EC_POINT, "\x04")),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"a scalar given", CKM_EC_KEY_PAIR_GEN,
         FILL(pub.add_bytes(CKA_EC_PARAMS, P256); priv.add_bytes(CKA_VALUE, "\x01")),
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {"an EC parameter", CKM_EC_KEY_PAIR_GEN, FILL(pub.add_bytes(CKA_EC_PARAMS, P256)),
         CKR_MECHANISM_PARAM_INVALID, &ec_with_param},
    };
#undef FILL
    const size_t objects = object_count(session);
    const CK_ULONG next = upcoming_handle();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Template pub, priv;
        c.fill(pub, priv);
        CK_OBJECT_HANDLE public_key = 77, private_key = 78;
        EXPECT_EQ(c.rv, generate(c.type, pub, priv, &public_key, &private_key, c.mechanism));
        EXPECT_EQ(77u, public_key);
        EXPECT_EQ(78u, private_key);
    }
    EXPECT_EQ(objects, object_count(session));
    EXPECT_EQ(next, upcoming_handle());

    /* The private key is a private object, made only while logged in,
     * unless its template makes it public. */
    ASSERT_EQ(CKR_OK, list()->C_Logout(session));
    Template pub, priv;
    pub.add_ulong(CKA_MODULUS_BITS, 2048);
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
              generate(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, &pub_handle, &priv_handle));
    priv.add_bool(CKA_PRIVATE, false);
    ASSERT_EQ(CKR_OK, generate(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, &pub_handle, &priv_handle));
    EXPECT_EQ(first_card, attribute(session, pub_handle, CKA_MODULUS));
}

/* A generated pair: the caller's template, then what the token sets, then
 * what the key gives; what the caller wrote wins, the two handles follow
 * each other. */
TEST_F(AsymTest, GeneratedPairsCarryTheirOrigin)
{
    struct Case {
        const char *what;
        CK_MECHANISM_TYPE type;
        bool protect; /* CKA_SENSITIVE true, CKA_EXTRACTABLE false (the defaults) */
    };
    const Case cases[] = {
        {"RSA, defaults", CKM_RSA_PKCS_KEY_PAIR_GEN, true},
        {"RSA, exportable", CKM_RSA_PKCS_KEY_PAIR_GEN, false},
        {"EC, defaults", CKM_EC_KEY_PAIR_GEN, true},
        {"EC, exportable", CKM_EC_KEY_PAIR_GEN, false},
    };
    const std::string yes(1, '\1'), no(1, '\0');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool rsa = c.type == CKM_RSA_PKCS_KEY_PAIR_GEN;
        Template pub, priv;
        if (rsa)
            pub.add_ulong(CKA_MODULUS_BITS, 1024);
        else
            pub.add_bytes(CKA_EC_PARAMS, P384);
        pub.add_bytes(CKA_LABEL, "mine").add_bool(CKA_VERIFY, false);
        if (!c.protect) priv.add_bool(CKA_SENSITIVE, false).add_bool(CKA_EXTRACTABLE, true);
        CK_OBJECT_HANDLE public_key = 0, private_key = 0;
        const CK_ULONG next = upcoming_handle();
        ASSERT_EQ(CKR_OK, generate(c.type, pub, priv, &public_key, &private_key));
        EXPECT_EQ(next, public_key);
        EXPECT_EQ(next + 1, private_key);

        EXPECT_EQ("mine", attribute(session, public_key, CKA_LABEL));
        EXPECT_EQ(no, attribute(session, public_key, CKA_VERIFY));
        for (CK_OBJECT_HANDLE key : {public_key, private_key}) {
            EXPECT_EQ(yes, attribute(session, key, CKA_LOCAL));
            EXPECT_EQ(ulong_bytes(c.type), attribute(session, key, CKA_KEY_GEN_MECHANISM));
            EXPECT_EQ(ulong_bytes(rsa ? CKK_RSA : CKK_EC), attribute(session, key, CKA_KEY_TYPE));
        }
        EXPECT_EQ(c.protect ? yes : no, attribute(session, private_key, CKA_ALWAYS_SENSITIVE));
        EXPECT_EQ(c.protect ? yes : no, attribute(session, private_key, CKA_NEVER_EXTRACTABLE));
        EXPECT_EQ(yes, attribute(session, private_key, CKA_PRIVATE));
        EXPECT_EQ(no, attribute(session, public_key, CKA_PRIVATE));
        if (rsa) {
            EXPECT_EQ(128u, attribute(session, public_key, CKA_MODULUS).size());
            EXPECT_EQ(ulong_bytes(1024), attribute(session, public_key, CKA_MODULUS_BITS));
        } else {
            EXPECT_EQ(P384, attribute(session, private_key, CKA_EC_PARAMS));
            EXPECT_EQ(99u, attribute(session, public_key, CKA_EC_POINT).size());
        }
    }
}

/* ECDH's parameter: the other party's point in either form, and every
 * malformed one refused with nothing made. */
TEST_F(AsymTest, EcdhParametersAreChecked)
{
    CK_OBJECT_HANDLE ec_public = 0, ec_private = 0, other_public = 0, other_private = 0;
    ec_pair(P256, &ec_public, &ec_private);
    ec_pair(P384, &other_public, &other_private);
    const std::string der_point = attribute(session, ec_public, CKA_EC_POINT);
    ASSERT_EQ(67u, der_point.size());
    std::string point = der_point.substr(2);
    std::string compressed =
        std::string(1, static_cast<char>(0x02 + (point[64] & 1))) + point.substr(1, 32);
    std::string off_curve = point;
    off_curve[64] ^= 1;
    std::string p384_point = attribute(session, other_public, CKA_EC_POINT).substr(2);
    std::string trailing = der_point + '\0';
    std::string der = der_point;
    std::string shared = "shared";

    auto params = [](std::string &data, CK_EC_KDF_TYPE kdf = CKD_NULL) {
        return CK_ECDH1_DERIVE_PARAMS{kdf, 0, nullptr, static_cast<CK_ULONG>(data.size()),
                                      reinterpret_cast<CK_BYTE *>(data.data())};
    };
    CK_ECDH1_DERIVE_PARAMS cases_params[] = {
        params(point),
        params(der),
        params(compressed),
        params(point, CKD_SHA1_KDF_ASN1),
        params(point, CKD_SHA256_KDF),
        {CKD_NULL, static_cast<CK_ULONG>(shared.size()), reinterpret_cast<CK_BYTE *>(shared.data()),
         static_cast<CK_ULONG>(point.size()), reinterpret_cast<CK_BYTE *>(point.data())},
        {CKD_NULL, 0, nullptr, 0, reinterpret_cast<CK_BYTE *>(point.data())},
        {CKD_NULL, 0, nullptr, 65, nullptr},
        params(off_curve),
        params(p384_point),
        params(trailing),
    };
    /* a key derivation function needs the length of the key to make */
    const CK_RV expected[] = {CKR_OK,
                              CKR_OK,
                              CKR_OK,
                              CKR_MECHANISM_PARAM_INVALID,
                              CKR_TEMPLATE_INCOMPLETE,
                              CKR_MECHANISM_PARAM_INVALID,
                              CKR_MECHANISM_PARAM_INVALID,
                              CKR_MECHANISM_PARAM_INVALID,
                              CKR_MECHANISM_PARAM_INVALID,
                              CKR_MECHANISM_PARAM_INVALID,
                              CKR_MECHANISM_PARAM_INVALID};
    Template secret;
    secret.add_ulong(CKA_CLASS, CKO_SECRET_KEY)
        .add_ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET)
        .add_bool(CKA_SENSITIVE, false)
        .add_bool(CKA_EXTRACTABLE, true);
    std::string value;
    for (size_t i = 0; i < std::size(cases_params); i++) {
        SCOPED_TRACE(i);
        CK_MECHANISM mechanism = with_params(CKM_ECDH1_DERIVE, &cases_params[i]);
        const CK_ULONG next = upcoming_handle();
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(expected[i], list()->C_DeriveKey(session, &mechanism, ec_private,
                                                   secret.records(), secret.count(), &key));
        if (expected[i] != CKR_OK) {
            EXPECT_EQ(next, upcoming_handle());
            continue;
        }
        /* the point in each form gives the one secret */
        if (value.empty()) value = attribute(session, key, CKA_VALUE);
        EXPECT_EQ(32u, value.size());
        EXPECT_EQ(value, attribute(session, key, CKA_VALUE));
    }
    CK_MECHANISM short_params = {CKM_ECDH1_DERIVE, cases_params, sizeof cases_params[0] - 1};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID,
              list()->C_DeriveKey(session, &short_params, ec_private, secret.records(),
                                  secret.count(), &key));
}

/* Wrapping with RSA is encryption of a secret key's value: the unwrapped
 * key is the wrapped one, and a blob of the wrong size or content is
 * refused with the wrapping codes. */
TEST_F(AsymTest, RsaWrapsAndUnwrapsSecretKeys)
{
    CK_OBJECT_HANDLE rsa_public = 0, rsa_private = 0;
    rsa_pair(1024, &rsa_public, &rsa_private);
    Template secret;
    secret.add_ulong(CKA_CLASS, CKO_SECRET_KEY)
        .add_ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET)
        .add_bytes(CKA_VALUE, "a secret value")
        .add_bool(CKA_SENSITIVE, false)
        .add_bool(CKA_EXTRACTABLE, true);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, secret.records(), secret.count(), &key));
    CK_RSA_PKCS_OAEP_PARAMS oaep_params = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr,
                                           0};
    CK_MECHANISM mechanisms[] = {{CKM_RSA_PKCS, nullptr, 0},
                                 with_params(CKM_RSA_PKCS_OAEP, &oaep_params)};
    Template unwrap;
    unwrap.add_ulong(CKA_CLASS, CKO_SECRET_KEY)
        .add_ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET)
        .add_bool(CKA_SENSITIVE, false)
        .add_bool(CKA_EXTRACTABLE, true);
    for (CK_MECHANISM &mechanism : mechanisms) {
        SCOPED_TRACE(mechanism.mechanism);
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, list()->C_WrapKey(session, &mechanism, rsa_public, key, nullptr, &len));
        EXPECT_EQ(128u, len);
        std::string wrapped(len, '\0');
        ASSERT_EQ(CKR_OK,
                  list()->C_WrapKey(session, &mechanism, rsa_public, key, ptr(wrapped), &len));
        CK_OBJECT_HANDLE unwrapped = 0;
        ASSERT_EQ(CKR_OK, list()->C_UnwrapKey(session, &mechanism, rsa_private, ptr(wrapped), len,
                                              unwrap.records(), unwrap.count(), &unwrapped));
        EXPECT_EQ("a secret value", attribute(session, unwrapped, CKA_VALUE));

        EXPECT_EQ(CKR_WRAPPED_KEY_LEN_RANGE,
                  list()->C_UnwrapKey(session, &mechanism, rsa_private, ptr(wrapped), len - 1,
                                      unwrap.records(), unwrap.count(), &unwrapped));
        wrapped[0] ^= 1;
        EXPECT_EQ(CKR_WRAPPED_KEY_INVALID,
                  list()->C_UnwrapKey(session, &mechanism, rsa_private, ptr(wrapped), len,
                                      unwrap.records(), unwrap.count(), &unwrapped));
    }
    /* an RSA key is no secret key */
    CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_KEY_NOT_WRAPPABLE,
              list()->C_WrapKey(session, &pkcs1, rsa_public, rsa_public, nullptr, &len));
}

/* The deck: the first RSA-2048 pairs after a C_Initialize are the keys the
 * random stream makes from its start, in order, and they start over with
 * the next C_Initialize. */
TEST_F(AsymTest, DeckDealsTheStreamsFirstKeys)
{
    std::vector<std::string> dealt;
    for (int i = 0; i < 2; i++) {
        CK_OBJECT_HANDLE public_key = 0, private_key = 0;
        rsa_pair(2048, &public_key, &private_key);
        dealt.push_back(attribute(session, public_key, CKA_MODULUS));
    }
    EXPECT_NE(dealt[0], dealt[1]);
    reinitialize();
    CK_OBJECT_HANDLE public_key = 0, private_key = 0;
    rsa_pair(2048, &public_key, &private_key);
    EXPECT_EQ(dealt[0], attribute(session, public_key, CKA_MODULUS));

    /* the first key of a fresh stream, made the long way */
    const mock::ModuleLock guard;
    mock_ossl_release();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(mock_ossl_context(), "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048));
    ASSERT_EQ(1, EVP_PKEY_generate(ctx, &key));
    BIGNUM *n = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n));
    std::string modulus(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char *>(modulus.data()));
    EXPECT_EQ(dealt[0], modulus);
    BN_free(n);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
}

} // namespace
