/* The prefix signatures: plain and with recovery, the owed context login,
 * and the length conventions of the signing calls. */
#include "mock_fixture.h"

#include <climits>
#include <cstring>

namespace
{

using namespace mock_test;

// Both mechanisms are non-const because the calls take plain CK_MECHANISM pointers. The null
// parameter makes a signature use the default prefix. That prefix is 20 bytes long, as the lengths
// below bear out: 22 bytes for the prefix and "10".
CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};
CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};

// Brings a session to the point where data can be signed, and probes which operation is running
// without disturbing it. The probes are zero-length updates, so they can be used in the middle of
// a test and add nothing to the byte count a signature ends with.
class SignTest : public SessionTest
{
  protected:
    /* signing: a signature with the default prefix, login owed and made. */
    void signing(CK_ATTRIBUTE_TYPE op = CKA_SIGN)
    {
        // The order matters: the init is refused without a user login, and the context login is
        // accepted only while an init has left one owed. Any op other than CKA_SIGN selects the
        // recovery init.
        ASSERT_EQ(CKR_OK, login(session));
        if (op == CKA_SIGN)
            ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
        else
            ASSERT_EQ(CKR_OK, list()->C_SignRecoverInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
        ASSERT_EQ(CKR_OK, context_login(session));
    }

    // False also when a signature is running but its context login is still owed, since the update
    // is then refused. Use it after the login, as an answer to whether the operation has ended.
    bool signature_active() { return list()->C_SignUpdate(session, nullptr, 0) == CKR_OK; }
    bool verification_active() { return list()->C_VerifyUpdate(session, nullptr, 0) == CKR_OK; }
};

/* Signing owes a context-specific login: refused until it is made, then
 * the 22-byte signature of 10 bytes. */
TEST_F(SignTest, SignatureAfterTheContextLogin)
{
    ASSERT_EQ(CKR_OK, login(session));
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    CK_BYTE data[10] = {};
    CK_BYTE sig[64];
    CK_ULONG len = sizeof sig;
    // The refused calls must neither end the operation nor count their data. The signature made
    // after the login reads "10"; had the refused C_Sign and C_SignUpdate counted their 10 bytes
    // each, it would read "30".
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_Sign(session, data, 10, sig, &len));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_SignUpdate(session, data, 10));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_SignFinal(session, sig, &len));

    ASSERT_EQ(CKR_OK, context_login(session));
    // Set afresh so that the check of 22 does not rest on what the refused calls left in len.
    len = sizeof sig;
    ASSERT_EQ(CKR_OK, list()->C_Sign(session, data, 10, sig, &len));
    EXPECT_EQ(22u, len);
    EXPECT_EQ(default_prefix() + "10", bytes(sig, len));
    // A completed C_Sign ends the operation, so an update finds nothing to add to.
    EXPECT_FALSE(signature_active());
}

TEST_F(SignTest, PrivateKeyNeedsALoggedInUser)
{
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
              list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
              list()->C_SignRecoverInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    // The public key needs no login. The update below would be refused if either failed signing
    // init had left a context login owed.
    EXPECT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_TRUE(verification_active()) << "no context login was demanded by the failed inits";
}

/* A parameter replaces the default prefix; the verifier accepts exactly
 * the prefix and the count, and a failed comparison keeps the
 * verification running with the data counted. */
