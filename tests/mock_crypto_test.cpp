/* The capitalize cipher, the count digest, the dual-function updates and
 * the saved operation state. */
#include "mock_fixture.h"

#include <climits>
#include <cstring>
#include <vector>

namespace
{

using namespace mock_test;

// PKCS#11 init calls take a non-const mechanism pointer, so these shared descriptors cannot be
// const. None carries a parameter: the pointer is null and the length 0.
CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};

// Adds start helpers and probes to the session fixture. The start helpers put an operation on the
// session, the probes tell whether one still runs by attempting a harmless step on it. Tests
// combine both to see which calls end an operation and which leave it alone.
class CryptoTest : public SessionTest
{
  protected:
    // A failed ASSERT returns from this helper alone; the calling test goes on and fails at its
    // next check. Calling it while a cipher already runs is allowed, because a new init replaces
    // the old operation.
    void encrypting()
    {
        ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    }
    void decrypting()
    {
        ASSERT_EQ(CKR_OK, list()->C_DecryptInit(session, &capitalize, MOCK_PRIVATE_KEY_CAPITALIZE));
    }
    // Starts from a count of zero. Unlike the cipher helpers it needs no key.
    void digesting() { ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count)); }

    /* digest_text: ends the running digest and returns its text. */
    std::string digest_text()
    {
        // The longest count, 20 digits for a 64-bit CK_ULONG, fits in 32 bytes, so the final step
        // is not refused for lack of room. The check below is an EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        CK_BYTE buf[32];
        CK_ULONG len = sizeof buf;
        EXPECT_EQ(CKR_OK, list()->C_DigestFinal(session, buf, &len));
        return bytes(buf, len);
    }

    // Probes by encrypting one byte for real. The cipher maps bytes independently, so the extra
    // update does not alter later output. Any error reads as inactive, not just a missing
    // operation.
    bool encryption_active()
    {
        CK_BYTE in = 'a', out = 0;
        CK_ULONG len = 1;
        return list()->C_EncryptUpdate(session, &in, 1, &out, &len) == CKR_OK;
    }

    // Mirror of the encryption probe. A running encryption does not satisfy it, so the two probes
    // also tell the directions apart.
    bool decryption_active()
    {
        CK_BYTE in = 'A', out = 0;
        CK_ULONG len = 1;
        return list()->C_DecryptUpdate(session, &in, 1, &out, &len) == CKR_OK;
    }

    // A zero-length update adds nothing to the count, so a test can probe and still expect the
    // exact number from digest_text afterwards. A null pointer is accepted here, unlike in the
    // cipher updates.
    bool digest_active() { return list()->C_DigestUpdate(session, nullptr, 0) == CKR_OK; }
};

/* Every byte value through both mappings: only the 26 letters of the other
 * case move, by exactly 0x20; locale plays no part. */
TEST_F(CryptoTest, MapsOnlyAsciiLettersByteForByte)
{
    // All 256 values go through in one call, so bytes above 0x7F are covered as well as the
    // letters.
    std::vector<CK_BYTE> all(256), upper(256), lower(256);
    for (int i = 0; i < 256; i++)
        all[i] = static_cast<CK_BYTE>(i);

    encrypting();
    CK_ULONG len = 256;
    ASSERT_EQ(CKR_OK, list()->C_Encrypt(session, all.data(), 256, upper.data(), &len));
    EXPECT_EQ(256u, len);
    decrypting();
    // The length is capacity on the way in and bytes written on the way out, so it is set again
    // before each call.
    len = 256;
    ASSERT_EQ(CKR_OK, list()->C_Decrypt(session, all.data(), 256, lower.data(), &len));
    EXPECT_EQ(256u, len);

    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        // For example 'a' (0x61) becomes 0x41, while '`' (0x60) and '{' (0x7B) lie just outside
        // the range and stay.
        EXPECT_EQ(i >= 'a' && i <= 'z' ? i - 0x20 : i, upper[i]);
        EXPECT_EQ(i >= 'A' && i <= 'Z' ? i + 0x20 : i, lower[i]);
    }
}

/* The mapping of one byte, as a consumer predicts it. */
CK_BYTE encrypted(CK_BYTE c)
{
    // The reference for the tests below, built on plain range checks instead of toupper so that
    // the expectation does not depend on the locale. 'z' (0x7A) gives 0x5A; 'A' and '[' come back
    // unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<CK_BYTE>(c - 0x20) : c;
}

CK_BYTE decrypted(CK_BYTE c)
{
    // Not a true inverse of encrypted: a lower-case letter passes both functions as lower case,
    // but an upper-case one comes back from the round trip in lower case.
    return c >= 'A' && c <= 'Z' ? static_cast<CK_BYTE>(c + 0x20) : c;
}

