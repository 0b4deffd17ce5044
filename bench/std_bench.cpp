/* std_bench: the workloads of the standard mechanisms, on any module that
 * has them (this token under TESSIK_MECHANISMS=standard, SoftHSM2), and
 * their floors: the same operation done by libcrypto directly in this
 * program, the work under any token built on libcrypto.
 *
 * Both sides use the same keys, read from DIR/rsa.pem (RSA-2048) and
 * DIR/ec.pem (P-256) and imported into the module with C_CreateObject, and
 * the same AES and HMAC key bytes. One iteration is what a consumer does
 * for one result: an initialization and a single-part call (C_SignInit and
 * C_Sign, C_EncryptInit and C_Encrypt, ...), or one C_GenerateKeyPair. The
 * floors do the same in libcrypto's terms, as a program that calls it
 * directly would: the algorithms fetched once, as the token keeps them, and
 * a fresh context per operation (the token keeps spare contexts, so that
 * it may come in under its floor on 64 bytes, where a context's making
 * counts).
 *
 * Key pair generation destroys each pair with the timer paused, and for
 * RSA starts the module afresh every 16 pairs: this token hands out its
 * first 16 RSA-2048 pairs of each C_Initialize from a deck made at build
 * time, and generates live after them. */
#include "pkcs11_bench.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench
{
namespace
{

using Bytes = std::vector<CK_BYTE>;

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

/* The keys of the workloads, read once. */
struct Keys {
    Pkey rsa;
    Pkey ec;
    bool loaded = false;
    std::string error;
};

Keys &keys()
{
    static Keys k;
    if (k.loaded || !k.error.empty()) return k;
    for (auto [name, key] : {std::pair{"rsa.pem", &k.rsa}, std::pair{"ec.pem", &k.ec}}) {
        const std::string path = target.std_keys + "/" + name;
        FILE *file = fopen(path.c_str(), "r");
        if (file == nullptr) {
            k.error = "cannot read " + path;
            return k;
        }
        key->reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
        fclose(file);
        if (!*key) {
            k.error = "no private key in " + path;
            return k;
        }
    }
    k.loaded = true;
    return k;
}

Bytes bn_param(EVP_PKEY *key, const char *name, size_t width = 0)
{
    BIGNUM *bn = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return out;
    const size_t n = width ? width : static_cast<size_t>(BN_num_bytes(bn));
    out.resize(n);
    BN_bn2binpad(bn, out.data(), static_cast<int>(n));
    BN_free(bn);
    return out;
}

/* The DER of P-256's object identifier, CKA_EC_PARAMS of its keys. */
const CK_BYTE P256_OID[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;

/* The AES and HMAC keys: fixed bytes. */
const Bytes AES_128(16, 0x2b);
const Bytes AES_256(32, 0x7e);
const Bytes HMAC_KEY(32, 0x4a);
const Bytes IV(16, 0x0f);
const Bytes NONCE(12, 0xca);

/* A workload's module: initialized, a session, logged in, and the keys it
 * needs imported. */
class StdToken : public Token
{
  public:
    StdToken() : Token(true, true) {}

    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> templ, benchmark::State &state)
    {
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = f->C_CreateObject(session, templ.data(), templ.size(), &handle);
        if (rv != CKR_OK) state.SkipWithError(rv_text("C_CreateObject", rv).c_str());
        return handle;
    }

    CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes &value, benchmark::State &state)
    {
        CK_OBJECT_CLASS klass = CKO_SECRET_KEY;
        return create({{CKA_CLASS, &klass, sizeof klass},
                       {CKA_KEY_TYPE, &type, sizeof type},
                       {CKA_TOKEN, &no, 1},
                       {CKA_VALUE, const_cast<CK_BYTE *>(value.data()), value.size()},
                       {CKA_ENCRYPT, &yes, 1},
                       {CKA_DECRYPT, &yes, 1},
                       {CKA_SIGN, &yes, 1},
                       {CKA_VERIFY, &yes, 1}},
                      state);
    }

    /* The RSA or EC key of the keys' folder, its private or public half. */
    CK_OBJECT_HANDLE pkey(bool rsa, bool private_half, benchmark::State &state)
    {
        EVP_PKEY *key = rsa ? keys().rsa.get() : keys().ec.get();
        CK_OBJECT_CLASS klass = private_half ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
        CK_KEY_TYPE type = rsa ? CKK_RSA : CKK_EC;
        std::vector<Bytes> parts;
        std::vector<CK_ATTRIBUTE> templ = {{CKA_CLASS, &klass, sizeof klass},
                                           {CKA_KEY_TYPE, &type, sizeof type},
                                           {CKA_TOKEN, &no, 1}};
        parts.reserve(8);
        auto part = [&](CK_ATTRIBUTE_TYPE t, Bytes bytes) {
            parts.push_back(std::move(bytes));
            templ.push_back({t, parts.back().data(), parts.back().size()});
        };
        if (private_half) {
            templ.push_back({CKA_PRIVATE, &yes, 1});
            templ.push_back({CKA_SIGN, &yes, 1});
            if (rsa) templ.push_back({CKA_DECRYPT, &yes, 1});
        } else {
            templ.push_back({CKA_VERIFY, &yes, 1});
            if (rsa) templ.push_back({CKA_ENCRYPT, &yes, 1});
        }
        if (rsa) {
            part(CKA_MODULUS, bn_param(key, OSSL_PKEY_PARAM_RSA_N));
            part(CKA_PUBLIC_EXPONENT, bn_param(key, OSSL_PKEY_PARAM_RSA_E));
            if (private_half) {
                part(CKA_PRIVATE_EXPONENT, bn_param(key, OSSL_PKEY_PARAM_RSA_D));
                part(CKA_PRIME_1, bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1));
                part(CKA_PRIME_2, bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2));
                part(CKA_EXPONENT_1, bn_param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1));
                part(CKA_EXPONENT_2, bn_param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2));
                part(CKA_COEFFICIENT, bn_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
            }
        } else {
            part(CKA_EC_PARAMS, Bytes(P256_OID, P256_OID + sizeof P256_OID));
            if (private_half) {
                part(CKA_VALUE, bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, 32));
            } else {
                unsigned char point[65];
                size_t n = 0;
                EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                                &n);
                /* A DER OCTET STRING of the uncompressed point. */
                Bytes der = {0x04, static_cast<CK_BYTE>(n)};
                der.insert(der.end(), point, point + n);
                part(CKA_EC_POINT, der);
            }
        }
        return create(templ, state);
    }

    /* once: an initialization and its single-part call (C_SignInit and
     * C_Sign, C_EncryptInit and C_Encrypt, ...) of `in_len` bytes into
     * `out`. */
    using Init = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
    using Single = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
    CK_RV once(Init init, Single single, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key,
               const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out, CK_ULONG *out_len)
    {
        const CK_RV rv = init(session, mechanism, key);
        if (rv != CKR_OK) return rv;
        return single(session, const_cast<CK_BYTE *>(in), in_len, out, out_len);
    }
};

