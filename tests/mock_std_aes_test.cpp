/* The AES mechanisms of the standard profile, and HMAC and the digests
 * beside them: the published answers (FIPS 197 and SP 800-38A, RFC 4493,
 * RFC 3394, RFC 5649, RFC 4231, each recomputed with Python's cryptography
 * when written down), every length a multi-part call hands out, the
 * parameters and data each refuses with its code, and the session model. */
#include "mock_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace mock_test;

const std::string KEY = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string BLOCK = unhex("6bc1bee22e409f96e93d7e117393172a");
CK_BYTE IV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
CK_BYTE NONCE[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
CK_BYTE AAD[3] = {'a', 'a', 'd'};

CK_AES_CTR_PARAMS ctr_params(CK_ULONG bits, const std::string &block)
{
    CK_AES_CTR_PARAMS params{};
    params.ulCounterBits = bits;
    memcpy(params.cb, block.data(), 16);
    return params;
}

CK_AES_CTR_PARAMS CTR = ctr_params(128, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
CK_GCM_PARAMS GCM = {NONCE, sizeof NONCE, 96, AAD, sizeof AAD, 128};

/* The 40-byte layout of CK_GCM_PARAMS, without ulIvBits. */
struct GcmParams40 {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulTagBits;
};
static_assert(sizeof(GcmParams40) == 40);
GcmParams40 GCM40 = {NONCE, sizeof NONCE, AAD, sizeof AAD, 128};

CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
CK_MECHANISM cbc = {CKM_AES_CBC, IV, sizeof IV};
CK_MECHANISM cbc_pad = {CKM_AES_CBC_PAD, IV, sizeof IV};
CK_MECHANISM ctr = {CKM_AES_CTR, &CTR, sizeof CTR};
CK_MECHANISM gcm = {CKM_AES_GCM, &GCM, sizeof GCM};
CK_MECHANISM gcm40 = {CKM_AES_GCM, &GCM40, sizeof GCM40};
/* An IV of 16 bytes, not GCM's usual 12. */
CK_GCM_PARAMS GCM16 = {IV, sizeof IV, 128, AAD, sizeof AAD, 128};
CK_MECHANISM gcm16 = {CKM_AES_GCM, &GCM16, sizeof GCM16};
CK_MECHANISM cmac = {CKM_AES_CMAC, nullptr, 0};
CK_MECHANISM key_wrap = {CKM_AES_KEY_WRAP, nullptr, 0};
CK_MECHANISM key_wrap_pad = {CKM_AES_KEY_WRAP_PAD, nullptr, 0};
CK_MECHANISM hmac_sha256 = {CKM_SHA256_HMAC, nullptr, 0};

class AesTest : public StdTest
{
  protected:
    void SetUp() override
    {
        StdTest::SetUp();
        key = secret_key(CKK_AES, KEY);
    }

    CK_OBJECT_HANDLE key = 0;
};

TEST_F(AesTest, PublishedAnswers)
{
    struct Case {
        const char *name;
        CK_MECHANISM *mechanism;
        std::string key, data, want;
    };
    const Case cases[] = {
        {"ECB", &ecb, KEY, BLOCK, "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"CBC", &cbc, KEY, BLOCK, "7649abac8119b246cee98e9b12e9197d"},
        /* A whole block of padding follows a whole block of data. */
        {"CBC_PAD", &cbc_pad, KEY, BLOCK,
         "7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c"},
        {"CTR", &ctr, KEY, BLOCK, "874d6191b620e3261bef6864990db6ce"},
        /* Before the 12-byte IV, so that the IV length of this one does
         * not outlive its operation. */
        {"GCM IV of 16", &gcm16, KEY, BLOCK,
         "26dc8371a5ff7b697d604f8b955e733bd5669e831b60c9bd17922f8f64fdc18c"},
        {"GCM", &gcm, KEY, BLOCK,
         "6ac7d9f77a1c8a43af5be6373b9f656243703a4bfaa4948d7fabce9e8d402cd7"},
        {"GCM without ulIvBits", &gcm40, KEY, BLOCK,
         "6ac7d9f77a1c8a43af5be6373b9f656243703a4bfaa4948d7fabce9e8d402cd7"},
        {"KEY_WRAP", &key_wrap, unhex("000102030405060708090a0b0c0d0e0f"),
         unhex("00112233445566778899aabbccddeeff"),
         "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {"KEY_WRAP_PAD", &key_wrap_pad, unhex("5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8"),
         unhex("c37b7e6492584340bed12207808941155068f738"),
         "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CK_OBJECT_HANDLE k = secret_key(CKK_AES, c.key);
        const std::string out = crypt(true, *c.mechanism, k, c.data);
        EXPECT_EQ(c.want, hex(out));
        EXPECT_EQ(hex(c.data), hex(crypt(false, *c.mechanism, k, out)));
    }
    /* After each MAC's first key, another with the same cipher or digest. */
    EXPECT_EQ("070a16b46b4d4144f79bdd9dd04a287c", hex(mac(cmac, key, BLOCK)));
    const CK_OBJECT_HANDLE counting =
        secret_key(CKK_AES, unhex("000102030405060708090a0b0c0d0e0f"));
    EXPECT_EQ("d0bc5bb4d6f60d5b17b7bf794b45436d", hex(mac(cmac, counting, BLOCK)));
    const CK_OBJECT_HANDLE jefe = secret_key(CKK_GENERIC_SECRET, "Jefe");
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
              hex(mac(hmac_sha256, jefe, "what do ya want for nothing?")));
    const CK_OBJECT_HANDLE twenty = secret_key(CKK_GENERIC_SECRET, std::string(20, '\x0b'));
    EXPECT_EQ("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
              hex(mac(hmac_sha256, twenty, "Hi There")));
}

/* Multi-part encryption and decryption in odd pieces give what the
 * single-part calls give. Before each piece the length is asked, and must
 * be exactly what comes out; a buffer one byte short is refused with that
 * length and changes nothing. */
TEST_F(AesTest, PartsHandOutExactLengths)
{
    std::string data;
    for (int i = 0; i < 77; i++)
        data += static_cast<char>(i * 7);
    const std::vector<size_t> pieces = {0, 1, 15, 16, 17, 0, 3, 25};
    struct Case {
        const char *name;
        CK_MECHANISM *mechanism;
        size_t length; /* of the data: whole blocks where the mode needs them */
    };
    const Case cases[] = {
        {"ECB", &ecb, 64}, {"CBC", &cbc, 64}, {"CBC_PAD", &cbc_pad, 77},
        {"CTR", &ctr, 77}, {"GCM", &gcm, 77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = data.substr(0, c.length);
        const std::string whole = crypt(true, *c.mechanism, key, plain);
        ASSERT_NE(0u, whole.size());
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
            std::string in = encrypt ? plain : whole;
            const auto update = encrypt ? list()->C_EncryptUpdate : list()->C_DecryptUpdate;
            const auto finish = encrypt ? list()->C_EncryptFinal : list()->C_DecryptFinal;
            ASSERT_EQ(CKR_OK, encrypt ? list()->C_EncryptInit(session, c.mechanism, key)
                                      : list()->C_DecryptInit(session, c.mechanism, key));
            std::string out;
            size_t at = 0;
            for (size_t i = 0; at < in.size(); i++) {
                const size_t n = std::min(pieces[i % pieces.size()], in.size() - at);
                CK_ULONG len = 0;
                ASSERT_EQ(CKR_OK, update(session, ptr(in) + at, n, nullptr, &len));
                std::string piece(len + 1, '\0');
                if (len > 0) {
                    CK_ULONG short_len = len - 1;
                    ASSERT_EQ(CKR_BUFFER_TOO_SMALL,
                              update(session, ptr(in) + at, n, ptr(piece), &short_len));
                    EXPECT_EQ(len, short_len);
                }
                CK_ULONG got = piece.size();
                ASSERT_EQ(CKR_OK, update(session, ptr(in) + at, n, ptr(piece), &got));
                EXPECT_EQ(len, got);
                out += piece.substr(0, got);
                at += n;
            }
            CK_ULONG len = 0;
            ASSERT_EQ(CKR_OK, finish(session, nullptr, &len));
            std::string last(len, '\0');
            CK_ULONG got = len;
            ASSERT_EQ(CKR_OK, finish(session, ptr(last), &got));
            EXPECT_LE(got, len);
            out += last.substr(0, got);
            EXPECT_EQ(hex(encrypt ? whole : plain), hex(out));
            EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, finish(session, nullptr, &len));
        }
    }
}

/* Where the padding decides the length, a buffer smaller than the bound a
 * query answers, but large enough for the output, still gets it. */
TEST_F(AesTest, PaddedDecryptionFitsTheExactLength)
{
    const std::string plain = "seventeen bytes!!";
    const std::string sealed = crypt(true, cbc_pad, key, plain);
    ASSERT_EQ(32u, sealed.size());
    std::string in = sealed;
    CK_BYTE out[32];
    ASSERT_EQ(CKR_OK, list()->C_DecryptInit(session, &cbc_pad, key));
    CK_ULONG len = 16;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_Decrypt(session, ptr(in), 32, out, &len));
    EXPECT_EQ(17u, len);
    ASSERT_EQ(CKR_OK, list()->C_Decrypt(session, ptr(in), 32, out, &len));
    EXPECT_EQ(plain, bytes(out, len));

    /* The same in parts: the final call's output is exact too. */
    ASSERT_EQ(CKR_OK, list()->C_DecryptInit(session, &cbc_pad, key));
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DecryptUpdate(session, ptr(in), 32, out, &len));
    EXPECT_EQ(16u, len);
    CK_ULONG last = 0;
    ASSERT_EQ(CKR_OK, list()->C_DecryptFinal(session, nullptr, &last));
    EXPECT_EQ(1u, last);
    last = 0;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_DecryptFinal(session, out + 16, &last));
    last = 1;
    ASSERT_EQ(CKR_OK, list()->C_DecryptFinal(session, out + 16, &last));
    EXPECT_EQ(plain, bytes(out, 17));
}