TEST_F(SignTest, VerifyWithAParameterPrefix)
{
    std::string param = "abc";
    // The signature expected for this mechanism is the parameter, then "plumb", then the decimal
    // count of the data: "abc" + "plumb" + "4" for the four bytes of data.
    CK_MECHANISM mech = {CKM_MOCK_PREFIX, ptr(param), 3};
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &mech, MOCK_PUBLIC_KEY_PREFIX));

    std::string data = "1234";
    struct Case {
        std::string sig;
        CK_RV rv;
    };
    // The length is judged before the content: "abcplumb44" has 10 bytes where 9 are expected and
    // gets the length error, while the three 9-byte texts, wrong in the count, the parameter or
    // the key part, get the plain mismatch.
    const Case cases[] = {
        {"abcplumb5", CKR_SIGNATURE_INVALID},
        {"abcplumb44", CKR_SIGNATURE_LEN_RANGE},
        {"xbcplumb4", CKR_SIGNATURE_INVALID},
        {"abcplumX4", CKR_SIGNATURE_INVALID},
    };
    // This first call feeds the four bytes and fails only in its comparison. The loop then calls
    // C_VerifyFinal alone, without new data, so each round compares against the same count of 4.
    std::string first = cases[0].sig;
    EXPECT_EQ(CKR_SIGNATURE_INVALID,
              list()->C_Verify(session, ptr(data), 4, ptr(first), first.size()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        std::string sig = c.sig;
        EXPECT_EQ(c.rv, list()->C_VerifyFinal(session, ptr(sig), sig.size()));
    }
    std::string good = "abcplumb4";
    // Succeeds only if the five failed comparisons before it left both the operation and the count
    // of 4 in place. A match does end the verification.
    EXPECT_EQ(CKR_OK, list()->C_VerifyFinal(session, ptr(good), good.size()));
    EXPECT_FALSE(verification_active());
}

TEST_F(SignTest, PrefixSizes)
{
    // Has 124 bytes so that the longest length refused by a small margin is still backed by real
    // memory. The limit is on parameter and key part together: 123 + 5 = 128 is accepted, 124 + 5
    // = 129 is not.
    std::string big(124, 'p');
    struct Case {
        CK_ULONG param_len;
        CK_RV rv;
        std::string sig; /* of 0 bytes, when accepted */
    };
    // A length of 0 with a non-null pointer is a parameter of its own: it replaces the default
    // prefix by nothing and leaves "plumb0". ULONG_MAX would wrap to 4 if the 5 bytes of the key
    // part were added before the check, and so pass as a short prefix.
    const Case cases[] = {
        {0, CKR_OK, "plumb0"},
        {123, CKR_OK, big.substr(0, 123) + "plumb0"},
        {124, CKR_KEY_SIZE_RANGE, ""},
        {ULONG_MAX, CKR_KEY_SIZE_RANGE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param_len);
        CK_MECHANISM mech = {CKM_MOCK_PREFIX, ptr(big), c.param_len};
        // A digest is left running before each init. An accepted init takes its place, while a
        // refused one must leave it able to take an update.
        ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
        ASSERT_EQ(c.rv, list()->C_VerifyInit(session, &mech, MOCK_PUBLIC_KEY_PREFIX));
        if (c.rv != CKR_OK) {
            EXPECT_EQ(CKR_OK, list()->C_DigestUpdate(session, nullptr, 0)) << "the digest survived";
            continue;
        }
        std::string sig = c.sig;
        // The data pointer is only a non-null placeholder; its length of 0 makes the count in the
        // signature "0".
        EXPECT_EQ(CKR_OK, list()->C_Verify(session, ptr(sig), 0, ptr(sig), sig.size()));
    }
}

