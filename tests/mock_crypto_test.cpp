/* The capitalize cipher, the count digest, the dual-function updates and
 * the saved operation state. */
#include "mock_mech_fixture.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

using namespace mech_test;

CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};

class CryptoTest : public MechTest
{
  protected:
    void encrypting() { ASSERT_EQ(CKR_OK, m->C_EncryptInit(s, &capitalize, 4)); }
    void decrypting() { ASSERT_EQ(CKR_OK, m->C_DecryptInit(s, &capitalize, 3)); }
    void digesting() { ASSERT_EQ(CKR_OK, m->C_DigestInit(s, &count)); }

    /* digest_text: ends the running digest and returns its text. */
    std::string digest_text()
    {
        CK_BYTE buf[32];
        CK_ULONG len = sizeof buf;
        EXPECT_EQ(CKR_OK, m->C_DigestFinal(s, buf, &len));
        return bytes(buf, len);
    }

    bool encryption_active()
    {
        CK_BYTE in = 'a', out = 0;
        CK_ULONG len = 1;
        return m->C_EncryptUpdate(s, &in, 1, &out, &len) == CKR_OK;
    }

    bool decryption_active()
    {
        CK_BYTE in = 'A', out = 0;
        CK_ULONG len = 1;
        return m->C_DecryptUpdate(s, &in, 1, &out, &len) == CKR_OK;
    }

    bool digest_active() { return m->C_DigestUpdate(s, nullptr, 0) == CKR_OK; }
};

/* Every byte value through both mappings: only the 26 letters of the other
 * case move, by exactly 0x20; locale plays no part. */
TEST_F(CryptoTest, MapsOnlyAsciiLettersByteForByte)
{
    std::vector<CK_BYTE> all(256), upper(256), lower(256);
    for (int i = 0; i < 256; i++)
        all[i] = static_cast<CK_BYTE>(i);

    encrypting();
    CK_ULONG len = 256;
    ASSERT_EQ(CKR_OK, m->C_Encrypt(s, all.data(), 256, upper.data(), &len));
    EXPECT_EQ(256u, len);
    decrypting();
    len = 256;
    ASSERT_EQ(CKR_OK, m->C_Decrypt(s, all.data(), 256, lower.data(), &len));
    EXPECT_EQ(256u, len);

    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i >= 'a' && i <= 'z' ? i - 0x20 : i, upper[i]);
        EXPECT_EQ(i >= 'A' && i <= 'Z' ? i + 0x20 : i, lower[i]);
    }
}

TEST_F(CryptoTest, SinglePartCallDeliversAndEndsTheOperation)
{
    encrypting();
    std::string in = "derive";
    CK_BYTE out[6];
    CK_ULONG len = sizeof out; /* exactly the input length */
    ASSERT_EQ(CKR_OK, m->C_Encrypt(s, ptr(in), 6, out, &len));
    EXPECT_EQ("DERIVE", bytes(out, len));
    EXPECT_FALSE(encryption_active());
}

TEST_F(CryptoTest, UpdatesKeepTheOperationUntilFinal)
{
    decrypting();
    std::string in = "WRAP";
    CK_BYTE out[8];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK, m->C_DecryptUpdate(s, ptr(in), 4, out, &len));
    EXPECT_EQ("wrap", bytes(out, len));

    /* A length query of the final step keeps the decryption running. */
    len = 99;
    ASSERT_EQ(CKR_OK, m->C_DecryptFinal(s, nullptr, &len));
    EXPECT_EQ(0u, len);
    EXPECT_TRUE(decryption_active());

    len = 99;
    ASSERT_EQ(CKR_OK, m->C_DecryptFinal(s, out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_FALSE(decryption_active());
}

/* The usual two calls: ask for the length, then call again with a buffer
 * of that length; a buffer one byte short is refused without ending the
 * operation. */
TEST_F(CryptoTest, TwoCallPatternOfSinglePartCalls)
{
    struct Case {
        bool encrypt;
        const char *out;
    };
    const Case cases[] = {{true, "MIXED CASE 1"}, {false, "mixed case 1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encrypt ? "encrypt" : "decrypt");
        auto call = [&](CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
            return c.encrypt ? m->C_Encrypt(s, in, in_len, out, out_len)
                             : m->C_Decrypt(s, in, in_len, out, out_len);
        };
        if (c.encrypt)
            encrypting();
        else
            decrypting();

        std::string in = "Mixed Case 1";
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, call(ptr(in), in.size(), nullptr, &len));
        ASSERT_EQ(in.size(), len);

        std::string out(len, '#');
        CK_ULONG short_len = len - 1;
        ASSERT_EQ(CKR_BUFFER_TOO_SMALL, call(ptr(in), in.size(), ptr(out), &short_len));
        EXPECT_EQ(in.size(), short_len);
        EXPECT_EQ(std::string(len, '#'), out) << "a refused buffer stays untouched";

        ASSERT_EQ(CKR_OK, call(ptr(in), in.size(), ptr(out), &len));
        EXPECT_EQ(c.out, out.substr(0, len));
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, call(ptr(in), in.size(), ptr(out), &len));
    }
}