/* Each refused initialization with its code; the operation that ran before
 * goes on. */
TEST_F(AesTest, RefusedInitializations)
{
    CK_BBOOL no = CK_FALSE;
    CK_MECHANISM_TYPE only_ecb = CKM_AES_ECB;
    const CK_OBJECT_HANDLE hmac_key = secret_key(CKK_GENERIC_SECRET, KEY);
    const CK_OBJECT_HANDLE short_key = secret_key(CKK_AES, KEY.substr(0, 15));
    const CK_OBJECT_HANDLE no_encrypt = secret_key(CKK_AES, KEY, {{CKA_ENCRYPT, &no, 1}});
    const CK_OBJECT_HANDLE ecb_only =
        secret_key(CKK_AES, KEY, {{CKA_ALLOWED_MECHANISMS, &only_ecb, sizeof only_ecb}});
    const CK_OBJECT_HANDLE data_object = create_data_object();

    CK_BYTE iv15[15] = {};
    CK_AES_CTR_PARAMS ctr0 = ctr_params(0, std::string(16, '\0'));
    CK_AES_CTR_PARAMS ctr129 = ctr_params(129, std::string(16, '\0'));
    CK_GCM_PARAMS no_iv = GCM;
    no_iv.pIv = nullptr;
    CK_GCM_PARAMS empty_iv = GCM;
    empty_iv.ulIvLen = 0;
    empty_iv.ulIvBits = 0;
    CK_GCM_PARAMS long_iv = GCM;
    long_iv.ulIvLen = 257;
    long_iv.ulIvBits = 257 * 8;
    CK_GCM_PARAMS wrong_bits = GCM;
    wrong_bits.ulIvBits = 95;
    CK_GCM_PARAMS no_aad = GCM;
    no_aad.pAAD = nullptr;
    CK_GCM_PARAMS huge_tag = GCM;
    huge_tag.ulTagBits = ~0UL;
    CK_BYTE wrap_iv5[5] = {};

    struct Case {
        const char *name;
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE key; /* 0: the AES key */
        CK_RV rv;
    };
    const Case cases[] = {
        {"generic secret key", cbc, hmac_key, CKR_KEY_TYPE_INCONSISTENT},
        {"15-byte key", cbc, short_key, CKR_KEY_SIZE_RANGE},
        {"CKA_ENCRYPT false", cbc, no_encrypt, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"not allowed", cbc, ecb_only, CKR_MECHANISM_INVALID},
        {"no key", cbc, data_object, CKR_KEY_HANDLE_INVALID},
        {"absent key", cbc, 9999, CKR_KEY_HANDLE_INVALID},
        {"ECB with a parameter", {CKM_AES_ECB, IV, 16}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"CBC IV of 15", {CKM_AES_CBC, iv15, 15}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"CBC without IV", {CKM_AES_CBC, nullptr, 16}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"CTR 0 bits", {CKM_AES_CTR, &ctr0, sizeof ctr0}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"CTR 129 bits", {CKM_AES_CTR, &ctr129, sizeof ctr129}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"CTR short", {CKM_AES_CTR, &CTR, sizeof CTR - 1}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM 44 bytes", {CKM_AES_GCM, &GCM, 44}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM null", {CKM_AES_GCM, nullptr, sizeof GCM}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM no IV", {CKM_AES_GCM, &no_iv, sizeof no_iv}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM empty IV", {CKM_AES_GCM, &empty_iv, sizeof empty_iv}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM IV of 257", {CKM_AES_GCM, &long_iv, sizeof long_iv}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM ulIvBits",
         {CKM_AES_GCM, &wrong_bits, sizeof wrong_bits},
         0,
         CKR_MECHANISM_PARAM_INVALID},
        {"GCM AAD null", {CKM_AES_GCM, &no_aad, sizeof no_aad}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"GCM tag bits", {CKM_AES_GCM, &huge_tag, sizeof huge_tag}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"KEY_WRAP IV of 5", {CKM_AES_KEY_WRAP, wrap_iv5, 5}, 0, CKR_MECHANISM_PARAM_INVALID},
        {"CMAC to encrypt", cmac, 0, CKR_MECHANISM_INVALID},
        {"digest to encrypt", {CKM_SHA256, nullptr, 0}, 0, CKR_MECHANISM_INVALID},
        {"unknown", {CKM_AES_CCM, nullptr, 0}, 0, CKR_MECHANISM_INVALID},
    };
    std::string block = BLOCK;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &ecb, key));
        CK_MECHANISM m = c.mechanism;
        EXPECT_EQ(c.rv, list()->C_EncryptInit(session, &m, c.key ? c.key : key));
        CK_BYTE out[16];
        CK_ULONG len = sizeof out;
        ASSERT_EQ(CKR_OK, list()->C_Encrypt(session, ptr(block), 16, out, &len));
        EXPECT_EQ("3ad77bb40d7a3660a89ecaf32466ef97", hex(bytes(out, len)));
    }
    /* Tags of 32 to 128 bits in whole bytes. */
    for (CK_ULONG bits : {0UL, 8UL, 24UL, 33UL, 136UL}) {
        SCOPED_TRACE(bits);
        CK_GCM_PARAMS p = GCM;
        p.ulTagBits = bits;
        CK_MECHANISM m = {CKM_AES_GCM, &p, sizeof p};
        EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, list()->C_EncryptInit(session, &m, key));
    }
    for (CK_ULONG bits : {32UL, 96UL, 120UL}) {
        SCOPED_TRACE(bits);
        CK_GCM_PARAMS p = GCM;
        p.ulTagBits = bits;
        CK_MECHANISM m = {CKM_AES_GCM, &p, sizeof p};
        EXPECT_EQ(bits / 8 + 16, crypt(true, m, key, BLOCK).size());
    }
    EXPECT_EQ(rv_text(CKR_KEY_TYPE_INCONSISTENT), mac(hmac_sha256, key, "x"));
    EXPECT_EQ(rv_text(CKR_MECHANISM_INVALID), mac(cbc, key, "x"));
}