TEST_F(SignTest, InitRefusalsKeepTheRunningOperation)
{
    // Logged in first, so that the refusals below come from the key or the mechanism and not from
    // a missing login.
    ASSERT_EQ(CKR_OK, login(session));
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    struct Case {
        CK_ATTRIBUTE_TYPE op;
        CK_MECHANISM *mech;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    };
    // The first four rows pair the prefix mechanism with a key it does not take for that
    // operation: the wrong half of the pair, a key of the other mechanism, or handle 0. The last
    // two use a good key with a mechanism that does not sign or verify.
    const Case cases[] = {
        {CKA_SIGN, &prefix, MOCK_PUBLIC_KEY_PREFIX, CKR_KEY_HANDLE_INVALID},
        {CKA_SIGN_RECOVER, &prefix, MOCK_PRIVATE_KEY_CAPITALIZE, CKR_KEY_HANDLE_INVALID},
        {CKA_VERIFY, &prefix, MOCK_PRIVATE_KEY_PREFIX, CKR_KEY_HANDLE_INVALID},
        {CKA_VERIFY_RECOVER, &prefix, 0, CKR_KEY_HANDLE_INVALID},
        {CKA_VERIFY, &capitalize, MOCK_PUBLIC_KEY_PREFIX, CKR_MECHANISM_INVALID},
        {CKA_SIGN, &count, MOCK_PRIVATE_KEY_PREFIX, CKR_MECHANISM_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.key);
        ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
        // The attribute constants serve only as tags to pick the init call; an op not named here
        // falls to C_VerifyRecoverInit.
        CK_RV rv = c.op == CKA_SIGN           ? list()->C_SignInit(session, c.mech, c.key)
                   : c.op == CKA_SIGN_RECOVER ? list()->C_SignRecoverInit(session, c.mech, c.key)
                   : c.op == CKA_VERIFY       ? list()->C_VerifyInit(session, c.mech, c.key)
                                              : list()->C_VerifyRecoverInit(session, c.mech, c.key);
        EXPECT_EQ(c.rv, rv);
        EXPECT_EQ(CKR_OK, list()->C_DigestUpdate(session, nullptr, 0)) << "the digest survived";
    }
    /* A refused signing init owes no login: a verification goes on. */
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_TRUE(verification_active());
}

TEST_F(SignTest, KeyObjectMustExistAndHoldAValue)
{
    // The handle is the right one for the mechanism and only its object is gone, which gives the
    // object error rather than the key handle error of the test above.
    ASSERT_EQ(CKR_OK, list()->C_DestroyObject(session, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID,
              list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));

    /* A key whose value is empty cannot make a prefix. */
    ASSERT_EQ(CKR_OK, login(session));
    // The pointer is real and the length is 0, so the attribute is set to an empty value. The
    // login before it is needed for the signing init to get as far as looking at the key.
    CK_BYTE empty = 0;
    CK_ATTRIBUTE value = {CKA_VALUE, &empty, 0};
    ASSERT_EQ(CKR_OK, list()->C_SetAttributeValue(session, MOCK_PRIVATE_KEY_PREFIX, &value, 1));
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT,
              list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
}

/* Asking for the length, or offering too small a buffer, leaves the
 * signature as it was: the repeated call signs the data once. */
TEST_F(SignTest, TwoCallPatternOfSign)
{
    const std::string expected = default_prefix() + "10";
    const CK_ULONG offered[] = {0 /* length query */, 21 /* one byte short */};
    // The offered length also selects the buffer: 0 passes a null pointer and expects success, 21
    // passes a real buffer and expects the refusal. Both must report 22, and that len is then the
    // size offered to the second call.
    for (CK_ULONG first : offered) {
        SCOPED_TRACE(first);
        signing();
        CK_BYTE data[10] = {};
        CK_BYTE sig[64];
        CK_ULONG len = first;
        EXPECT_EQ(first ? CKR_BUFFER_TOO_SMALL : CKR_OK,
                  list()->C_Sign(session, data, 10, first ? sig : nullptr, &len));
        EXPECT_EQ(22u, len);

        ASSERT_EQ(CKR_OK, list()->C_Sign(session, data, 10, sig, &len));
        // Had the first call kept its data counted, the signature would end in "20".
        EXPECT_EQ(expected, bytes(sig, len));
        // Logging out lets signing() begin the next round from the same logged-out state as the
        // first.
        ASSERT_EQ(CKR_OK, list()->C_Logout(session));
    }
}

