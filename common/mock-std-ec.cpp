/* mock-std-ec: the elliptic-curve mechanisms of the standard profile, on
 * P-256, P-384 and P-521.
 *
 * CKM_ECDSA signs a hash the caller made (single-part); CKM_ECDSA_SHA1 to
 * CKM_ECDSA_SHA512 hash the data themselves, in parts. A signature is r
 * and then s, each big-endian in the curve's width, as PKCS #11 has it;
 * libcrypto speaks DER, and the token converts. CKM_ECDH1_DERIVE derives
 * the shared secret with the other party's point: with CKD_NULL the secret
 * itself (the x coordinate of the shared point), with CKD_SHA*_KDF the
 * ANSI X9.63 derivation of it and the shared data, as long as the new
 * key's CKA_VALUE_LEN. CKM_EC_KEY_PAIR_GEN makes
 * a pair on the curve of the public template's CKA_EC_PARAMS. */
#include "mock-std.hpp"

#include <string.h>

#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "attrs.h"
#include "mock-derive-internal.hpp"
#include "mock-mechanisms.h"
#include "mock-ossl.h"
#include "mock-pkey.h"

namespace mock::standard
{
namespace
{

/* The largest DER ECDSA signature: a SEQUENCE of two INTEGERs of P-521. */
constexpr size_t MAX_DER_SIGNATURE = 160;

using mock::MdCtxPtr;
using mock::PkeyCtxPtr;

struct SigDeleter {
    void operator()(ECDSA_SIG *sig) const noexcept { ECDSA_SIG_free(sig); }
};
using SigPtr = std::unique_ptr<ECDSA_SIG, SigDeleter>;

/* to_plain: the DER signature libcrypto made as r || s of `width` bytes
 * each, into `out` (room for 2 * width), and its length. */
CK_RV to_plain(const unsigned char *der, size_t der_len, CK_ULONG width, CK_BYTE *out,
               CK_ULONG *out_len)
{
    const unsigned char *at = der;
    SigPtr sig{d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der_len))};
    if (!sig) return libcrypto_failed();
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    const int w = static_cast<int>(width);
    if (BN_bn2binpad(r, out, w) != w || BN_bn2binpad(s, out + width, w) != w)
        return CKR_FUNCTION_FAILED;
    *out_len = 2 * width;
    return CKR_OK;
}

/* to_der: r || s as the DER libcrypto verifies, into `der` (room for
 * MAX_DER_SIGNATURE bytes), and its length. False when memory runs out. */
bool to_der(const CK_BYTE *plain, CK_ULONG width, unsigned char *der, size_t *der_len)
{
    SigPtr sig{ECDSA_SIG_new()};
    BIGNUM *r = BN_bin2bn(plain, static_cast<int>(width), nullptr);
    BIGNUM *s = BN_bin2bn(plain + width, static_cast<int>(width), nullptr);
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0 || static_cast<size_t>(length) > MAX_DER_SIGNATURE) return false;
    unsigned char *at = der;
    if (i2d_ECDSA_SIG(sig.get(), &at) != length) return false;
    *der_len = static_cast<size_t>(length);
    return true;
}