/* The cipher maps sixteen bytes at a time and the rest one by one: inputs
 * under sixteen bytes and the tail after the last whole block go the byte
 * path, where the neighbours of the letter ranges ('@' and '[', the grave
 * accent and '{') must stay as they are. */
TEST_F(CryptoTest, ShortInputsAndTailsMapByteForByte)
{
    // Fifteen characters, one fewer than a block, so successive blocks see the pattern shifted by
    // one place. The characters after the hex escapes must not be hex digits, or they would become
    // part of the escape; 'Q' and '_' are not.
    const std::string pattern = "@a[z`A{Z?m\x80Q\xff_0";
    // Lengths 1 to 15 have no whole block, 16 and 32 have no tail, and the others up to 40 have
    // both.
    for (CK_ULONG len = 1; len <= 40; len++) {
        SCOPED_TRACE(len);
        // The output has one byte more than is offered to the call; it holds '#' as a guard that
        // must survive.
        std::vector<CK_BYTE> in(len), out(len + 1, '#');
        // Adding len to the index rotates the pattern with the length, so a given position meets
        // different characters. With len 16 the input starts at index 1, the 'a'.
        for (CK_ULONG i = 0; i < len; i++)
            in[i] = static_cast<CK_BYTE>(pattern[(i + len) % pattern.size()]);
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
            // Offers exactly the input length, which must be enough: the cipher neither pads nor
            // holds bytes back.
            CK_ULONG out_len = len;
            if (encrypt) {
                // The operation of the previous round is still running, since updates do not end
                // it; this init simply replaces it.
                encrypting();
                ASSERT_EQ(CKR_OK,
                          list()->C_EncryptUpdate(session, in.data(), len, out.data(), &out_len));
            } else {
                decrypting();
                ASSERT_EQ(CKR_OK,
                          list()->C_DecryptUpdate(session, in.data(), len, out.data(), &out_len));
            }
            EXPECT_EQ(len, out_len);
            for (CK_ULONG i = 0; i < len; i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(encrypt ? encrypted(in[i]) : decrypted(in[i]), out[i]);
            }
            EXPECT_EQ('#', out[len]) << "written past the output";
        }
    }
}

/* Input and output may be the same buffer or overlap: the result is that
 * of one pass from the first byte to the last, each output byte written
 * before the next input byte is read. The model below is that pass. */
TEST_F(CryptoTest, InPlaceAndOverlappingBuffersMatchAByteByBytePass)
{
    // One buffer layout. A shift of 0 is in place, a size below len overlaps, and a shift of len
    // or -len makes the ranges touch without overlapping.
    struct Case {
        const char *name;
        CK_ULONG len;
        long shift; /* where the output starts, from the input */
    };
    // The shifts of 1, 15 and 16 matter most: with an output that starts inside the block being
    // read, loading sixteen bytes at once would miss bytes that a single pass has already
    // rewritten. At 16 a whole block can be read before its successor changes.
    const Case cases[] = {
        {"in place, short", 7, 0},
        {"in place, whole blocks", 32, 0},
        {"in place, blocks and a tail", 45, 0},
        {"output one byte on", 45, 1},
        {"output fifteen bytes on", 45, 15},
        {"output sixteen bytes on", 45, 16},
        {"output one byte back", 45, -1},
        {"output seventeen bytes back", 45, -17},
        {"output right after the input", 45, 45},
        {"output right before the input", 45, -45},
    };
    const std::string pattern = "aZ@q[Bx`y{Mk9wE";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
            /* Room for the output on either side of the input. */
            std::vector<CK_BYTE> arena(3 * c.len + 2);
            // Filling the whole arena, not just the input, gives stray writes something
            // recognizable to damage.
            for (size_t i = 0; i < arena.size(); i++)
                arena[i] = static_cast<CK_BYTE>(pattern[i % pattern.size()]);
            // Leaves one spare byte at each end for the widest shifts. With len 45 the arena has
            // 137 bytes and the input starts at 46; shift -45 puts the output at 1, and shift 45
            // puts it at 91 to 135.
            const size_t in_at = c.len + 1;
            // A negative shift is converted to unsigned and wraps, yet the sum comes out right: 46
            // with shift -17 gives 29.
            const size_t out_at = in_at + c.shift;
            std::vector<CK_BYTE> model = arena;
            // Reads from the model itself, not from the arena, so that bytes already written feed
            // later reads. With shift 1 the first input byte, 'Z' at index 46, spreads: encryption
            // fills the whole output with 'Z', decryption with 'z'.
            for (CK_ULONG i = 0; i < c.len; i++) {
                const CK_BYTE byte = model[in_at + i];
                model[out_at + i] = encrypt ? encrypted(byte) : decrypted(byte);
            }

            CK_ULONG out_len = c.len;
            if (encrypt) {
                encrypting();
                ASSERT_EQ(CKR_OK, list()->C_EncryptUpdate(session, &arena[in_at], c.len,
                                                          &arena[out_at], &out_len));
            } else {
                decrypting();
                ASSERT_EQ(CKR_OK, list()->C_DecryptUpdate(session, &arena[in_at], c.len,
                                                          &arena[out_at], &out_len));
            }
            EXPECT_EQ(c.len, out_len);
            // Compares the complete arena, so a write before or after the output range fails as
            // well as a wrong mapping.
            EXPECT_EQ(bytes(model.data(), model.size()), bytes(arena.data(), arena.size()));
        }
    }
}

