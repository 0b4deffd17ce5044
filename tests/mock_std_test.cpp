/* The standard mechanism profile on the directly linked token: the switch
 * (TESSIK_MECHANISMS and mock_module_set_mechanisms), the mechanism list
 * and information, the dispatch and its length convention, and the token
 * as it was with the profile off. The results of the mechanisms are
 * checked against independent implementations by the PyKCS11 consumer
 * test and the vectors of docs/mechanisms.md. */
#include "mock_fixture.h"

#include <stdlib.h>

#include <string>
#include <vector>

namespace
{

using namespace mock_test;

CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};

/* The mechanism list, as a StdTest sees it. */
class ListTest : public StdTest
{
  protected:
    std::vector<CK_MECHANISM_TYPE> mechanisms()
    {
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, nullptr, &n));
        std::vector<CK_MECHANISM_TYPE> types(n);
        EXPECT_EQ(CKR_OK, list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, types.data(), &n));
        types.resize(n);
        return types;
    }
};

/* Starts and leaves the token torn down, with no profile chosen and
 * TESSIK_MECHANISMS unset. */
class ProfileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("TESSIK_MECHANISMS");
        mock_module_init();
        mock_module_set_mechanisms(nullptr);
        mock_module_reset();
    }
    void TearDown() override
    {
        unsetenv("TESSIK_MECHANISMS");
        mock_module_set_mechanisms(nullptr);
        mock_module_reset();
    }

    static CK_RV initialize()
    {
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        return list()->C_Initialize(&args);
    }

    static CK_ULONG mechanism_count()
    {
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, nullptr, &n));
        return n;
    }
};

/* The number of standard mechanisms of the profile. */
constexpr CK_ULONG STANDARD_COUNT = 42;

/* The line of a refused profile text, for the variable or the function. */
std::string refused(const std::string &subject, const std::string &shown)
{
    return "tessik: " + subject + ": \"" + shown +
           "\": unknown profile; the accepted values are \"standard\" and the empty text (the "
           "vendor mechanisms only)\n";
}

TEST_F(ProfileTest, VariableChoosesTheProfileAtEveryInitialize)
{
    struct Case {
        const char *value; /* null: unset */
        CK_RV rv;
        CK_ULONG mechanisms;
        const char *shown; /* in the refusal line */
    };
    const Case cases[] = {
        {nullptr, CKR_OK, 2, nullptr},
        {"", CKR_OK, 2, nullptr},
        {"standard", CKR_OK, 2 + STANDARD_COUNT, nullptr},
        {"Standard", CKR_GENERAL_ERROR, 2, "Standard"},
        {"standard ", CKR_GENERAL_ERROR, 2, "standard "},
        {"vendor", CKR_GENERAL_ERROR, 2, "vendor"},
        {"std\n\"x\"", CKR_GENERAL_ERROR, 2, "std\\x0a\\\"x\\\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TESSIK_MECHANISMS", c.value, 1);
        else
            unsetenv("TESSIK_MECHANISMS");
        CK_RV rv = CKR_OK;
        const std::string err = stderr_of([&] { rv = initialize(); });
        EXPECT_EQ(c.rv, rv);
        EXPECT_EQ(c.rv == CKR_OK ? "" : refused("TESSIK_MECHANISMS", c.shown), err);
        EXPECT_EQ(c.rv == CKR_OK, mock_module_initialized());
        EXPECT_EQ(c.mechanisms, mechanism_count());
        mock_module_reset();
    }
}