/* Data the modes refuse, with their codes; such a call ends the
 * operation. */
TEST_F(AesTest, RefusedData)
{
    const std::string sealed = crypt(true, gcm, key, BLOCK);
    std::string forged = sealed;
    forged[3] ^= 1;
    std::string bad_padding = crypt(true, cbc, key, std::string(16, '\x11'));
    std::string wrapped = crypt(true, key_wrap, key, KEY);
    wrapped[0] ^= 1;
    struct Case {
        const char *name;
        bool encrypt;
        CK_MECHANISM *mechanism;
        std::string data;
        CK_RV rv;
    };
    const Case cases[] = {
        {"ECB 15 bytes", true, &ecb, std::string(15, 'x'), CKR_DATA_LEN_RANGE},
        {"CBC 17 bytes", false, &cbc, std::string(17, 'x'), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"CBC_PAD empty", false, &cbc_pad, "", CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"CBC_PAD 31 bytes", false, &cbc_pad, std::string(31, 'x'), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"CBC_PAD padding", false, &cbc_pad, bad_padding, CKR_ENCRYPTED_DATA_INVALID},
        {"GCM tag", false, &gcm, forged, CKR_ENCRYPTED_DATA_INVALID},
        {"GCM short", false, &gcm, sealed.substr(0, 15), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"KEY_WRAP 8 bytes", true, &key_wrap, std::string(8, 'x'), CKR_DATA_LEN_RANGE},
        {"KEY_WRAP 20 bytes", true, &key_wrap, std::string(20, 'x'), CKR_DATA_LEN_RANGE},
        {"KEY_WRAP_PAD empty", true, &key_wrap_pad, "", CKR_DATA_LEN_RANGE},
        {"unwrap 16 bytes", false, &key_wrap, std::string(16, 'x'), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"unwrap forged", false, &key_wrap, wrapped, CKR_ENCRYPTED_DATA_INVALID},
        {"unwrap pad 12", false, &key_wrap_pad, std::string(12, 'x'), CKR_ENCRYPTED_DATA_LEN_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rv_text(c.rv), crypt(c.encrypt, *c.mechanism, key, c.data));
        CK_ULONG len = 0;
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
                  c.encrypt ? list()->C_EncryptFinal(session, nullptr, &len)
                            : list()->C_DecryptFinal(session, nullptr, &len));
    }
    /* A GCM decryption that fails leaves no plaintext in the buffer. */
    std::string in = forged;
    std::string out(16, '\x55');
    CK_ULONG len = out.size();
    ASSERT_EQ(CKR_OK, list()->C_DecryptInit(session, &gcm, key));
    EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID,
              list()->C_Decrypt(session, ptr(in), in.size(), ptr(out), &len));
    EXPECT_NE(BLOCK.substr(0, 4), out.substr(0, 4));
}