/* EcdsaOperation: CKM_ECDSA, sign or verify a hash in one part. */
class EcdsaOperation final : public StdOperation
{
  public:
    EcdsaOperation(mock::PkeyPtr key, CK_ULONG width) : key_(std::move(key)), width_(width) {}

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        if (verb != CKA_SIGN) return CKR_FUNCTION_NOT_SUPPORTED;
        mock::ErrorMark mark;
        bool fill = false;
        const CK_RV rv = mech_output_room(out, out_len, 2 * width_, &fill);
        if (rv != CKR_OK || !fill) return rv;
        PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(mock_ossl_context(), key_.get(), nullptr)};
        unsigned char der[MAX_DER_SIGNATURE];
        size_t der_len = sizeof der;
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_sign(ctx.get(), der, &der_len, in, in_len) != 1)
            return libcrypto_failed();
        return to_plain(der, der_len, width_, out, out_len);
    }

    CK_RV verify(const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                 CK_ULONG signature_len) noexcept override
    {
        mock::ErrorMark mark;
        if (signature_len != 2 * width_) return CKR_SIGNATURE_LEN_RANGE;
        unsigned char der[MAX_DER_SIGNATURE];
        size_t der_len = 0;
        if (!to_der(signature, width_, der, &der_len)) return CKR_HOST_MEMORY;
        PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(mock_ossl_context(), key_.get(), nullptr)};
        if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return libcrypto_failed();
        return EVP_PKEY_verify(ctx.get(), der, der_len, data, data_len) == 1
                   ? CKR_OK
                   : CKR_SIGNATURE_INVALID;
    }

  private:
    mock::PkeyPtr key_;
    CK_ULONG width_;
};

/* EcdsaDigestOperation: CKM_ECDSA_SHA*, which hash the data in parts; its
 * signatures are r || s, libcrypto's DER. */
class EcdsaDigestOperation final : public HashSignOperation
{
  public:
    EcdsaDigestOperation(mock::PkeyPtr key, MdCtxPtr md, CK_ULONG width)
        : HashSignOperation(std::move(key), std::move(md), 2 * width), width_(width)
    {
    }

  private:
    CK_RV sign_final(CK_BYTE *out, CK_ULONG *out_len) noexcept override
    {
        unsigned char der[MAX_DER_SIGNATURE];
        size_t der_len = sizeof der;
        if (EVP_DigestSignFinal(md(), der, &der_len) != 1) return libcrypto_failed();
        return to_plain(der, der_len, width_, out, out_len);
    }

    CK_RV check_final(const CK_BYTE *signature) noexcept override
    {
        unsigned char der[MAX_DER_SIGNATURE];
        size_t der_len = 0;
        if (!to_der(signature, width_, der, &der_len)) return CKR_HOST_MEMORY;
        return EVP_DigestVerifyFinal(md(), der, der_len) == 1 ? CKR_OK : CKR_SIGNATURE_INVALID;
    }

    CK_ULONG width_;
};

/* curve_of_key: the curve of an EC key object the key rules accepted. */
const MockCurve *curve_of_key(const Key &key)
{
    const MockCurve *curve = nullptr;
    if (mock_ec_curve(tessik_attrs_find(key.attrs, CKA_EC_PARAMS), &curve) != CKR_OK)
        return nullptr;
    return curve;
}

/* peer_point: the other party's point of CK_ECDH1_DERIVE_PARAMS: the
 * encoded point, or a DER OCTET STRING of it as some callers send it. */
bool peer_point(const CK_ECDH1_DERIVE_PARAMS &params, const MockCurve &curve, std::string *point)
{
    const CK_BYTE *bytes = params.pPublicData;
    const CK_ULONG len = params.ulPublicDataLen;
    const bool bare = (len == 1 + 2 * curve.width && bytes[0] == 0x04) ||
                      (len == 1 + curve.width && (bytes[0] == 0x02 || bytes[0] == 0x03));
    if (bare) {
        point->assign(reinterpret_cast<const char *>(bytes), len);
        return true;
    }
    const unsigned char *at = bytes;
    ASN1_OCTET_STRING *octets = d2i_ASN1_OCTET_STRING(nullptr, &at, static_cast<long>(len));
    if (octets == nullptr) return false;
    const bool whole = at == bytes + len;
    point->assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(octets)),
                  static_cast<size_t>(ASN1_STRING_length(octets)));
    ASN1_OCTET_STRING_free(octets);
    return whole;
}

/* peer_key: the other party's public key on `curve`; null when the point
 * is none of it. */
mock::PkeyPtr peer_key(const MockCurve &curve, const std::string &point)
{
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(curve.name),
                                         0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char *>(point.data()),
                                          point.size()),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(mock_ossl_context(), "EC", nullptr)};
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    return mock::PkeyPtr{key};
}