TEST_F(CryptoTest, EmptyInputNeedsAPointer)
{
    CK_BYTE in = 0, out = 0;
    CK_ULONG len = 1;
    encrypting();
    EXPECT_EQ(CKR_OK, m->C_EncryptUpdate(s, &in, 0, &out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(CKR_DATA_INVALID, m->C_EncryptUpdate(s, nullptr, 0, &out, &len));
    decrypting();
    len = 1;
    EXPECT_EQ(CKR_OK, m->C_DecryptUpdate(s, &in, 0, &out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, m->C_DecryptUpdate(s, nullptr, 0, &out, &len));
}

/* A refused initialization leaves the running cipher usable; it has ended
 * an object search all the same. */
TEST_F(CryptoTest, RefusedInitKeepsTheCipherButEndsTheSearch)
{
    struct Case {
        CK_MECHANISM_TYPE mech;
        bool encrypt;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    };
    const Case cases[] = {
        {CKM_MOCK_CAPITALIZE, true, 3, CKR_KEY_HANDLE_INVALID},
        {CKM_MOCK_CAPITALIZE, false, 4, CKR_KEY_HANDLE_INVALID},
        {CKM_MOCK_CAPITALIZE, true, 0, CKR_KEY_HANDLE_INVALID},
        {CKM_MOCK_PREFIX, true, 4, CKR_MECHANISM_INVALID},
        {CKM_MOCK_COUNT, false, 3, CKR_MECHANISM_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        CK_MECHANISM mech = {c.mech, nullptr, 0};
        auto init = [&] {
            return c.encrypt ? m->C_EncryptInit(s, &mech, c.key) : m->C_DecryptInit(s, &mech, c.key);
        };

        encrypting();
        EXPECT_EQ(c.rv, init());
        EXPECT_TRUE(encryption_active());

        ASSERT_EQ(CKR_OK, m->C_FindObjectsInit(s, nullptr, 0));
        EXPECT_EQ(c.rv, init());
        CK_OBJECT_HANDLE found[8];
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_FindObjects(s, found, 8, &n));
    }
}

TEST_F(CryptoTest, OneCipherOperationAtATime)
{
    encrypting();
    CK_BYTE out[4];
    CK_ULONG len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_DecryptFinal(s, out, &len));
    EXPECT_TRUE(encryption_active());

    /* A second init restarts; a decryption init switches over. */
    encrypting();
    EXPECT_TRUE(encryption_active());
    decrypting();
    EXPECT_FALSE(encryption_active());
    EXPECT_TRUE(decryption_active());
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_EncryptFinal(s, out, &len));

    /* A search ends both groups. */
    digesting();
    ASSERT_EQ(CKR_OK, m->C_FindObjectsInit(s, nullptr, 0));
    EXPECT_FALSE(decryption_active());
    EXPECT_FALSE(digest_active());
}

TEST_F(CryptoTest, DigestCountsBytesAndKeyHandles)
{
    digesting();
    EXPECT_EQ("0", digest_text());

    digesting();
    CK_BYTE data[3] = {};
    ASSERT_EQ(CKR_OK, m->C_DigestUpdate(s, data, 3));
    ASSERT_EQ(CKR_OK, m->C_DigestUpdate(s, nullptr, 0));
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, 4)); /* the handle number, not the key */
    EXPECT_EQ("7", digest_text());
    EXPECT_FALSE(digest_active());

    /* The widest count fits, and the count wraps around. */
    digesting();
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, ULONG_MAX));
    EXPECT_EQ("18446744073709551615", digest_text());
    digesting();
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, ULONG_MAX));
    ASSERT_EQ(CKR_OK, m->C_DigestUpdate(s, data, 2));
    EXPECT_EQ("1", digest_text());
}