/* A refused padded unwrap writes nothing past the buffer it was given:
 * libcrypto wipes as many bytes as the blob has, more than the output
 * could ever be. */
TEST_F(AesTest, RefusedUnwrapStaysInItsBuffer)
{
    std::string blob = crypt(true, key_wrap_pad, key, std::string(20, 'k'));
    ASSERT_EQ(32u, blob.size());
    blob[9] ^= 1;
    std::string out(blob.size(), '\x5a');
    CK_ULONG len = blob.size() - 8;
    ASSERT_EQ(CKR_OK, list()->C_DecryptInit(session, &key_wrap_pad, key));
    EXPECT_EQ(CKR_ENCRYPTED_DATA_INVALID,
              list()->C_Decrypt(session, ptr(blob), blob.size(), ptr(out), &len));
    EXPECT_EQ(std::string(8, '\x5a'), out.substr(blob.size() - 8));
}

/* The counter is its low ulCounterBits bits: the data may use the blocks
 * those count before they wrap, and not one more. */
TEST_F(AesTest, CounterBitsBoundTheData)
{
    std::string block = unhex("000000000000000000000000000000fe");
    CK_AES_CTR_PARAMS two_left = ctr_params(8, block);
    CK_MECHANISM m = {CKM_AES_CTR, &two_left, sizeof two_left};
    EXPECT_EQ(32u, crypt(true, m, key, std::string(32, 'x')).size());
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), crypt(true, m, key, std::string(33, 'x')));
    /* In parts, the part that would pass the end is refused. */
    std::string data(17, 'x');
    CK_BYTE out[17];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &m, key));
    ASSERT_EQ(CKR_OK, list()->C_EncryptUpdate(session, ptr(data), 17, out, &len));
    len = sizeof out;
    EXPECT_EQ(CKR_DATA_LEN_RANGE, list()->C_EncryptUpdate(session, ptr(data), 16, out, &len));
    /* 128 bits: the block counts up to its all-ones value. */
    CK_AES_CTR_PARAMS last = ctr_params(128, std::string(16, '\xff'));
    CK_MECHANISM full = {CKM_AES_CTR, &last, sizeof last};
    EXPECT_EQ(16u, crypt(true, full, key, std::string(16, 'x')).size());
    EXPECT_EQ(rv_text(CKR_DATA_LEN_RANGE), crypt(true, full, key, std::string(17, 'x')));
}