TEST_F(ProfileTest, ProgramChoiceHidesTheVariableUntilHandedBack)
{
    CK_RV rv = CKR_OK;
    EXPECT_EQ(refused("mock_module_set_mechanisms", "all"),
              stderr_of([&] { rv = mock_module_set_mechanisms("all"); }));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, rv);

    setenv("TESSIK_MECHANISMS", "standard", 1);
    ASSERT_EQ(CKR_OK, mock_module_set_mechanisms(""));
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(2u, mechanism_count());
    /* A choice made while initialized waits for the next initialization. */
    ASSERT_EQ(CKR_OK, mock_module_set_mechanisms(nullptr));
    EXPECT_EQ(2u, mechanism_count());
    mock_module_reset();
    ASSERT_EQ(CKR_OK, initialize());
    EXPECT_EQ(2 + STANDARD_COUNT, mechanism_count());
    /* The profile ends with the initialization. */
    mock_module_reset();
    EXPECT_EQ(2u, mechanism_count());

    setenv("TESSIK_MECHANISMS", "nonsense", 1);
    ASSERT_EQ(CKR_OK, mock_module_set_mechanisms("standard"));
    EXPECT_EQ("", stderr_of([&] { rv = initialize(); }));
    EXPECT_EQ(CKR_OK, rv);
    EXPECT_EQ(2 + STANDARD_COUNT, mechanism_count());
}

/* Without the profile the standard mechanisms are unknown to every call,
 * and the default keys have no key type. */
TEST_F(ProfileTest, OffTheStandardMechanismsAreUnknown)
{
    ASSERT_EQ(CKR_OK, initialize());
    CK_MECHANISM_TYPE types[8];
    CK_ULONG n = 8;
    ASSERT_EQ(CKR_OK, list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, types, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(CKM_MOCK_CAPITALIZE, types[0]);
    EXPECT_EQ(CKM_MOCK_PREFIX, types[1]);
    CK_MECHANISM_INFO info;
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              list()->C_GetMechanismInfo(MOCK_SLOT_ONE_ID, CKM_SHA256, &info));

    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, list()->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                            &session));
    EXPECT_EQ(CKR_MECHANISM_INVALID, list()->C_DigestInit(session, &sha256));
    CK_MECHANISM cbc = {CKM_AES_CBC, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              list()->C_EncryptInit(session, &cbc, MOCK_PUBLIC_KEY_CAPITALIZE));
    CK_KEY_TYPE key_type = 0;
    CK_ATTRIBUTE attr = {CKA_KEY_TYPE, &key_type, sizeof key_type};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID,
              list()->C_GetAttributeValue(session, MOCK_PUBLIC_KEY_CAPITALIZE, &attr, 1));
}

/* The list and every record, from a table written apart from the token's:
 * the two vendor mechanisms first, then the standard ones in order. Key
 * sizes are bytes for AES and bits for the others. */