/* Sets up the token of a workload; false (the workload skipped) when it
 * could not be. */
bool ready(benchmark::State &state, const StdToken &token)
{
    if (!keys().loaded) {
        state.SkipWithError(keys().error.c_str());
        return false;
    }
    return !token.failed(state);
}

bool ok(benchmark::State &state, const char *call, CK_RV rv)
{
    if (rv == CKR_OK) return true;
    state.SkipWithError(rv_text(call, rv).c_str());
    return false;
}

const Bytes DATA_64(64, 0x61);
const Bytes HASH_32(32, 0x5a);

CK_RSA_PKCS_OAEP_PARAMS oaep_params = {CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};

/* ---- On the module -------------------------------------------------------- */

/* C_SignInit and C_Sign, once per iteration. */
void bm_sign(benchmark::State &state, CK_MECHANISM mechanism, int key, const Bytes *data)
{
    StdToken token;
    if (!ready(state, token)) return;
    const CK_OBJECT_HANDLE handle = key == 2 ? token.secret(CKK_GENERIC_SECRET, HMAC_KEY, state)
                                             : token.pkey(key == 0, true, state);
    if (handle == 0) return;
    CK_BYTE signature[512];
    for (auto _ : state) {
        CK_ULONG len = sizeof signature;
        const CK_RV rv = token.once(token.f->C_SignInit, token.f->C_Sign, &mechanism, handle,
                                    data->data(), data->size(), signature, &len);
        if (!ok(state, "C_SignInit/C_Sign", rv)) break;
        benchmark::DoNotOptimize(signature);
    }
}