TEST_F(CryptoTest, DigestFinalLengthQueryAndShortBufferKeepTheCount)
{
    digesting();
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, 12));
    CK_BYTE buf[8];
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, m->C_DigestFinal(s, nullptr, &len));
    EXPECT_EQ(2u, len);
    len = 1;
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, m->C_DigestFinal(s, buf, &len));
    EXPECT_EQ(2u, len);
    len = 2;
    ASSERT_EQ(CKR_OK, m->C_DigestFinal(s, buf, &len));
    EXPECT_EQ("12", bytes(buf, len));
}

/* Asking C_Digest for the length, or offering too small a buffer, does not
 * count the data: the repeated call digests it once. */
TEST_F(CryptoTest, TwoCallPatternOfDigest)
{
    const CK_ULONG offered[] = {0 /* length query */, 1 /* too small */};
    for (CK_ULONG first : offered) {
        SCOPED_TRACE(first);
        digesting();
        CK_BYTE data[10] = {};
        CK_BYTE buf[32];
        CK_ULONG len = first;
        CK_RV rv = m->C_Digest(s, data, 10, first ? buf : nullptr, &len);
        EXPECT_EQ(first ? CKR_BUFFER_TOO_SMALL : CKR_OK, rv);
        EXPECT_EQ(2u, len);
        EXPECT_TRUE(digest_active());

        len = sizeof buf;
        ASSERT_EQ(CKR_OK, m->C_Digest(s, data, 10, buf, &len));
        EXPECT_EQ("10", bytes(buf, len));
        EXPECT_FALSE(digest_active());
    }
}

TEST_F(CryptoTest, DigestStepsNeedARunningDigest)
{
    CK_BYTE buf[8];
    CK_ULONG len = sizeof buf;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_DigestUpdate(s, buf, 1));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_DigestKey(s, 4));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_DigestFinal(s, buf, &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_Digest(s, buf, 1, buf, &len));

    ASSERT_EQ(CKR_OK, m->C_VerifyInit(s, &prefix, 6));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_DigestUpdate(s, buf, 1));
}

TEST_F(CryptoTest, DigestInitChecksTheMechanism)
{
    digesting();
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, 5));
    EXPECT_EQ(CKR_MECHANISM_INVALID, m->C_DigestInit(s, &capitalize));
    EXPECT_EQ("5", digest_text()) << "the refused init kept the digest";

    ASSERT_EQ(CKR_OK, m->C_FindObjectsInit(s, nullptr, 0));
    EXPECT_EQ(CKR_MECHANISM_INVALID, m->C_DigestInit(s, &capitalize));
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_FindObjects(s, found, 8, &n));
}

/* Cipher and digest live side by side; a signature init replaces the
 * digest only when it succeeds. */
TEST_F(CryptoTest, DigestBesideCipherButNotBesideSignature)
{
    digesting();
    encrypting();
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, 3));
    EXPECT_TRUE(encryption_active());
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, m->C_VerifyInit(s, &prefix, 5));
    EXPECT_EQ("3", digest_text());

    digesting();
    ASSERT_EQ(CKR_OK, m->C_VerifyInit(s, &prefix, 6));
    EXPECT_FALSE(digest_active());
}