/* MACs in parts, and their verification: a wrong MAC and a wrong length
 * each with their code, both ending the verification. */
TEST_F(AesTest, MacsSignInPartsAndVerify)
{
    const CK_OBJECT_HANDLE jefe = secret_key(CKK_GENERIC_SECRET, "Jefe");
    std::string data = "what do ya want for nothing?";
    for (auto [mechanism, k] : {std::pair{cmac, key}, std::pair{hmac_sha256, jefe}}) {
        SCOPED_TRACE(mechanism.mechanism);
        const std::string want = mac(mechanism, k, data);
        ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &mechanism, k));
        ASSERT_EQ(CKR_OK, list()->C_SignUpdate(session, ptr(data), 5));
        ASSERT_EQ(CKR_OK, list()->C_SignUpdate(session, ptr(data) + 5, data.size() - 5));
        std::string sig(want.size(), '\0');
        CK_ULONG len = 1;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, list()->C_SignFinal(session, ptr(sig), &len));
        EXPECT_EQ(want.size(), len);
        ASSERT_EQ(CKR_OK, list()->C_SignFinal(session, ptr(sig), &len));
        EXPECT_EQ(hex(want), hex(sig));

        std::string bad = want;
        bad[0] ^= 1;
        struct Case {
            std::string signature;
            CK_RV rv;
        };
        for (const Case &c : {Case{want, CKR_OK}, Case{bad, CKR_SIGNATURE_INVALID},
                              Case{want.substr(1), CKR_SIGNATURE_LEN_RANGE}}) {
            std::string s = c.signature;
            ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &mechanism, k));
            EXPECT_EQ(c.rv, list()->C_Verify(session, ptr(data), data.size(), ptr(s), s.size()));
            EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
                      list()->C_VerifyFinal(session, ptr(s), s.size()));
        }
        ASSERT_EQ(CKR_OK, list()->C_VerifyInit(session, &mechanism, k));
        ASSERT_EQ(CKR_OK, list()->C_VerifyUpdate(session, ptr(data), data.size()));
        std::string s = want;
        EXPECT_EQ(CKR_OK, list()->C_VerifyFinal(session, ptr(s), s.size()));
    }
}