TEST_F(SignTest, SignFinalLengthQueryKeepsTheSignature)
{
    signing();
    CK_BYTE data[7] = {};
    // Two updates of different sizes show that the counts add up: 7 + 5 gives "12", and with the
    // 20-byte prefix a signature of 22 bytes.
    ASSERT_EQ(CKR_OK, list()->C_SignUpdate(session, data, 7));
    ASSERT_EQ(CKR_OK, list()->C_SignUpdate(session, data, 5));
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, nullptr, &len));
    ASSERT_EQ(22u, len);
    // Exactly the queried size, so the second call also shows that a buffer with no byte to spare
    // is accepted.
    CK_BYTE sig[22];
    ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, sig, &len));
    EXPECT_EQ(default_prefix() + "12", bytes(sig, len));
    EXPECT_FALSE(signature_active());
}

/* A NULL length pointer is refused after the data went through the update
 * step; the refused call still counts nothing. */
TEST_F(SignTest, RefusedSignCountsNothing)
{
    signing();
    CK_BYTE data[10] = {};
    // The report names mock_C_SignFinal although C_Sign was called, which shows that the length
    // pointer is checked in the final step.
    EXPECT_EQ(not_true("signature_len", "mock_C_SignFinal"), stderr_of([&] {
                  EXPECT_EQ(CKR_ARGUMENTS_BAD, list()->C_Sign(session, data, 10, data, nullptr));
              }));
    CK_BYTE sig[32];
    CK_ULONG len = sizeof sig;
    ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, sig, &len));
    // The signature of no data ends in "0"; it would end in "10" if the refused call had kept its
    // bytes.
    EXPECT_EQ(default_prefix() + "0", bytes(sig, len));
}

TEST_F(SignTest, RecoveryRoundTrip)
{
    signing(CKA_SIGN_RECOVER);
    std::string data = "xyz";
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, list()->C_SignRecover(session, ptr(data), 3, nullptr, &len));
    // A recovery signature is the prefix followed by the data itself, not by a count: 20 + 3 = 23
    // bytes.
    ASSERT_EQ(23u, len);
    CK_BYTE sig[23];
    // One byte short. The refusal must correct len to 23, since the next call passes it on
    // unchanged as the size of sig.
    len = 22;
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_SignRecover(session, ptr(data), 3, sig, &len));
    EXPECT_EQ(23u, len);
    ASSERT_EQ(CKR_OK, list()->C_SignRecover(session, ptr(data), 3, sig, &len));
    ASSERT_EQ(default_prefix() + "xyz", bytes(sig, len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              list()->C_SignRecover(session, ptr(data), 3, sig, &len));

    ASSERT_EQ(CKR_OK, list()->C_VerifyRecoverInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    CK_BYTE out[8];
    CK_ULONG out_len = 0;
    // Recovery strips the 20-byte prefix again, so 23 bytes of signature hold 3 bytes of data.
    ASSERT_EQ(CKR_OK, list()->C_VerifyRecover(session, sig, 23, nullptr, &out_len));
    EXPECT_EQ(3u, out_len);
    out_len = 2;
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_VerifyRecover(session, sig, 23, out, &out_len));
    EXPECT_EQ(3u, out_len);
    ASSERT_EQ(CKR_OK, list()->C_VerifyRecover(session, sig, 23, out, &out_len));
    EXPECT_EQ("xyz", bytes(out, out_len));

    /* Never over: further signatures are checked against the same prefix. */
    std::string bare = default_prefix();
    // The right length with only the first character changed, so that it fails on content and not
    // on size.
    std::string wrong = "X" + default_prefix().substr(1) + "abc";
    struct Case {
        std::string sig;
        CK_RV rv;
        CK_ULONG recovered;
    };
    // The bare prefix is a valid signature of empty data. With 19 bytes there is not even room for
    // the prefix, hence the length error. The 99 in the refused rows is the value out_len starts
    // with, which must not be overwritten.
    const Case cases[] = {
        {bare, CKR_OK, 0},
        {bare.substr(0, 19), CKR_SIGNATURE_LEN_RANGE, 99},
        {wrong, CKR_SIGNATURE_INVALID, 99},
        {bare + "hello", CKR_OK, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig.size());
        std::string sig_text = c.sig;
        out_len = 99;
        EXPECT_EQ(c.rv, list()->C_VerifyRecover(session, ptr(sig_text), sig_text.size(), nullptr,
                                                &out_len));
        EXPECT_EQ(c.recovered, out_len);
    }
}