TEST_F(CryptoTest, DualFunctionUpdatesFeedBothOperations)
{
    /* encrypt and digest */
    encrypting();
    digesting();
    std::string in = "derive";
    CK_BYTE out[16];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK, m->C_DigestEncryptUpdate(s, ptr(in), 6, out, &len));
    EXPECT_EQ("DERIVE", bytes(out, len));
    EXPECT_EQ("6", digest_text());

    /* decrypt and verify: the plaintext that comes out is counted */
    decrypting();
    ASSERT_EQ(CKR_OK, m->C_VerifyInit(s, &prefix, 6));
    in = "WRAP";
    len = sizeof out;
    ASSERT_EQ(CKR_OK, m->C_DecryptVerifyUpdate(s, ptr(in), 4, out, &len));
    EXPECT_EQ("wrap", bytes(out, len));
    std::string sig = default_prefix() + "4";
    EXPECT_EQ(CKR_OK, m->C_VerifyFinal(s, ptr(sig), sig.size()));

    /* decrypt and digest */
    decrypting();
    digesting();
    in = "ABC";
    len = sizeof out;
    ASSERT_EQ(CKR_OK, m->C_DecryptDigestUpdate(s, ptr(in), 3, out, &len));
    EXPECT_EQ("abc", bytes(out, len));
    EXPECT_EQ("3", digest_text());
}

TEST_F(CryptoTest, DualFunctionSecondStepFailsAfterTheOutputIsWritten)
{
    encrypting();
    std::string in = "abc";
    CK_BYTE out[8] = {};
    CK_ULONG len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_SignEncryptUpdate(s, ptr(in), 3, out, &len));
    EXPECT_EQ("ABC", bytes(out, len));

    ASSERT_EQ(CKR_OK, login());
    ASSERT_EQ(CKR_OK, m->C_SignInit(s, &prefix, 5));
    memset(out, 0, sizeof out);
    len = sizeof out;
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, m->C_SignEncryptUpdate(s, ptr(in), 3, out, &len));
    EXPECT_EQ("ABC", bytes(out, len));
    EXPECT_TRUE(encryption_active());
}

TEST_F(CryptoTest, DualFunctionFirstStepFailureCountsNothing)
{
    decrypting();
    digesting();
    std::string in = "ABCD";
    CK_BYTE out[3];
    CK_ULONG len = sizeof out;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, m->C_DecryptDigestUpdate(s, ptr(in), 4, out, &len));
    EXPECT_EQ(4u, len);
    /* no encryption runs */
    len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, m->C_DigestEncryptUpdate(s, ptr(in), 3, out, &len));
    EXPECT_EQ("0", digest_text());
}

/* With a null output buffer only the length is reported and nothing is
 * counted, so asking first and then calling with a buffer counts the part
 * once. */
TEST_F(CryptoTest, TwoCallPatternOfDualFunctionUpdates)
{
    enum Second { DIGEST, SIGN, VERIFY };
    struct Case {
        const char *name;
        bool encrypt;
        Second second;
        const char *out;
    };
    const Case cases[] = {
        {"DigestEncryptUpdate", true, DIGEST, "HELLO"},
        {"SignEncryptUpdate", true, SIGN, "HELLO"},
        {"DecryptDigestUpdate", false, DIGEST, "hello"},
        {"DecryptVerifyUpdate", false, VERIFY, "hello"},
    };
    ASSERT_EQ(CKR_OK, login());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto call = [&](CK_BYTE_PTR in, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
            if (c.encrypt)
                return c.second == DIGEST ? m->C_DigestEncryptUpdate(s, in, 5, out, out_len)
                                          : m->C_SignEncryptUpdate(s, in, 5, out, out_len);
            return c.second == DIGEST ? m->C_DecryptDigestUpdate(s, in, 5, out, out_len)
                                      : m->C_DecryptVerifyUpdate(s, in, 5, out, out_len);
        };
        if (c.encrypt)
            encrypting();
        else
            decrypting();
        if (c.second == DIGEST)
            digesting();
        else if (c.second == SIGN) {
            ASSERT_EQ(CKR_OK, m->C_SignInit(s, &prefix, 5));
            ASSERT_EQ(CKR_OK, context_login());
        } else
            ASSERT_EQ(CKR_OK, m->C_VerifyInit(s, &prefix, 6));

        std::string in = "hElLo";
        CK_ULONG len = 0;
        ASSERT_EQ(CKR_OK, call(ptr(in), nullptr, &len));
        ASSERT_EQ(5u, len);
        std::string out(len, '\0');
        ASSERT_EQ(CKR_OK, call(ptr(in), ptr(out), &len));
        EXPECT_EQ(c.out, out);

        CK_BYTE buf[64];
        CK_ULONG buf_len = sizeof buf;
        std::string sig = default_prefix() + "5";
        if (c.second == DIGEST)
            EXPECT_EQ("5", digest_text());
        else if (c.second == SIGN) {
            ASSERT_EQ(CKR_OK, m->C_SignFinal(s, buf, &buf_len));
            EXPECT_EQ(sig, bytes(buf, buf_len));
        } else
            EXPECT_EQ(CKR_OK, m->C_VerifyFinal(s, ptr(sig), sig.size()));
    }
}