/* C_DigestKey digests the key's value; anything but a secret key is
 * refused, and ends the digest. */
TEST_F(AesTest, DigestKeyDigestsTheValue)
{
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    std::string value = KEY;
    CK_BYTE want[32], got[32];
    CK_ULONG len = sizeof want;
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(value), value.size(), want, &len));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_DigestKey(session, key));
    len = sizeof got;
    ASSERT_EQ(CKR_OK, list()->C_DigestFinal(session, got, &len));
    EXPECT_EQ(hex(bytes(want, 32)), hex(bytes(got, len)));

    for (CK_OBJECT_HANDLE other : {create_data_object(), MOCK_PUBLIC_KEY_CAPITALIZE}) {
        ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
        EXPECT_EQ(CKR_KEY_INDIGESTIBLE, list()->C_DigestKey(session, other));
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestKey(session, key));
    }
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, list()->C_DigestKey(session, 9999));
}

/* One cipher and one digest or signature at a time, as with the vendor
 * mechanisms: the two groups run side by side (and feed the dual-function
 * updates), a new start replaces its group's operation, vendor or
 * standard, and a search ends both. */
TEST_F(AesTest, SessionModel)
{
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    std::string block = BLOCK;
    CK_BYTE out[32];
    CK_ULONG len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &ecb, key));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_DigestEncryptUpdate(session, ptr(block), 16, out, &len));
    EXPECT_EQ("3ad77bb40d7a3660a89ecaf32466ef97", hex(bytes(out, len)));
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DigestFinal(session, out, &len));
    const std::string digest = hex(bytes(out, len));
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(block), 16, out, &len));
    EXPECT_EQ(hex(bytes(out, len)), digest);

    /* The vendor count digest replaces the standard one, and back. */
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(block), 16, out, &len));
    EXPECT_EQ("16", bytes(out, len));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &count));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    len = sizeof out;
    ASSERT_EQ(CKR_OK, list()->C_Digest(session, ptr(block), 16, out, &len));
    EXPECT_EQ(digest, hex(bytes(out, len)));

    /* A decryption replaces the encryption. */
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &ecb, key));
    ASSERT_EQ(CKR_OK, list()->C_DecryptInit(session, &ecb, key));
    len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              list()->C_EncryptUpdate(session, ptr(block), 16, out, &len));
    ASSERT_EQ(CKR_OK, list()->C_DigestInit(session, &sha256));
    CK_OBJECT_CLASS klass = CKO_DATA;
    CK_ATTRIBUTE templ = {CKA_CLASS, &klass, sizeof klass};
    ASSERT_EQ(CKR_OK, list()->C_FindObjectsInit(session, &templ, 1));
    len = sizeof out;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
              list()->C_DecryptUpdate(session, ptr(block), 16, out, &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_DigestUpdate(session, ptr(block), 16));
    /* Closing the session frees whatever ran in it (the sanitizer build
     * sees a leak otherwise). */
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &gcm, key));
    ASSERT_EQ(CKR_OK, list()->C_SignInit(session, &cmac, key));
    EXPECT_EQ(CKR_OK, list()->C_CloseSession(session));
}