/* The key derivation functions of ECDH: ANSI X9.63 with a SHA hash. */
struct Kdf {
    CK_EC_KDF_TYPE kdf;
    CK_MECHANISM_TYPE hash;
};
constexpr Kdf KDFS[] = {{CKD_SHA1_KDF, CKM_SHA_1},
                        {CKD_SHA224_KDF, CKM_SHA224},
                        {CKD_SHA256_KDF, CKM_SHA256},
                        {CKD_SHA384_KDF, CKM_SHA384},
                        {CKD_SHA512_KDF, CKM_SHA512}};

/* The longest shared data a derivation mixes in, and the most bytes it
 * makes through a key derivation function (the longest generic secret). */
constexpr CK_ULONG MAX_SHARED_DATA = 65536;
constexpr CK_ULONG MAX_DERIVED = 4096;

const Hash *kdf_hash(CK_EC_KDF_TYPE kdf)
{
    for (const Kdf &known : KDFS) {
        if (known.kdf == kdf) return hash_of(known.hash);
    }
    return nullptr;
}

/* use_kdf: a derivation through X9.63 with `hash`, the shared data of the
 * parameters, `length` bytes. */
bool use_kdf(EVP_PKEY_CTX *ctx, const Hash &hash, const CK_ECDH1_DERIVE_PARAMS &params,
             CK_ULONG length)
{
    if (EVP_PKEY_CTX_set_ecdh_kdf_type(ctx, EVP_PKEY_ECDH_KDF_X9_63) != 1 ||
        EVP_PKEY_CTX_set_ecdh_kdf_md(ctx, mock_ossl_digest(hash.name)) != 1 ||
        EVP_PKEY_CTX_set_ecdh_kdf_outlen(ctx, static_cast<int>(length)) != 1)
        return false;
    if (params.ulSharedDataLen == 0) return true;
    /* The context takes the shared data over and frees it with
     * OPENSSL_free. */
    void *ukm = OPENSSL_memdup(params.pSharedData, params.ulSharedDataLen);
    if (ukm == nullptr) return false;
    if (EVP_PKEY_CTX_set0_ecdh_kdf_ukm(ctx, static_cast<unsigned char *>(ukm),
                                       static_cast<int>(params.ulSharedDataLen)) != 1) {
        OPENSSL_free(ukm);
        return false;
    }
    return true;
}

/* The curve of a generation: the public template's CKA_EC_PARAMS, which
 * the private template may repeat but not contradict. */
CK_RV generation_curve(const PairTemplates &pair, const MockCurve **curve)
{
    const CK_ATTRIBUTE *given = nullptr, *repeated = nullptr;
    for (CK_ULONG i = 0; i < pair.public_count; i++) {
        if (pair.public_templ[i].type == CKA_EC_PARAMS) given = &pair.public_templ[i];
    }
    for (CK_ULONG i = 0; i < pair.private_count; i++) {
        if (pair.private_templ[i].type == CKA_EC_PARAMS) repeated = &pair.private_templ[i];
    }
    if (given == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    const CK_RV rv = mock_ec_curve(given, curve);
    /* an empty value is one that names no curve */
    if (rv != CKR_OK) return rv == CKR_TEMPLATE_INCOMPLETE ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
    if (repeated != nullptr && (repeated->ulValueLen != given->ulValueLen ||
                                (given->ulValueLen != 0 &&
                                 memcmp(repeated->pValue, given->pValue, given->ulValueLen) != 0)))
        return CKR_TEMPLATE_INCONSISTENT;
    return CKR_OK;
}

} // namespace