TEST_F(CryptoTest, OperationStateNamesTheSession)
{
    CK_BYTE state[16];
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, m->C_GetOperationState(s, nullptr, &len));
    EXPECT_EQ(8u, len);
    len = 7;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, m->C_GetOperationState(s, state, &len));
    EXPECT_EQ(7u, len) << "the offered length stays";
    len = sizeof state;
    ASSERT_EQ(CKR_OK, m->C_GetOperationState(s, state, &len));
    EXPECT_EQ(8u, len);

    CK_SESSION_HANDLE other = open();
    struct Case {
        CK_SESSION_HANDLE session;
        CK_BYTE_PTR state;
        CK_ULONG len;
        CK_OBJECT_HANDLE enc, auth;
        CK_RV rv;
    };
    const Case cases[] = {
        {s, state, 8, 355, 455, CKR_OK},
        {other, state, 8, 355, 455, CKR_SAVED_STATE_INVALID},
        {s, state, 8, 0, 0, CKR_KEY_HANDLE_INVALID},
        {s, state, 8, 355, 0, CKR_KEY_HANDLE_INVALID},
        {s, state, 8, 0, 455, CKR_KEY_HANDLE_INVALID},
        {s, state, 7, 355, 455, CKR_ARGUMENTS_BAD},
        {s, nullptr, 8, 355, 455, CKR_ARGUMENTS_BAD},
        {9999, nullptr, 7, 0, 0, CKR_SESSION_HANDLE_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.session << " " << c.len << " " << c.enc);
        std::string err = stderr_of([&] {
            EXPECT_EQ(c.rv, m->C_SetOperationState(c.session, c.state, c.len, c.enc, c.auth));
        });
        EXPECT_EQ("", err) << "C_SetOperationState reports nothing";
    }
}

TEST_F(CryptoTest, RestoringTheStateLeavesOperationsRunning)
{
    encrypting();
    digesting();
    ASSERT_EQ(CKR_OK, m->C_DigestKey(s, 2));
    CK_BYTE state[8];
    CK_ULONG len = sizeof state;
    ASSERT_EQ(CKR_OK, m->C_GetOperationState(s, state, &len));
    ASSERT_EQ(CKR_OK, m->C_SetOperationState(s, state, len, 355, 455));
    EXPECT_TRUE(encryption_active());
    EXPECT_EQ("2", digest_text());
}

/* Precondition failures: the report line names the step that checks, which
 * for a single-part call or a dual-function update is its update or final
 * step. */