/* C_VerifyInit and C_Verify of a signature made beforehand. */
void bm_verify(benchmark::State &state, CK_MECHANISM mechanism, bool rsa, const Bytes *data)
{
    StdToken token;
    if (!ready(state, token)) return;
    const CK_OBJECT_HANDLE priv = token.pkey(rsa, true, state);
    const CK_OBJECT_HANDLE pub = token.pkey(rsa, false, state);
    if (priv == 0 || pub == 0) return;
    CK_BYTE signature[512];
    CK_ULONG len = sizeof signature;
    CK_RV rv = token.once(token.f->C_SignInit, token.f->C_Sign, &mechanism, priv, data->data(),
                          data->size(), signature, &len);
    if (!ok(state, "signing beforehand", rv)) return;
    for (auto _ : state) {
        rv = token.f->C_VerifyInit(token.session, &mechanism, pub);
        if (rv == CKR_OK)
            rv = token.f->C_Verify(token.session, const_cast<CK_BYTE *>(data->data()), data->size(),
                                   signature, len);
        if (!ok(state, "C_VerifyInit/C_Verify", rv)) break;
    }
}

/* C_DecryptInit and C_Decrypt of an OAEP ciphertext made beforehand. */
void bm_oaep_decrypt(benchmark::State &state)
{
    StdToken token;
    if (!ready(state, token)) return;
    const CK_OBJECT_HANDLE priv = token.pkey(true, true, state);
    const CK_OBJECT_HANDLE pub = token.pkey(true, false, state);
    if (priv == 0 || pub == 0) return;
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_OAEP, &oaep_params, sizeof oaep_params};
    CK_BYTE sealed[512], plain[512];
    CK_ULONG sealed_len = sizeof sealed;
    CK_RV rv = token.once(token.f->C_EncryptInit, token.f->C_Encrypt, &mechanism, pub,
                          HASH_32.data(), HASH_32.size(), sealed, &sealed_len);
    if (!ok(state, "encrypting beforehand", rv)) return;
    for (auto _ : state) {
        CK_ULONG len = sizeof plain;
        rv = token.once(token.f->C_DecryptInit, token.f->C_Decrypt, &mechanism, priv, sealed,
                        sealed_len, plain, &len);
        if (!ok(state, "C_DecryptInit/C_Decrypt", rv)) break;
        benchmark::DoNotOptimize(plain);
    }
}

/* C_EncryptInit and C_Encrypt of `size` bytes with AES-128-CBC-PAD
 * (gcm false) or AES-256-GCM. */