TEST_F(CryptoTest, SinglePartCallDeliversAndEndsTheOperation)
{
    // The operation must be gone after one successful C_Encrypt, with no C_EncryptFinal in
    // between.
    encrypting();
    std::string in = "derive";
    CK_BYTE out[6];
    CK_ULONG len = sizeof out; /* exactly the input length */
    ASSERT_EQ(CKR_OK, list()->C_Encrypt(session, ptr(in), 6, out, &len));
    EXPECT_EQ("DERIVE", bytes(out, len));
    EXPECT_FALSE(encryption_active());
}

TEST_F(CryptoTest, UpdatesKeepTheOperationUntilFinal)
{
    decrypting();
    std::string in = "WRAP";
    CK_BYTE out[8];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DecryptUpdate(session, ptr(in), 4, out, &len));
    EXPECT_EQ("wrap", bytes(out, len));

    /* A length query of the final step keeps the decryption running. */
    len = 99;
    // The length starts at 99 so that the 0 must have been written by the call. The cipher holds
    // no bytes back, so its final step has nothing to deliver.
    ASSERT_EQ(CKR_OK, list()->C_DecryptFinal(session, nullptr, &len));
    EXPECT_EQ(0u, len);
    EXPECT_TRUE(decryption_active());

    // The same call with a real buffer ends the operation, although it delivers zero bytes too:
    // the non-null pointer makes the difference, not the amount of output.
    len = 99;
    ASSERT_EQ(CKR_OK, list()->C_DecryptFinal(session, out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_FALSE(decryption_active());
}

/* The usual two calls: ask for the length, then call again with a buffer
 * of that length; a buffer one byte short is refused without ending the
 * operation. */
TEST_F(CryptoTest, TwoCallPatternOfSinglePartCalls)
{
    // One direction and the text expected from it; both directions get the same mixed-case input.
    struct Case {
        bool encrypt;
        const char *out;
    };
    const Case cases[] = {{true, "MIXED CASE 1"}, {false, "mixed case 1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encrypt ? "encrypt" : "decrypt");
        // Gives both directions one signature, so the steps below are written once. It captures
        // the loop's case by reference and is used within that iteration.
        auto call = [&](CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
            return c.encrypt ? list()->C_Encrypt(session, in, in_len, out, out_len)
                             : list()->C_Decrypt(session, in, in_len, out, out_len);
        };
        if (c.encrypt)
            encrypting();
        else
            decrypting();

        std::string in = "Mixed Case 1";
        CK_ULONG len = 0;
        // The length query must leave the operation running, otherwise the next call would report
        // that none is initialized.
        ASSERT_EQ(CKR_OK, call(ptr(in), in.size(), nullptr, &len));
        ASSERT_EQ(in.size(), len);

        std::string out(len, '#');
        // A separate variable, because the refused call writes the needed length back: 11 goes in
        // and 12 comes out. len keeps its 12 for the last call.
        CK_ULONG short_len = len - 1;
        ASSERT_EQ(CKR_BUFFER_TOO_SMALL, call(ptr(in), in.size(), ptr(out), &short_len));
        EXPECT_EQ(in.size(), short_len);
        EXPECT_EQ(std::string(len, '#'), out) << "a refused buffer stays untouched";

        // The buffer now fits exactly. This is the third call on one init, which shows that
        // neither the query nor the refusal ended the operation.
        ASSERT_EQ(CKR_OK, call(ptr(in), in.size(), ptr(out), &len));
        EXPECT_EQ(c.out, out.substr(0, len));
        // Success did end it, so a repeat without a new init is refused.
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, call(ptr(in), in.size(), ptr(out), &len));
    }
}

TEST_F(CryptoTest, EmptyInputNeedsAPointer)
{
    // Zero bytes at a valid address are a legal empty part and yield length 0. A null pointer is
    // refused even with length 0, and the error code depends on the direction: plain data for
    // encryption, encrypted data for decryption.
    CK_BYTE in = 0, out = 0;
    CK_ULONG len = 1;
    encrypting();
    EXPECT_EQ(CKR_OK, list()->C_EncryptUpdate(session, &in, 0, &out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(CKR_DATA_INVALID, list()->C_EncryptUpdate(session, nullptr, 0, &out, &len));
    decrypting();
    len = 1;
    EXPECT_EQ(CKR_OK, list()->C_DecryptUpdate(session, &in, 0, &out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID, list()->C_DecryptUpdate(session, nullptr, 0, &out, &len));
}

/* A refused initialization leaves the running cipher usable; it has ended
 * an object search all the same. */
TEST_F(CryptoTest, RefusedInitKeepsTheCipherButEndsTheSearch)
{
    // An init that must be refused, with the code it returns. The direction selects the init call;
    // it says nothing about the cipher already running.
    struct Case {
        CK_MECHANISM_TYPE mech;
        bool encrypt;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    };
    // The first two rows pass the key of the other direction, the third a zero handle. The next
    // two have a fitting key but a mechanism that belongs to another kind of operation.
    const Case cases[] = {
        {CKM_MOCK_CAPITALIZE, true, MOCK_PRIVATE_KEY_CAPITALIZE, CKR_KEY_HANDLE_INVALID},
        {CKM_MOCK_CAPITALIZE, false, MOCK_PUBLIC_KEY_CAPITALIZE, CKR_KEY_HANDLE_INVALID},
        {CKM_MOCK_CAPITALIZE, true, 0, CKR_KEY_HANDLE_INVALID},
        {CKM_MOCK_PREFIX, true, MOCK_PUBLIC_KEY_CAPITALIZE, CKR_MECHANISM_INVALID},
        {CKM_MOCK_COUNT, false, MOCK_PRIVATE_KEY_CAPITALIZE, CKR_MECHANISM_INVALID},
        /* Mechanism and key both wrong: the mechanism is checked first. */
        {CKM_MOCK_PREFIX, true, MOCK_PRIVATE_KEY_CAPITALIZE, CKR_MECHANISM_INVALID},
        {CKM_MOCK_COUNT, false, MOCK_PUBLIC_KEY_CAPITALIZE, CKR_MECHANISM_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.mech << (c.encrypt ? " encrypt " : " decrypt ") << c.key);
        CK_MECHANISM mech = {c.mech, nullptr, 0};
        // Runs twice per case, first against a running encryption and then against a running
        // search.
        auto init = [&] {
            return c.encrypt ? list()->C_EncryptInit(session, &mech, c.key)
                             : list()->C_DecryptInit(session, &mech, c.key);
        };

        // An encryption runs in the decryption cases too, so those also show that a refused
        // C_DecryptInit does not switch the direction.
        encrypting();
        EXPECT_EQ(c.rv, init());
        EXPECT_TRUE(encryption_active());

        // Starting the search ends the encryption, so the second refused init meets a search and
        // no cipher.
        ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
        EXPECT_EQ(c.rv, init());
        CK_OBJECT_HANDLE found[8];
        CK_ULONG n = 0;
        // The search is gone although the init failed. Callers therefore cannot resume a search
        // after an unsuccessful init.
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjects(session, found, 8, &n));
    }
}

TEST_F(CryptoTest, OneCipherOperationAtATime)
{
    // A final step for the wrong direction is refused and must not end the encryption that is
    // running.
    encrypting();
    CK_BYTE out[4];
    CK_ULONG len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DecryptFinal(session, out, &len));
    EXPECT_TRUE(encryption_active());

    /* A second init restarts; a decryption init switches over. */
    encrypting();
    EXPECT_TRUE(encryption_active());
    // Both directions share one slot in the session: starting a decryption drops the encryption
    // without a final step.
    decrypting();
    EXPECT_FALSE(encryption_active());
    EXPECT_TRUE(decryption_active());
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_EncryptFinal(session, out, &len));

    /* A search ends both groups. */
    digesting();
    // At this point a decryption and a digest run side by side, and one search init ends them
    // both.
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    EXPECT_FALSE(decryption_active());
    EXPECT_FALSE(digest_active());
}

TEST_F(CryptoTest, DigestCountsBytesAndKeyHandles)
{
    // A digest that was fed nothing is still valid and yields the text "0", not an empty string.
    digesting();
    EXPECT_EQ("0", digest_text());

    digesting();
    // The contents do not matter, as only the number of bytes is counted. The three steps add 3, 0
    // and 4, which makes 7.
    CK_BYTE data[3] = {};
    ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, data, 3));
    ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, 4)); /* the handle number, not the key */
    EXPECT_EQ("7", digest_text());
    EXPECT_FALSE(digest_active());

    /* The widest count fits, and the count wraps around. */
    digesting();
    // The key step adds the handle's value, which reaches the limit without feeding that many
    // bytes. The expected text is the maximum of a 64-bit CK_ULONG.
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, ULONG_MAX));
    EXPECT_EQ("18446744073709551615", digest_text());
    digesting();
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, ULONG_MAX));
    // Two more bytes pass the maximum: the first takes the count to 0, the second to 1.
    ASSERT_EQ(CKR_OK, list()->C_DigestUpdate(session, data, 2));
    EXPECT_EQ("1", digest_text());
}