/* A consumer may recover in place: the data in the very buffer that
 * receives the signature, and the signature in the buffer that receives the
 * data. The data is longer than the prefix, so the two overlap. */
TEST_F(SignTest, RecoveryInPlace)
{
    // These 32 bytes follow a 20-byte prefix, so signing moves them from offset 0 to offset 20 and
    // the two ranges share bytes 20 to 31. Writing the prefix before the data has been moved would
    // destroy its first 20 bytes. Recovery moves the data back over the same overlap.
    const std::string data = "the data, longer than the prefix";
    signing(CKA_SIGN_RECOVER);
    CK_BYTE buf[64];
    memcpy(buf, data.data(), data.size());
    CK_ULONG len = sizeof buf;
    ASSERT_EQ(CKR_OK, list()->C_SignRecover(session, buf, data.size(), buf, &len));
    EXPECT_EQ(default_prefix() + data, bytes(buf, len));

    ASSERT_EQ(CKR_OK, list()->C_VerifyRecoverInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    CK_ULONG out_len = sizeof buf;
    ASSERT_EQ(CKR_OK, list()->C_VerifyRecover(session, buf, len, buf, &out_len));
    EXPECT_EQ(data, bytes(buf, out_len));
}

TEST_F(SignTest, SignRecoverRefusesALengthThatWouldWrap)
{
    signing(CKA_SIGN_RECOVER);
    CK_BYTE data = 0;
    CK_ULONG len = 7;
    // With the 20 bytes of the prefix added, ULONG_MAX - 5 would wrap round to 14 and look like a
    // harmless size. The refusal must come before that sum is used and must leave len at 7. Only
    // one byte stands behind the data pointer.
    EXPECT_EQ(CKR_DATA_LEN_RANGE,
              list()->C_SignRecover(session, &data, ULONG_MAX - 5, nullptr, &len));
    EXPECT_EQ(7u, len);
}

/* The owed login is a flag of its own: a verification started after a
 * signing init is refused too, until the context login is made. */
TEST_F(SignTest, OwedLoginOutlivesTheSigningOperation)
{
    ASSERT_EQ(CKR_OK, login(session));
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    // The verification takes the place of the signature, yet the login that the signing init made
    // owed remains.
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_VerifyUpdate(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    EXPECT_EQ(CKR_OK, list()->C_DigestUpdate(session, nullptr, 0))
        << "digests ignore the owed login";
    // The digest took the place of the earlier verification, so a new one is needed. It starts
    // without trouble while the login is still owed; only its steps wait for the login.
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    ASSERT_EQ(CKR_OK, context_login(session));
    EXPECT_TRUE(verification_active());
    /* and a second context login is not owed any more */
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, context_login(session));
}

TEST_F(SignTest, StepsNeedTheirOwnOperation)
{
    CK_BYTE b[32];
    CK_ULONG l = sizeof b;
    // A digest is running here, so the refusals show that a step looks for its own kind of
    // operation and not just for any.
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_SignUpdate(session, b, 1));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_VerifyFinal(session, b, 1));

    signing();
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_SignRecover(session, b, 1, b, &l));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_VerifyUpdate(session, b, 1));
    // Starting a search also takes the place of the running signature, as the refused update
    // shows.
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_SignUpdate(session, b, 1));
}