TEST_F(ListTest, MechanismListAndInformation)
{
    const CK_FLAGS cipher = CKF_ENCRYPT | CKF_DECRYPT;
    const CK_FLAGS wrap = CKF_WRAP | CKF_UNWRAP;
    const CK_FLAGS sign = CKF_SIGN | CKF_VERIFY;
    const CK_FLAGS recover = CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;
    const CK_FLAGS curves = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
    struct Expected {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_INFO info;
    };
    const Expected expected[] = {
        {CKM_MOCK_CAPITALIZE, {512, 4096, cipher}},
        {CKM_MOCK_PREFIX, {2048, 2048, sign}},
        {CKM_SHA_1, {0, 0, CKF_DIGEST}},
        {CKM_SHA224, {0, 0, CKF_DIGEST}},
        {CKM_SHA256, {0, 0, CKF_DIGEST}},
        {CKM_SHA384, {0, 0, CKF_DIGEST}},
        {CKM_SHA512, {0, 0, CKF_DIGEST}},
        {CKM_SHA_1_HMAC, {8, 32768, sign}},
        {CKM_SHA256_HMAC, {8, 32768, sign}},
        {CKM_SHA384_HMAC, {8, 32768, sign}},
        {CKM_SHA512_HMAC, {8, 32768, sign}},
        {CKM_GENERIC_SECRET_KEY_GEN, {8, 32768, CKF_GENERATE}},
        {CKM_RSA_PKCS_KEY_PAIR_GEN, {1024, 4096, CKF_GENERATE_KEY_PAIR}},
        {CKM_RSA_PKCS, {512, 16384, cipher | sign | recover | wrap}},
        {CKM_RSA_X_509, {512, 16384, cipher | sign | recover}},
        {CKM_RSA_PKCS_OAEP, {512, 16384, cipher | wrap}},
        {CKM_RSA_PKCS_PSS, {512, 16384, sign}},
        {CKM_SHA1_RSA_PKCS, {512, 16384, sign}},
        {CKM_SHA224_RSA_PKCS, {512, 16384, sign}},
        {CKM_SHA256_RSA_PKCS, {512, 16384, sign}},
        {CKM_SHA384_RSA_PKCS, {512, 16384, sign}},
        {CKM_SHA512_RSA_PKCS, {512, 16384, sign}},
        {CKM_SHA1_RSA_PKCS_PSS, {512, 16384, sign}},
        {CKM_SHA224_RSA_PKCS_PSS, {512, 16384, sign}},
        {CKM_SHA256_RSA_PKCS_PSS, {512, 16384, sign}},
        {CKM_SHA384_RSA_PKCS_PSS, {512, 16384, sign}},
        {CKM_SHA512_RSA_PKCS_PSS, {512, 16384, sign}},
        {CKM_EC_KEY_PAIR_GEN, {256, 521, CKF_GENERATE_KEY_PAIR | curves}},
        {CKM_ECDSA, {256, 521, sign | curves}},
        {CKM_ECDSA_SHA1, {256, 521, sign | curves}},
        {CKM_ECDSA_SHA224, {256, 521, sign | curves}},
        {CKM_ECDSA_SHA256, {256, 521, sign | curves}},
        {CKM_ECDSA_SHA384, {256, 521, sign | curves}},
        {CKM_ECDSA_SHA512, {256, 521, sign | curves}},
        {CKM_ECDH1_DERIVE, {256, 521, CKF_DERIVE | curves}},
        {CKM_AES_KEY_GEN, {16, 32, CKF_GENERATE}},
        {CKM_AES_ECB, {16, 32, cipher | wrap}},
        {CKM_AES_CBC, {16, 32, cipher | wrap}},
        {CKM_AES_CBC_PAD, {16, 32, cipher | wrap}},
        {CKM_AES_CTR, {16, 32, cipher}},
        {CKM_AES_GCM, {16, 32, cipher}},
        {CKM_AES_CMAC, {16, 32, sign}},
        {CKM_AES_KEY_WRAP, {16, 32, cipher | wrap}},
        {CKM_AES_KEY_WRAP_PAD, {16, 32, cipher | wrap}},
    };
    const auto types = mechanisms();
    ASSERT_EQ(std::size(expected), types.size());
    ASSERT_EQ(2 + STANDARD_COUNT, types.size());
    for (size_t i = 0; i < types.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].type, types[i]);
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(CKR_OK, list()->C_GetMechanismInfo(MOCK_SLOT_ONE_ID, types[i], &info));
        EXPECT_EQ(expected[i].info.ulMinKeySize, info.ulMinKeySize);
        EXPECT_EQ(expected[i].info.ulMaxKeySize, info.ulMaxKeySize);
        EXPECT_EQ(expected[i].info.flags, info.flags);
    }
    /* A short list is the caller's fault, and gets the count. */
    CK_MECHANISM_TYPE two[2];
    CK_ULONG n = 2;
    EXPECT_EQ(not_reached("mock_C_GetMechanismList"), stderr_of([&] {
                  EXPECT_EQ(CKR_BUFFER_TOO_SMALL,
                            list()->C_GetMechanismList(MOCK_SLOT_ONE_ID, two, &n));
              }));
    EXPECT_EQ(types.size(), n);
    CK_MECHANISM_INFO info;
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              list()->C_GetMechanismInfo(MOCK_SLOT_ONE_ID, CKM_MOCK_COUNT, &info));
}