TEST_F(CryptoTest, DigestFinalLengthQueryAndShortBufferKeepTheCount)
{
    digesting();
    // A handle of 12 gives a two-digit result, so that a buffer of one byte can be too small
    // without being empty.
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, 12));
    CK_BYTE buf[8];
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, list()->C_DigestFinal(session, nullptr, &len));
    EXPECT_EQ(2u, len);
    len = 1;
    // The refusal reports the needed length, 2, in place of the 1 offered, and keeps the count for
    // the retry.
    ASSERT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_DigestFinal(session, buf, &len));
    EXPECT_EQ(2u, len);
    len = 2;
    ASSERT_EQ(CKR_OK, list()->C_DigestFinal(session, buf, &len));
    EXPECT_EQ("12", bytes(buf, len));
}

/* Asking C_Digest for the length, or offering too small a buffer, does not
 * count the data: the repeated call digests it once. */
TEST_F(CryptoTest, TwoCallPatternOfDigest)
{
    // The value serves as the offered length and also selects the pointer: 0 passes a null buffer,
    // 1 a real one that cannot hold "10".
    const CK_ULONG offered[] = {0 /* length query */, 1 /* too small */};
    for (CK_ULONG first : offered) {
        SCOPED_TRACE(first);
        digesting();
        CK_BYTE data[10] = {};
        CK_BYTE buf[32];
        CK_ULONG len = first;
        CK_RV rv = list()->C_Digest(session, data, 10, first ? buf : nullptr, &len);
        // A null buffer makes the call a successful query; a short one is an error. Both report
        // the needed two bytes.
        EXPECT_EQ(first ? CKR_BUFFER_TOO_SMALL : CKR_OK, rv);
        EXPECT_EQ(2u, len);
        EXPECT_TRUE(digest_active());

        len = sizeof buf;
        ASSERT_EQ(CKR_OK, list()->C_Digest(session, data, 10, buf, &len));
        // Had the first call counted its data, this would read "20".
        EXPECT_EQ("10", bytes(buf, len));
        EXPECT_FALSE(digest_active());
    }
}