TEST_F(SignTest, PreconditionReports)
{
    CK_BYTE b[8];
    CK_ULONG l = sizeof b;
    // One plain signature runs through the whole table. The recovery and verification rows still
    // report their bad argument, so the arguments are checked before the kind of operation, and
    // the signature must be alive after all rows.
    signing();
    struct Case {
        std::function<CK_RV()> call;
        CK_RV rv;
        std::string line;
    };
    const Case cases[] = {
        {[&] { return list()->C_SignInit(session, nullptr, MOCK_PRIVATE_KEY_PREFIX); },
         CKR_ARGUMENTS_BAD, not_true("mechanism != NULL", "mock_C_SignInit")},
        {[&] { return list()->C_SignRecoverInit(session, nullptr, MOCK_PRIVATE_KEY_PREFIX); },
         CKR_ARGUMENTS_BAD, not_true("mechanism != NULL", "mock_C_SignRecoverInit")},
        {[&] { return list()->C_VerifyInit(session, nullptr, MOCK_PUBLIC_KEY_PREFIX); },
         CKR_ARGUMENTS_BAD, not_true("mechanism != NULL", "mock_C_VerifyInit")},
        {[&] { return list()->C_VerifyRecoverInit(session, nullptr, MOCK_PUBLIC_KEY_PREFIX); },
         CKR_ARGUMENTS_BAD, not_true("mechanism != NULL", "mock_C_VerifyRecoverInit")},
        {[&] { return list()->C_SignFinal(session, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("signature_len", "mock_C_SignFinal")},
        {[&] { return list()->C_VerifyFinal(session, nullptr, 3); }, CKR_ARGUMENTS_BAD,
         not_true("signature", "mock_C_VerifyFinal")},
        {[&] { return list()->C_SignRecover(session, nullptr, 1, b, &l); }, CKR_DATA_INVALID,
         not_true("data", "mock_C_SignRecover")},
        {[&] { return list()->C_SignRecover(session, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("signature_len", "mock_C_SignRecover")},
        {[&] { return list()->C_VerifyRecover(session, nullptr, 1, b, &l); }, CKR_ARGUMENTS_BAD,
         not_true("signature", "mock_C_VerifyRecover")},
        {[&] { return list()->C_VerifyRecover(session, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("data_len", "mock_C_VerifyRecover")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // No row expects CKR_OK, so a call that never stored its result would be noticed.
        CK_RV rv = CKR_OK;
        EXPECT_EQ(c.line, stderr_of([&] { rv = c.call(); }));
        EXPECT_EQ(c.rv, rv);
    }
    EXPECT_TRUE(signature_active());

    /* C_Verify's NULL signature is refused by its final step. */
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_EQ(not_true("signature", "mock_C_VerifyFinal"), stderr_of([&] {
                  EXPECT_EQ(CKR_ARGUMENTS_BAD, list()->C_Verify(session, b, 1, nullptr, 3));
              }));
}

TEST(SignModuleTest, ContextLoginAndSignatureThroughTheLoadedModule)
{
    // The same flow through the function list that the loaded module hands out. Nothing of the
    // fixture's session is used, so the session and both logins are made here by hand.
    LoadedModule mod;
    ASSERT_NO_FATAL_FAILURE(mod.load());
    CK_FUNCTION_LIST *f = mod.list;
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    ASSERT_EQ(CKR_OK, f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)MOCK_DEFAULT_PIN, 4));
    ASSERT_EQ(CKR_OK, f->C_SignInit(h, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    CK_BYTE data[10] = {};
    CK_ULONG len = 0;
    // Even a length query is refused while the context login is owed.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, f->C_Sign(h, data, 10, nullptr, &len));
    ASSERT_EQ(CKR_OK, f->C_Login(h, CKU_CONTEXT_SPECIFIC, (CK_UTF8CHAR_PTR)MOCK_DEFAULT_PIN, 4));
    ASSERT_EQ(CKR_OK, f->C_Sign(h, data, 10, nullptr, &len));
    // Sized by the query, so the whole string can be compared below without trimming.
    std::string sig(len, '\0');
    ASSERT_EQ(CKR_OK, f->C_Sign(h, data, 10, ptr(sig), &len));
    EXPECT_EQ(default_prefix() + "10", sig);

    ASSERT_EQ(CKR_OK, f->C_VerifyInit(h, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_EQ(CKR_OK, f->C_Verify(h, data, 10, ptr(sig), sig.size()));
}

} // namespace