void bm_aes(benchmark::State &state, bool gcm, size_t size)
{
    StdToken token;
    if (!ready(state, token)) return;
    const CK_OBJECT_HANDLE key = token.secret(CKK_AES, gcm ? AES_256 : AES_128, state);
    if (key == 0) return;
    CK_GCM_PARAMS gcm_params = {
        const_cast<CK_BYTE *>(NONCE.data()), NONCE.size(), NONCE.size() * 8, nullptr, 0, 128};
    CK_MECHANISM mechanism =
        gcm ? CK_MECHANISM{CKM_AES_GCM, &gcm_params, sizeof gcm_params}
            : CK_MECHANISM{CKM_AES_CBC_PAD, const_cast<CK_BYTE *>(IV.data()), IV.size()};
    Bytes in(size, 0x61), out(size + 32);
    for (auto _ : state) {
        CK_ULONG len = out.size();
        const CK_RV rv = token.once(token.f->C_EncryptInit, token.f->C_Encrypt, &mechanism, key,
                                    in.data(), in.size(), out.data(), &len);
        if (!ok(state, "C_EncryptInit/C_Encrypt", rv)) break;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

/* C_DigestInit and C_Digest of `size` bytes with SHA-256. */
void bm_sha256(benchmark::State &state, size_t size)
{
    StdToken token;
    if (!ready(state, token)) return;
    CK_MECHANISM mechanism = {CKM_SHA256, nullptr, 0};
    Bytes in(size, 0x61);
    CK_BYTE digest[32];
    for (auto _ : state) {
        CK_ULONG len = sizeof digest;
        CK_RV rv = token.f->C_DigestInit(token.session, &mechanism);
        if (rv == CKR_OK) rv = token.f->C_Digest(token.session, in.data(), in.size(), digest, &len);
        if (!ok(state, "C_DigestInit/C_Digest", rv)) break;
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

/* One C_GenerateKeyPair an iteration; each pair is destroyed, and for
 * RSA the module started afresh every 16 pairs, with the timer paused. */
void bm_generate_pair(benchmark::State &state, bool rsa)
{
    if (!keys().loaded) {
        state.SkipWithError(keys().error.c_str());
        return;
    }
    auto token = std::make_unique<StdToken>();
    if (token->failed(state)) return;
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {1, 0, 1};
    std::vector<CK_ATTRIBUTE> pub = {{CKA_TOKEN, &no, 1}, {CKA_VERIFY, &yes, 1}};
    if (rsa) {
        pub.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
        pub.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
    } else {
        pub.push_back({CKA_EC_PARAMS, const_cast<CK_BYTE *>(P256_OID), sizeof P256_OID});
    }
    std::vector<CK_ATTRIBUTE> priv = {
        {CKA_TOKEN, &no, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SENSITIVE, &yes, 1}, {CKA_SIGN, &yes, 1}};
    CK_MECHANISM mechanism = {rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    int made = 0;
    for (auto _ : state) {
        CK_OBJECT_HANDLE pub_key = 0, priv_key = 0;
        const CK_RV rv =
            token->f->C_GenerateKeyPair(token->session, &mechanism, pub.data(), pub.size(),
                                        priv.data(), priv.size(), &pub_key, &priv_key);
        if (!ok(state, "C_GenerateKeyPair", rv)) break;
        state.PauseTiming();
        token->f->C_DestroyObject(token->session, pub_key);
        token->f->C_DestroyObject(token->session, priv_key);
        if (rsa && ++made % 16 == 0) {
            token.reset();
            token = std::make_unique<StdToken>();
        }
        state.ResumeTiming();
        if (token->failed(state)) break;
    }
}

/* ---- Floors: libcrypto directly ------------------------------------------- */

struct Fetched {
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_CIPHER *cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
};

Fetched &fetched()
{
    static Fetched f;
    return f;
}

bool floor_ok(benchmark::State &state, bool success, const char *what)
{
    if (success) return true;
    state.SkipWithError(what);
    return false;
}

void floor_rsa_sign(benchmark::State &state)
{
    if (!keys().loaded) return state.SkipWithError(keys().error.c_str());
    EVP_PKEY *key = keys().rsa.get();
    unsigned char signature[512];
    for (auto _ : state) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        size_t len = sizeof signature;
        const bool done =
            EVP_DigestSignInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
            EVP_DigestSign(ctx, signature, &len, DATA_64.data(), DATA_64.size()) == 1;
        EVP_MD_CTX_free(ctx);
        if (!floor_ok(state, done, "EVP_DigestSign")) break;
        benchmark::DoNotOptimize(signature);
    }
}

void floor_rsa_verify(benchmark::State &state)
{
    if (!keys().loaded) return state.SkipWithError(keys().error.c_str());
    EVP_PKEY *key = keys().rsa.get();
    unsigned char signature[512];
    size_t len = sizeof signature;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, key, nullptr);
    EVP_DigestSign(ctx, signature, &len, DATA_64.data(), DATA_64.size());
    EVP_MD_CTX_free(ctx);
    for (auto _ : state) {
        ctx = EVP_MD_CTX_new();
        const bool done =
            EVP_DigestVerifyInit_ex(ctx, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
            EVP_DigestVerify(ctx, signature, len, DATA_64.data(), DATA_64.size()) == 1;
        EVP_MD_CTX_free(ctx);
        if (!floor_ok(state, done, "EVP_DigestVerify")) break;
    }
}

void floor_oaep_decrypt(benchmark::State &state)
{
    if (!keys().loaded) return state.SkipWithError(keys().error.c_str());
    EVP_PKEY *key = keys().rsa.get();
    auto oaep = [](EVP_PKEY_CTX *ctx) {
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA1", nullptr) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA1", nullptr) == 1;
    };
    unsigned char sealed[512], plain[512];
    size_t sealed_len = sizeof sealed;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    oaep(ctx);
    EVP_PKEY_encrypt(ctx, sealed, &sealed_len, HASH_32.data(), HASH_32.size());
    EVP_PKEY_CTX_free(ctx);
    for (auto _ : state) {
        ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        size_t len = sizeof plain;
        const bool done = EVP_PKEY_decrypt_init(ctx) == 1 && oaep(ctx) &&
                          EVP_PKEY_decrypt(ctx, plain, &len, sealed, sealed_len) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!floor_ok(state, done, "EVP_PKEY_decrypt")) break;
        benchmark::DoNotOptimize(plain);
    }
}

void floor_ecdsa(benchmark::State &state, bool sign)
{
    if (!keys().loaded) return state.SkipWithError(keys().error.c_str());
    EVP_PKEY *key = keys().ec.get();
    unsigned char signature[160];
    size_t len = sizeof signature;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_sign(ctx, signature, &len, HASH_32.data(), HASH_32.size());
    EVP_PKEY_CTX_free(ctx);
    for (auto _ : state) {
        ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        size_t n = sizeof signature;
        const bool done =
            sign ? EVP_PKEY_sign_init(ctx) == 1 &&
                       EVP_PKEY_sign(ctx, signature, &n, HASH_32.data(), HASH_32.size()) == 1
                 : EVP_PKEY_verify_init(ctx) == 1 &&
                       EVP_PKEY_verify(ctx, signature, len, HASH_32.data(), HASH_32.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!floor_ok(state, done, sign ? "EVP_PKEY_sign" : "EVP_PKEY_verify")) break;
        benchmark::DoNotOptimize(signature);
    }
}

void floor_aes(benchmark::State &state, bool gcm, size_t size)
{
    EVP_CIPHER *cipher = gcm ? fetched().gcm : fetched().cbc;
    const Bytes &key = gcm ? AES_256 : AES_128;
    const Bytes &iv = gcm ? NONCE : IV;
    Bytes in(size, 0x61), out(size + 32);
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        bool done =
            EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(size)) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1;
        if (done && gcm)
            done = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n + m) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!floor_ok(state, done, "EVP_Encrypt")) break;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void floor_sha256(benchmark::State &state, size_t size)
{
    Bytes in(size, 0x61);
    unsigned char digest[32];
    for (auto _ : state) {
        unsigned int n = 0;
        if (!floor_ok(state,
                      EVP_Digest(in.data(), size, digest, &n, fetched().sha256, nullptr) == 1,
                      "EVP_Digest"))
            break;
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void floor_hmac(benchmark::State &state)
{
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    unsigned char mac[32];
    for (auto _ : state) {
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(fetched().hmac);
        size_t n = 0;
        const bool done = EVP_MAC_init(ctx, HMAC_KEY.data(), HMAC_KEY.size(), params) == 1 &&
                          EVP_MAC_update(ctx, DATA_64.data(), DATA_64.size()) == 1 &&
                          EVP_MAC_final(ctx, mac, &n, sizeof mac) == 1;
        EVP_MAC_CTX_free(ctx);
        if (!floor_ok(state, done, "EVP_MAC")) break;
        benchmark::DoNotOptimize(mac);
    }
}

void floor_generate_pair(benchmark::State &state, bool rsa)
{
    for (auto _ : state) {
        EVP_PKEY *key = rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                            : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        const bool done = key != nullptr;
        EVP_PKEY_free(key);
        if (!floor_ok(state, done, "EVP_PKEY_Q_keygen")) break;
    }
}

} // namespace

void register_std_benchmarks()
{
    using benchmark::RegisterBenchmark;
    const CK_MECHANISM sha256_rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    const CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    const CK_MECHANISM hmac = {CKM_SHA256_HMAC, nullptr, 0};
    RegisterBenchmark("StdRsaSign", bm_sign, sha256_rsa, 0, &DATA_64)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("StdRsaVerify", bm_verify, sha256_rsa, true, &DATA_64)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("StdRsaOaepDecrypt", bm_oaep_decrypt)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("StdEcdsaSign", bm_sign, ecdsa, 1, &HASH_32)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("StdEcdsaVerify", bm_verify, ecdsa, false, &HASH_32)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("StdHmacSha256/64", bm_sign, hmac, 2, &DATA_64);
    RegisterBenchmark("StdRsaKeyGen", bm_generate_pair, true)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("StdEcKeyGen", bm_generate_pair, false)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdRsaSign", floor_rsa_sign)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdRsaVerify", floor_rsa_verify)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdRsaOaepDecrypt", floor_oaep_decrypt)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdEcdsaSign", floor_ecdsa, true)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdEcdsaVerify", floor_ecdsa, false)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdHmacSha256/64", floor_hmac);
    RegisterBenchmark("FloorStdRsaKeyGen", floor_generate_pair, true)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("FloorStdEcKeyGen", floor_generate_pair, false)
        ->Unit(benchmark::kMicrosecond);
    for (size_t size : {size_t{64}, size_t{65536}}) {
        const std::string n = "/" + std::to_string(size);
        RegisterBenchmark(("StdAesCbcPad" + n).c_str(), bm_aes, false, size);
        RegisterBenchmark(("StdAesGcm" + n).c_str(), bm_aes, true, size);
        RegisterBenchmark(("FloorStdAesCbcPad" + n).c_str(), floor_aes, false, size);
        RegisterBenchmark(("FloorStdAesGcm" + n).c_str(), floor_aes, true, size);
    }
    for (size_t size : {size_t{64}, size_t{1} << 20}) {
        const std::string n = "/" + std::to_string(size);
        RegisterBenchmark(("StdSha256" + n).c_str(), bm_sha256, size);
        RegisterBenchmark(("FloorStdSha256" + n).c_str(), floor_sha256, size);
    }
}

} // namespace bench