TEST_F(CryptoTest, DigestStepsNeedARunningDigest)
{
    CK_BYTE buf[8];
    CK_ULONG len = sizeof buf;
    // With no digest running, all four steps give the same error, the single-part call included.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestUpdate(session, buf, 1));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestKey(session, 4));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestFinal(session, buf, &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_Digest(session, buf, 1, buf, &len));

    // A running verification does not count as a digest, even though it too works on a byte count.
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestUpdate(session, buf, 1));
}

TEST_F(CryptoTest, DigestInitChecksTheMechanism)
{
    digesting();
    // Gives the digest a count that a restart would lose: after a wrongly accepted init the text
    // would be "0".
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, 5));
    EXPECT_EQ(CKR_MECHANISM_INVALID, list()->C_DigestInit(session, &capitalize));
    EXPECT_EQ("5", digest_text()) << "the refused init kept the digest";

    // No digest runs now, as digest_text ended it. The refused init still ends the search, just as
    // the refused cipher inits do.
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, nullptr, 0));
    EXPECT_EQ(CKR_MECHANISM_INVALID, list()->C_DigestInit(session, &capitalize));
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_FindObjects(session, found, 8, &n));
}

/* Cipher and digest live side by side; a signature init replaces the
 * digest only when it succeeds. */
TEST_F(CryptoTest, DigestBesideCipherButNotBesideSignature)
{
    // Started in this order to show that a cipher init leaves the digest alone. The count of 3 is
    // then added while both run.
    digesting();
    encrypting();
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, 3));
    EXPECT_TRUE(encryption_active());
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID,
              list()->C_VerifyInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    // The verify init was refused for its key, and the digest kept its count through that refusal.
    EXPECT_EQ("3", digest_text());

    digesting();
    // The successful init takes the digest's place, so the pending count is dropped without a
    // final step.
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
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
    // One call feeds both operations: the encrypted bytes go to the buffer, and the six input
    // bytes go to the count.
    ASSERT_EQ(CKR_OK, list()->C_DigestEncryptUpdate(session, ptr(in), 6, out, &len));
    EXPECT_EQ("DERIVE", bytes(out, len));
    EXPECT_EQ("6", digest_text());

    /* decrypt and verify: the plaintext that comes out is counted */
    decrypting();
    // Possible here because digest_text has ended the digest; the verification would replace it
    // otherwise.
    ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));
    in = "WRAP";
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DecryptVerifyUpdate(session, ptr(in), 4, out, &len));
    EXPECT_EQ("wrap", bytes(out, len));
    // A signature is the prefix followed by the decimal number of bytes signed. Four bytes were
    // decrypted, so it ends in "4".
    std::string sig = default_prefix() + "4";
    EXPECT_EQ(CKR_OK, list()->C_VerifyFinal(session, ptr(sig), sig.size()));

    /* decrypt and digest */
    decrypting();
    // C_VerifyFinal has ended the verification, so the digest starts with a free slot and a count
    // of zero.
    digesting();
    in = "ABC";
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DecryptDigestUpdate(session, ptr(in), 3, out, &len));
    EXPECT_EQ("abc", bytes(out, len));
    EXPECT_EQ("3", digest_text());
}