CK_RV ecdsa_start(const Start &start, OperationPtr *operation)
{
    mock::ErrorMark mark;
    if (start.mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    const MockCurve *curve = curve_of_key(*start.key);
    if (curve == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
    mock::PkeyPtr key;
    CK_RV rv = load_key(*start.key, &key);
    if (rv != CKR_OK) return rv;

    if (start.row->digest == nullptr) {
        *operation = make_operation<EcdsaOperation>(std::move(key), curve->width);
        return *operation ? CKR_OK : CKR_HOST_MEMORY;
    }
    MdCtxPtr md;
    rv = hash_sign_context(start, key.get(), &md, nullptr);
    if (rv != CKR_OK) return rv;
    *operation = make_operation<EcdsaDigestOperation>(std::move(key), std::move(md), curve->width);
    return *operation ? CKR_OK : CKR_HOST_MEMORY;
}

CK_RV ec_generate_pair(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                       const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                       const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                       CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key)
{
    mock::ErrorMark mark;
    if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    const PairTemplates pair = {public_templ, public_count, private_templ, private_count};
    CK_RV rv = check_pair_templates(pair, CKK_EC);
    if (rv != CKR_OK) return rv;
    const MockCurve *curve = nullptr;
    rv = generation_curve(pair, &curve);
    if (rv != CKR_OK) return rv;

    PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(mock_ossl_context(), "EC", nullptr)};
    EVP_PKEY *made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_group_name(ctx.get(), curve->name) != 1 ||
        EVP_PKEY_generate(ctx.get(), &made) != 1)
        return libcrypto_failed();
    const mock::PkeyPtr key{made};
    return store_key_pair(sess, pair, key.get(), row.mechanism, public_key, private_key);
}

CK_RV ecdh_derive(const Row &, const CK_MECHANISM *mechanism, const Key &base,
                  const CK_ATTRIBUTE *templ, CK_ULONG count, SecretBytes *value)
{
    mock::ErrorMark mark;
    CK_ECDH1_DERIVE_PARAMS params;
    if (!read_struct(mechanism, &params)) return CKR_MECHANISM_PARAM_INVALID;
    const Hash *kdf = kdf_hash(params.kdf);
    /* CKD_NULL hands out the secret itself: there is no shared data to mix
     * in. */
    if ((params.kdf != CKD_NULL && kdf == nullptr) ||
        (params.kdf == CKD_NULL && params.ulSharedDataLen != 0) ||
        (params.pSharedData == nullptr && params.ulSharedDataLen != 0) ||
        params.ulSharedDataLen > MAX_SHARED_DATA || params.pPublicData == nullptr ||
        params.ulPublicDataLen == 0)
        return CKR_MECHANISM_PARAM_INVALID;
    /* A key derivation function makes as many bytes as the key wants. */
    CK_ULONG length = 0;
    if (kdf != nullptr) {
        const CK_RV rv = value_length(templ, count, &length);
        if (rv != CKR_OK) return rv;
        if (length == 0 || length > MAX_DERIVED) return CKR_TEMPLATE_INCONSISTENT;
    }
    const MockCurve *curve = curve_of_key(base);
    if (curve == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
    if (kdf == nullptr) length = curve->width;
    mock::PkeyPtr key;
    CK_RV rv = load_key(base, &key);
    if (rv != CKR_OK) return rv;
    try {
        std::string point;
        if (!peer_point(params, *curve, &point)) return CKR_MECHANISM_PARAM_INVALID;
        const mock::PkeyPtr peer = peer_key(*curve, point);
        if (!peer) {
            return mock::ErrorMark::out_of_memory() ? CKR_HOST_MEMORY : CKR_MECHANISM_PARAM_INVALID;
        }
        PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(mock_ossl_context(), key.get(), nullptr)};
        if (!value->allocate(length)) return CKR_HOST_MEMORY;
        if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
            (kdf != nullptr && !use_kdf(ctx.get(), *kdf, params, length)))
            return libcrypto_failed();
        size_t made = length;
        if (EVP_PKEY_derive(ctx.get(), value->data(), &made) != 1 || made != length)
            return libcrypto_failed();
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
    return CKR_OK;
}

} // namespace mock::standard