TEST_F(CryptoTest, PreconditionReports)
{
    CK_BYTE b[8];
    CK_ULONG l = sizeof b;
    encrypting();
    digesting();
    struct Case {
        std::function<CK_RV()> call;
        CK_RV rv;
        std::string line;
    };
    const Case cases[] = {
        {[&] { return m->C_EncryptInit(s, nullptr, 4); }, CKR_ARGUMENTS_BAD,
         not_true("mechanism != NULL", "mock_C_EncryptInit")},
        {[&] { return m->C_DecryptInit(s, nullptr, 3); }, CKR_ARGUMENTS_BAD,
         not_true("mechanism != NULL", "mock_C_DecryptInit")},
        {[&] { return m->C_EncryptUpdate(s, nullptr, 1, b, &l); }, CKR_DATA_INVALID,
         not_true("part != NULL", "mock_C_EncryptUpdate")},
        {[&] { return m->C_EncryptUpdate(s, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("encrypted_part_len != NULL", "mock_C_EncryptUpdate")},
        {[&] { return m->C_Encrypt(s, nullptr, 1, b, &l); }, CKR_DATA_INVALID,
         not_true("part != NULL", "mock_C_EncryptUpdate")},
        {[&] { return m->C_Encrypt(s, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("encrypted_part_len != NULL", "mock_C_EncryptUpdate")},
        {[&] { return m->C_EncryptFinal(s, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("last_encrypted_part_len != NULL", "mock_C_EncryptFinal")},
        {[&] { return m->C_DecryptUpdate(s, nullptr, 1, b, &l); }, CKR_ENCRYPTED_DATA_INVALID,
         not_true("encrypted_part", "mock_C_DecryptUpdate")},
        {[&] { return m->C_Decrypt(s, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("part_len", "mock_C_DecryptUpdate")},
        {[&] { return m->C_DecryptFinal(s, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("last_part_len != NULL", "mock_C_DecryptFinal")},
        {[&] { return m->C_DigestInit(s, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("mechanism != NULL", "mock_C_DigestInit")},
        {[&] { return m->C_Digest(s, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("digest_len", "mock_C_Digest")},
        {[&] { return m->C_DigestFinal(s, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("digest_len != NULL", "mock_C_DigestFinal")},
        {[&] { return m->C_DigestEncryptUpdate(s, nullptr, 1, b, &l); }, CKR_DATA_INVALID,
         not_true("part != NULL", "mock_C_EncryptUpdate")},
        {[&] { return m->C_DecryptVerifyUpdate(s, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("part_len", "mock_C_DecryptUpdate")},
        {[&] { return m->C_GetOperationState(s, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("operation_state_len", "mock_C_GetOperationState")},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(cases[i].line);
        CK_RV rv = CKR_OK;
        EXPECT_EQ(cases[i].line, stderr_of([&] { rv = cases[i].call(); }));
        EXPECT_EQ(cases[i].rv, rv);
    }
    /* Nothing was counted or ended by the refused calls. */
    EXPECT_TRUE(encryption_active());
    EXPECT_EQ("0", digest_text());
}

TEST_F(CryptoTest, SessionChecks)
{
    CK_BYTE b[8];
    CK_ULONG l = sizeof b;
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, m->C_EncryptInit(9999, &capitalize, 4));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, m->C_Decrypt(9999, b, 1, b, &l));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, m->C_Digest(9999, b, 1, b, &l));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, m->C_GetOperationState(9999, b, &l));

    ASSERT_EQ(CKR_OK, m->C_Finalize(nullptr));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, m->C_EncryptInit(s, &capitalize, 4));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, m->C_Digest(s, b, 1, b, &l));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, m->C_DigestEncryptUpdate(s, b, 1, b, &l));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, m->C_SetOperationState(s, b, 8, 355, 455));
}

/* The road a consumer takes: the loaded module's own list. */
TEST(CryptoModuleTest, TwoCallEncryptionAndDigestThroughTheLoadedModule)
{
    LoadedModule mod;
    ASSERT_NO_FATAL_FAILURE(mod.load());
    CK_FUNCTION_LIST *f = mod.list;
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &h));

    ASSERT_EQ(CKR_OK, f->C_EncryptInit(h, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    std::string in = "abc";
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, f->C_Encrypt(h, ptr(in), 3, nullptr, &len));
    ASSERT_EQ(3u, len);
    std::string out(len, '\0');
    ASSERT_EQ(CKR_OK, f->C_Encrypt(h, ptr(in), 3, ptr(out), &len));
    EXPECT_EQ("ABC", out);

    ASSERT_EQ(CKR_OK, f->C_DigestInit(h, &count));
    CK_BYTE data[10] = {};
    len = 0;
    ASSERT_EQ(CKR_OK, f->C_Digest(h, data, 10, nullptr, &len));
    out.assign(len, '\0');
    ASSERT_EQ(CKR_OK, f->C_Digest(h, data, 10, ptr(out), &len));
    EXPECT_EQ("10", out);
}

} // namespace