TEST_F(CryptoTest, DualFunctionSecondStepFailsAfterTheOutputIsWritten)
{
    // Only the encryption is started, so the cipher half of the call succeeds and the signing half
    // has nothing to work on. The caller gets an error together with a filled buffer and a valid
    // length.
    encrypting();
    std::string in = "abc";
    CK_BYTE out[8] = {};
    CK_ULONG len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              list()->C_SignEncryptUpdate(session, ptr(in), 3, out, &len));
    EXPECT_EQ("ABC", bytes(out, len));

    ASSERT_EQ(CKR_OK, login(session));
    // The init succeeds after the ordinary login, but this key also needs a context login before
    // it signs, which is left out here on purpose.
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
    // Clears the result of the first call, so that the "ABC" checked below must come from the
    // second one.
    memset(out, 0, sizeof out);
    len = sizeof out;
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, list()->C_SignEncryptUpdate(session, ptr(in), 3, out, &len));
    EXPECT_EQ("ABC", bytes(out, len));
    // The failed call leaves the encryption running, although its part has been processed already.
    // Repeating the call would encrypt that part again.
    EXPECT_TRUE(encryption_active());
}

TEST_F(CryptoTest, DualFunctionFirstStepFailureCountsNothing)
{
    // Three bytes of room for four bytes of input make the decryption step fail, so the digest
    // step must not run.
    decrypting();
    digesting();
    std::string in = "ABCD";
    CK_BYTE out[3];
    CK_ULONG len = sizeof out;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_DecryptDigestUpdate(session, ptr(in), 4, out, &len));
    EXPECT_EQ(4u, len);
    /* no encryption runs */
    len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              list()->C_DigestEncryptUpdate(session, ptr(in), 3, out, &len));
    // Both calls failed in their cipher step, one for lack of room and one for lack of an
    // encryption, and neither reached the count.
    EXPECT_EQ("0", digest_text());
}

/* With a null output buffer only the length is reported and nothing is
 * counted, so asking first and then calling with a buffer counts the part
 * once. */
TEST_F(CryptoTest, TwoCallPatternOfDualFunctionUpdates)
{
    // The operation paired with the cipher; it decides which init, which combined call and which
    // final step a case uses.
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
    // One login serves all four cases; the signing case needs it before its context login.
    ASSERT_EQ(CKR_OK, login(session));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The input length is fixed at 5 in all four calls and must match the text passed in
        // below.
        auto call = [&](CK_BYTE_PTR in, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
            if (c.encrypt)
                return c.second == DIGEST
                           ? list()->C_DigestEncryptUpdate(session, in, 5, out, out_len)
                           : list()->C_SignEncryptUpdate(session, in, 5, out, out_len);
            return c.second == DIGEST ? list()->C_DecryptDigestUpdate(session, in, 5, out, out_len)
                                      : list()->C_DecryptVerifyUpdate(session, in, 5, out, out_len);
        };
        if (c.encrypt)
            encrypting();
        else
            decrypting();
        if (c.second == DIGEST)
            digesting();
        else if (c.second == SIGN) {
            ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &prefix, MOCK_PRIVATE_KEY_PREFIX));
            // The context login belongs to the signing operation just started, so it has to follow
            // C_SignInit.
            ASSERT_EQ(CKR_OK, context_login(session));
        } else
            ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &prefix, MOCK_PUBLIC_KEY_PREFIX));

        std::string in = "hElLo";
        CK_ULONG len = 0;
        // The null buffer reports 5 bytes and must reach neither the digest nor the signature.
        ASSERT_EQ(CKR_OK, call(ptr(in), nullptr, &len));
        ASSERT_EQ(5u, len);
        std::string out(len, '\0');
        ASSERT_EQ(CKR_OK, call(ptr(in), ptr(out), &len));
        EXPECT_EQ(c.out, out);

        CK_BYTE buf[64];
        CK_ULONG buf_len = sizeof buf;
        // Five bytes, counted once. If the length query had counted as well, the number would be
        // 10 and all three checks below would fail.
        std::string sig = default_prefix() + "5";
        if (c.second == DIGEST)
            EXPECT_EQ("5", digest_text());
        else if (c.second == SIGN) {
            ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, buf, &buf_len));
            EXPECT_EQ(sig, bytes(buf, buf_len));
        } else
            EXPECT_EQ(CKR_OK, list()->C_VerifyFinal(session, ptr(sig), sig.size()));
    }
}