/* Missing pointers are refused with their report, and end the
 * operation. */
TEST_F(AesTest, MissingPointers)
{
    std::string block = BLOCK;
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &ecb, key));
    EXPECT_EQ(not_true("part != NULL || part_len == 0", "mock_C_EncryptUpdate"), stderr_of([&] {
                  CK_ULONG len = 16;
                  EXPECT_EQ(CKR_ARGUMENTS_BAD,
                            list()->C_EncryptUpdate(session, nullptr, 16, ptr(block), &len));
              }));
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, list()->C_EncryptFinal(session, nullptr, &len));

    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &ecb, key));
    EXPECT_EQ(not_true("out_len != NULL", "mock_C_Encrypt"), stderr_of([&] {
                  EXPECT_EQ(CKR_ARGUMENTS_BAD,
                            list()->C_Encrypt(session, ptr(block), 16, ptr(block), nullptr));
              }));
    /* An empty part may come without a pointer. */
    ASSERT_EQ(CKR_OK, list()->C_EncryptInit(session, &gcm, key));
    CK_BYTE tag[16];
    len = sizeof tag;
    EXPECT_EQ(CKR_OK, list()->C_Encrypt(session, nullptr, 0, tag, &len));
    EXPECT_EQ(16u, len);
}

} // namespace