/* SHA-256 of "abc" (FIPS 180-2), single-part and in parts, under the length
 * convention: a query and a short buffer leave the digest running. */
TEST_F(StdTest, DigestSingleAndMultiPart)
{
    const std::string want = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string abc = "abc";
    CK_BYTE out[64];
    CK_ULONG len = 0;

    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(abc), 3, nullptr, &len));
    EXPECT_EQ(32u, len);
    len = 31;
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_Digest(session, ptr(abc), 3, out, &len));
    EXPECT_EQ(32u, len);
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(abc), 3, out, &len));
    EXPECT_EQ(want, hex(bytes(out, len)));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestUpdate(session, ptr(abc), 3));

    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, ptr(abc), 1));
    ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, ptr(abc) + 1, 2));
    ASSERT_EQ(CKR_OK, list()->C_DigestFinal(session, nullptr, &len));
    EXPECT_EQ(32u, len);
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DigestFinal(session, out, &len));
    EXPECT_EQ(want, hex(bytes(out, len)));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestFinal(session, out, &len));
}

/* Each C_DigestInit digests from the start, whatever the session's digest
 * before it was left with: fed and given up for a new init (a standard or
 * a vendor one), ended by a refused step, or of another digest (SHA-1 of
 * "abc", FIPS 180-2, after SHA-256). */
TEST_F(StdTest, DigestStartsAfreshAfterAnyEnd)
{
    const std::string abc_256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string abc_1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    std::string abc = "abc", xyz = "xyz";
    auto digest_abc = [&](CK_MECHANISM *mechanism) {
        CK_BYTE out[64];
        CK_ULONG len = sizeof out;
        EXPECT_EQ(CKR_OK, list()->C_DigestInit(session, mechanism));
        EXPECT_EQ(CKR_OK, list()->C_Digest(session, ptr(abc), 3, out, &len));
        return hex(bytes(out, len));
    };
    auto feed_xyz = [&](CK_MECHANISM *mechanism) {
        ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, mechanism));
        ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, ptr(xyz), 3));
    };

    feed_xyz(&sha256);
    EXPECT_EQ(abc_256, digest_abc(&sha256));
    EXPECT_EQ(abc_1, digest_abc(&sha1));
    EXPECT_EQ(abc_256, digest_abc(&sha256));

    feed_xyz(&sha256);
    feed_xyz(&count);
    EXPECT_EQ(abc_256, digest_abc(&sha256));

    feed_xyz(&sha1);
    stderr_of([&] { EXPECT_EQ(CKR_ARGUMENTS_BAD, list()->C_DigestUpdate(session, nullptr, 3)); });
    EXPECT_EQ(abc_1, digest_abc(&sha1));
}

/* The vendor mechanisms keep working under the profile, and the default
 * keys name the vendor key type. */
TEST_F(StdTest, VendorMechanismsKeepTheirAnswers)
{
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    std::string data = "derive";
    CK_BYTE out[8];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    ASSERT_EQ(CKR_OK, list()->C_Encrypt(session, ptr(data), 6, out, &len));
    EXPECT_EQ("DERIVE", bytes(out, len));

    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(data), 6, out, &len));
    EXPECT_EQ("6", bytes(out, len));

    for (CK_OBJECT_HANDLE key : {MOCK_PRIVATE_KEY_CAPITALIZE, MOCK_PUBLIC_KEY_CAPITALIZE,
                                 MOCK_PRIVATE_KEY_PREFIX, MOCK_PUBLIC_KEY_PREFIX}) {
        SCOPED_TRACE(key);
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE attr = {CKA_KEY_TYPE, &type, sizeof type};
        ASSERT_EQ(CKR_OK, list()->C_GetAttributeValue(session, key, &attr, 1));
        EXPECT_EQ(CKK_MOCK, type);
    }
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID),
              attribute(session, MOCK_LABELLED_DATA, CKA_KEY_TYPE));
}

} // namespace