TEST_F(CryptoTest, OperationStateNamesTheSession)
{
    CK_BYTE state[16];
    CK_ULONG len = 0;
    // Needs no running operation: the state can be read from a fresh session, and its length is 8
    // bytes.
    ASSERT_EQ(CKR_OK, list()->C_GetOperationState(session, nullptr, &len));
    EXPECT_EQ(8u, len);
    len = 7;
    // Differs from the cipher and digest calls, which write the needed length back on a short
    // buffer. Here a caller has to ask with a null buffer to learn it.
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_GetOperationState(session, state, &len));
    EXPECT_EQ(7u, len) << "the offered length stays";
    len = sizeof state;
    ASSERT_EQ(CKR_OK, list()->C_GetOperationState(session, state, &len));
    EXPECT_EQ(8u, len);

    // A second valid session, so that the state can be offered to a session it was not taken from.
    CK_SESSION_HANDLE other = open_session();
    struct Case {
        // Arguments of one restore call and the code expected. The state pointer refers to the
        // buffer filled above, so the rows share its contents.
        CK_SESSION_HANDLE session;
        CK_BYTE_PTR state;
        CK_ULONG len;
        CK_OBJECT_HANDLE enc, auth;
        CK_RV rv;
    };
    // Both key handles are checked, and a zero in either is refused. The state must have its exact
    // length and come from the same session. The last row has every argument wrong and shows that
    // the session handle is checked first.
    const Case cases[] = {
        {session, state, 8, 355, 455, CKR_OK},
        {other, state, 8, 355, 455, CKR_SAVED_STATE_INVALID},
        {session, state, 8, 0, 0, CKR_KEY_HANDLE_INVALID},
        {session, state, 8, 355, 0, CKR_KEY_HANDLE_INVALID},
        {session, state, 8, 0, 455, CKR_KEY_HANDLE_INVALID},
        {session, state, 7, 355, 455, CKR_ARGUMENTS_BAD},
        {session, nullptr, 8, 355, 455, CKR_ARGUMENTS_BAD},
        {9999, nullptr, 7, 0, 0, CKR_SESSION_HANDLE_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.session << " " << c.len << " " << c.enc);
        // Captures the error output around the call, since refused arguments in other functions
        // print a report line and these must not.
        std::string err = stderr_of([&] {
            EXPECT_EQ(c.rv, list()->C_SetOperationState(c.session, c.state, c.len, c.enc, c.auth));
        });
        EXPECT_EQ("", err) << "C_SetOperationState reports nothing";
    }
}

TEST_F(CryptoTest, RestoringTheStateLeavesOperationsRunning)
{
    // A cipher and a digest with a count of 2 are running while the state is saved and restored;
    // both must carry on afterwards.
    encrypting();
    digesting();
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, 2));
    CK_BYTE state[8];
    CK_ULONG len = sizeof state;
    ASSERT_EQ(CKR_OK, list()->C_GetOperationState(session, state, &len));
    ASSERT_EQ(CKR_OK, list()->C_SetOperationState(session, state, len, 355, 455));
    EXPECT_TRUE(encryption_active());
    EXPECT_EQ("2", digest_text());
}

/* Precondition failures: the report line names the step that checks, which
 * for a single-part call or a dual-function update is its update or final
 * step. */
TEST_F(CryptoTest, PreconditionReports)
{
    // The lambdas below capture this buffer and length by reference, so they must outlive the
    // table.
    CK_BYTE b[8];
    CK_ULONG l = sizeof b;
    encrypting();
    digesting();
    // A call that breaks one precondition, its return code and the exact line it prints.
    // std::function lets rows with different lambda types share one array.
    struct Case {
        std::function<CK_RV()> call;
        CK_RV rv;
        std::string line;
    };
    // The quoted conditions are matched as text, so "part_len" and "encrypted_part_len != NULL"
    // are both right for their functions. C_Encrypt reports under the update's name because its
    // argument checks happen there, whereas C_Digest reports under its own.
    const Case cases[] = {
        {[&] { return list()->C_EncryptInit(session, nullptr, MOCK_PUBLIC_KEY_CAPITALIZE); },
         CKR_ARGUMENTS_BAD, not_true("mechanism != NULL", "mock_C_EncryptInit")},
        {[&] { return list()->C_DecryptInit(session, nullptr, MOCK_PRIVATE_KEY_CAPITALIZE); },
         CKR_ARGUMENTS_BAD, not_true("mechanism != NULL", "mock_C_DecryptInit")},
        {[&] { return list()->C_EncryptUpdate(session, nullptr, 1, b, &l); }, CKR_DATA_INVALID,
         not_true("part != NULL", "mock_C_EncryptUpdate")},
        {[&] { return list()->C_EncryptUpdate(session, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("encrypted_part_len != NULL", "mock_C_EncryptUpdate")},
        {[&] { return list()->C_Encrypt(session, nullptr, 1, b, &l); }, CKR_DATA_INVALID,
         not_true("part != NULL", "mock_C_EncryptUpdate")},
        {[&] { return list()->C_Encrypt(session, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("encrypted_part_len != NULL", "mock_C_EncryptUpdate")},
        {[&] { return list()->C_EncryptFinal(session, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("last_encrypted_part_len != NULL", "mock_C_EncryptFinal")},
        {[&] { return list()->C_DecryptUpdate(session, nullptr, 1, b, &l); },
         CKR_ENCRYPTED_DATA_INVALID, not_true("encrypted_part", "mock_C_DecryptUpdate")},
        {[&] { return list()->C_Decrypt(session, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("part_len", "mock_C_DecryptUpdate")},
        {[&] { return list()->C_DecryptFinal(session, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("last_part_len != NULL", "mock_C_DecryptFinal")},
        {[&] { return list()->C_DigestInit(session, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("mechanism != NULL", "mock_C_DigestInit")},
        {[&] { return list()->C_Digest(session, b, 1, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("digest_len", "mock_C_Digest")},
        {[&] { return list()->C_DigestFinal(session, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("digest_len != NULL", "mock_C_DigestFinal")},
        {[&] { return list()->C_DigestEncryptUpdate(session, nullptr, 1, b, &l); },
         CKR_DATA_INVALID, not_true("part != NULL", "mock_C_EncryptUpdate")},
        {[&] { return list()->C_DecryptVerifyUpdate(session, b, 1, b, nullptr); },
         CKR_ARGUMENTS_BAD, not_true("part_len", "mock_C_DecryptUpdate")},
        {[&] { return list()->C_GetOperationState(session, b, nullptr); }, CKR_ARGUMENTS_BAD,
         not_true("operation_state_len", "mock_C_GetOperationState")},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(cases[i].line);
        CK_RV rv = CKR_OK;
        // stderr_of returns the printed text, so the return code leaves the lambda through the
        // captured rv.
        EXPECT_EQ(cases[i].line, stderr_of([&] { rv = cases[i].call(); }));
        EXPECT_EQ(cases[i].rv, rv);
    }
    /* Nothing was counted or ended by the refused calls. */
    EXPECT_TRUE(encryption_active());
    // One encryption and one digest served the whole table, so this also shows that the refused
    // inits did not restart or replace them.
    EXPECT_EQ("0", digest_text());
}

TEST_F(CryptoTest, SessionChecks)
{
    CK_BYTE b[8];
    CK_ULONG l = sizeof b;
    // Covers an init, two single-part calls and the state query, each with a handle that no
    // session has.
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID,
              list()->C_EncryptInit(9999, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_Decrypt(9999, b, 1, b, &l));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_Digest(9999, b, 1, b, &l));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, list()->C_GetOperationState(9999, b, &l));

    // After finalization the library state is checked before the session, so a handle that was
    // valid until now gives the "not initialized" code and not the invalid handle one.
    ASSERT_EQ(CKR_OK, list()->C_Finalize(nullptr));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED,
              list()->C_EncryptInit(session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, list()->C_Digest(session, b, 1, b, &l));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, list()->C_DigestEncryptUpdate(session, b, 1, b, &l));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, list()->C_SetOperationState(session, b, 8, 355, 455));
}

/* The road a consumer takes: the loaded module's own list. */
TEST(CryptoModuleTest, TwoCallEncryptionAndDigestThroughTheLoadedModule)
{
    LoadedModule mod;
    // A fatal failure inside load() returns from load() alone; this wrapper stops the test before
    // the list is used.
    ASSERT_NO_FATAL_FAILURE(mod.load());
    CK_FUNCTION_LIST *f = mod.list;
    CK_SESSION_HANDLE h = 0;
    // Opens its own session, because this test does not use the session fixture.
    ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &h));

    ASSERT_EQ(CKR_OK, f->C_EncryptInit(h, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    std::string in = "abc";
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, f->C_Encrypt(h, ptr(in), 3, nullptr, &len));
    ASSERT_EQ(3u, len);
    std::string out(len, '\0');
    // The buffer was sized by the query before, and success ends the encryption.
    ASSERT_EQ(CKR_OK, f->C_Encrypt(h, ptr(in), 3, ptr(out), &len));
    EXPECT_EQ("ABC", out);

    ASSERT_EQ(CKR_OK, f->C_DigestInit(h, &count));
    CK_BYTE data[10] = {};
    len = 0;
    ASSERT_EQ(CKR_OK, f->C_Digest(h, data, 10, nullptr, &len));
    // Resizes the text to the reported two digits, so the comparison below covers the length as
    // well as the characters.
    out.assign(len, '\0');
    ASSERT_EQ(CKR_OK, f->C_Digest(h, data, 10, ptr(out), &len));
    EXPECT_EQ("10", out);
}

} // namespace
