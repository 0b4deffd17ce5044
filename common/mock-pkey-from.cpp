/* mock-pkey-from: OpenSSL keys from key objects, the way back of
 * mock-pkey.cpp: what the standard mechanisms sign, verify, encrypt,
 * decrypt and derive with. */
#include "mock-pkey.h"

#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include "attrs.h"
#include "mock-derive-internal.hpp"
#include "mock-ossl.h"

namespace
{

/* The largest big number a key part may hold: an RSA modulus of 16384
 * bits, the most libcrypto works with. */
constexpr CK_ULONG MAX_PART_BYTES = 16384 / 8;

/* The curves the token knows, by the DER of their object identifiers. */
constexpr CK_BYTE P256_OID[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr CK_BYTE P384_OID[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr CK_BYTE P521_OID[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr MockCurve CURVES[] = {
    {"P-256", NID_X9_62_prime256v1, 32, 256, P256_OID, sizeof P256_OID},
    {"P-384", NID_secp384r1, 48, 384, P384_OID, sizeof P384_OID},
    {"P-521", NID_secp521r1, 66, 521, P521_OID, sizeof P521_OID},
};

using mock::BnPtr;
using mock::PkeyCtxPtr;

struct BuildDeleter {
    void operator()(OSSL_PARAM_BLD *build) const noexcept { OSSL_PARAM_BLD_free(build); }
};
struct ParamsDeleter {
    void operator()(OSSL_PARAM *params) const noexcept { OSSL_PARAM_free(params); }
};

/* What the caller gets for a libcrypto call that failed on the parts it
 * was given: a refusal of the parts, unless memory ran out. */
CK_RV refused()
{
    return mock::ErrorMark::out_of_memory() ? CKR_HOST_MEMORY : CKR_ATTRIBUTE_VALUE_INVALID;
}

/* The builder of a key's parameters, with the big numbers it points to:
 * OSSL_PARAM_BLD keeps pointers until to_param copies the values. */
class KeyParts
{
  public:
    bool ok() const noexcept { return build_ != nullptr; }

    /* push_bn: the big-endian bytes of attribute `type` as `name`. CKR_OK;
     * CKR_TEMPLATE_INCOMPLETE when the object lacks it (or holds it
     * empty); CKR_ATTRIBUTE_VALUE_INVALID when it is too long to be a key
     * part; CKR_HOST_MEMORY. */
    CK_RV push_bn(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, const char *name,
                  bool secret) noexcept
    {
        const CK_ATTRIBUTE *attr = tessik_attrs_find_valid(const_cast<CK_ATTRIBUTE *>(attrs), type);
        if (attr == nullptr) return CKR_TEMPLATE_INCOMPLETE;
        if (attr->ulValueLen > MAX_PART_BYTES) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (count_ == sizeof bns_ / sizeof bns_[0]) return CKR_HOST_MEMORY;
        BnPtr bn{secret ? BN_secure_new() : BN_new()};
        if (!bn ||
            BN_bin2bn(static_cast<const unsigned char *>(attr->pValue),
                      static_cast<int>(attr->ulValueLen), bn.get()) == nullptr ||
            OSSL_PARAM_BLD_push_BN(build_.get(), name, bn.get()) != 1)
            return CKR_HOST_MEMORY;
        bns_[count_++] = std::move(bn);
        return CKR_OK;
    }

    OSSL_PARAM_BLD *build() noexcept { return build_.get(); }

  private:
    std::unique_ptr<OSSL_PARAM_BLD, BuildDeleter> build_{OSSL_PARAM_BLD_new()};
    BnPtr bns_[8];
    size_t count_ = 0;
};

CK_RV rsa_parts(const CK_ATTRIBUTE *attrs, bool is_private, KeyParts *parts) noexcept
{
    CK_RV rv = parts->push_bn(attrs, CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N, false);
    if (rv == CKR_OK) rv = parts->push_bn(attrs, CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E, false);
    if (rv != CKR_OK || !is_private) return rv;
    rv = parts->push_bn(attrs, CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D, true);
    if (rv != CKR_OK) return rv;

    /* The primes and their exponents make the private operations fast;
     * a key without all five of them works without. */
    struct Part {
        CK_ATTRIBUTE_TYPE type;
        const char *name;
    };
    static constexpr Part CRT[] = {
        {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
        {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
        {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
        {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
    };
    for (const Part &part : CRT) {
        if (tessik_attrs_find_valid(const_cast<CK_ATTRIBUTE *>(attrs), part.type) == nullptr)
            return CKR_OK;
    }
    for (const Part &part : CRT) {
        rv = parts->push_bn(attrs, part.type, part.name, true);
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

/* ec_point: the point of a CKA_EC_POINT: the DER OCTET STRING PKCS #11
 * asks for, or the bare point some callers hand over (told apart by its
 * length: a bare point is 1 + 2 * width bytes). */
CK_RV ec_point(const CK_ATTRIBUTE *attr, const MockCurve &curve, std::string *point)
{
    const auto *bytes = static_cast<const unsigned char *>(attr->pValue);
    if (attr->ulValueLen == 1 + 2 * curve.width && bytes[0] == 0x04) {
        point->assign(reinterpret_cast<const char *>(bytes), attr->ulValueLen);
        return CKR_OK;
    }
    if (attr->ulValueLen > MAX_PART_BYTES) return CKR_ATTRIBUTE_VALUE_INVALID;
    const unsigned char *at = bytes;
    ASN1_OCTET_STRING *octets =
        d2i_ASN1_OCTET_STRING(nullptr, &at, static_cast<long>(attr->ulValueLen));
    if (octets == nullptr) return refused();
    const bool whole = at == bytes + attr->ulValueLen;
    point->assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(octets)),
                  static_cast<size_t>(ASN1_STRING_length(octets)));
    ASN1_OCTET_STRING_free(octets);
    return whole ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV ec_parts(const CK_ATTRIBUTE *attrs, bool is_private, KeyParts *parts, std::string *point)
{
    const MockCurve *curve = nullptr;
    const CK_RV rv =
        mock_ec_curve(tessik_attrs_find(const_cast<CK_ATTRIBUTE *>(attrs), CKA_EC_PARAMS), &curve);
    if (rv != CKR_OK) return rv;
    if (OSSL_PARAM_BLD_push_utf8_string(parts->build(), OSSL_PKEY_PARAM_GROUP_NAME, curve->name,
                                        0) != 1)
        return CKR_HOST_MEMORY;
    if (is_private) return parts->push_bn(attrs, CKA_VALUE, OSSL_PKEY_PARAM_PRIV_KEY, true);

    const CK_ATTRIBUTE *attr =
        tessik_attrs_find_valid(const_cast<CK_ATTRIBUTE *>(attrs), CKA_EC_POINT);
    if (attr == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    const CK_RV point_rv = ec_point(attr, *curve, point);
    if (point_rv != CKR_OK) return point_rv;
    if (OSSL_PARAM_BLD_push_octet_string(parts->build(), OSSL_PKEY_PARAM_PUB_KEY, point->data(),
                                         point->size()) != 1)
        return CKR_HOST_MEMORY;
    return CKR_OK;
}

/* Throws std::bad_alloc when memory runs out. */
CK_RV pkey_from_attributes(const CK_ATTRIBUTE *attrs, CK_OBJECT_CLASS object_class, EVP_PKEY **key)
{
    if (object_class != CKO_PUBLIC_KEY && object_class != CKO_PRIVATE_KEY)
        return CKR_KEY_TYPE_INCONSISTENT;
    CK_KEY_TYPE key_type = 0;
    if (!tessik_attrs_find_ulong(attrs, CKA_KEY_TYPE, &key_type) ||
        (key_type != CKK_RSA && key_type != CKK_EC))
        return CKR_KEY_TYPE_INCONSISTENT;
    const bool is_private = object_class == CKO_PRIVATE_KEY;
    const bool rsa = key_type == CKK_RSA;

    OSSL_LIB_CTX *context = mock_ossl_context();
    KeyParts parts;
    if (context == nullptr || !parts.ok()) return CKR_HOST_MEMORY;
    /* The point's bytes, which the builder points to until to_param. */
    std::string point;
    CK_RV rv =
        rsa ? rsa_parts(attrs, is_private, &parts) : ec_parts(attrs, is_private, &parts, &point);
    if (rv != CKR_OK) return rv;

    std::unique_ptr<OSSL_PARAM, ParamsDeleter> params{OSSL_PARAM_BLD_to_param(parts.build())};
    PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(context, rsa ? "RSA" : "EC", nullptr)};
    if (!params || !ctx) return CKR_HOST_MEMORY;
    EVP_PKEY *made = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return refused();
    mock::PkeyPtr made_key{made};

    /* A scalar outside 1 .. order - 1 is no private key; libcrypto takes
     * it, so the check is asked for (it is cheap for EC). */
    if (!rsa && is_private) {
        PkeyCtxPtr check{EVP_PKEY_CTX_new_from_pkey(context, made, nullptr)};
        if (!check) return CKR_HOST_MEMORY;
        if (EVP_PKEY_private_check(check.get()) != 1) return refused();
    }
    *key = made_key.release();
    return CKR_OK;
}

/* fingerprint: the bytes that tell the key of an object from another: its
 * class and key type, then every part the key is made of (absent parts
 * marked as absent), each with its type and length. Two objects of one
 * fingerprint make the same key. */
std::string fingerprint(const CK_ATTRIBUTE *attrs, CK_OBJECT_CLASS object_class)
{
    static constexpr CK_ATTRIBUTE_TYPE PARTS[] = {
        CKA_KEY_TYPE,    CKA_MODULUS,   CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
        CKA_PRIME_1,     CKA_PRIME_2,   CKA_EXPONENT_1,      CKA_EXPONENT_2,
        CKA_COEFFICIENT, CKA_EC_PARAMS, CKA_EC_POINT,        CKA_VALUE};
    std::string out(reinterpret_cast<const char *>(&object_class), sizeof object_class);
    for (CK_ATTRIBUTE_TYPE type : PARTS) {
        const CK_ATTRIBUTE *attr = tessik_attrs_find_valid(const_cast<CK_ATTRIBUTE *>(attrs), type);
        const CK_ULONG len = attr != nullptr ? attr->ulValueLen : CK_UNAVAILABLE_INFORMATION;
        out.append(reinterpret_cast<const char *>(&type), sizeof type);
        out.append(reinterpret_cast<const char *>(&len), sizeof len);
        if (attr != nullptr) out.append(static_cast<const char *>(attr->pValue), attr->ulValueLen);
    }
    return out;
}

} // namespace

extern "C" {

CK_RV mock_ec_curve(const CK_ATTRIBUTE *params, const MockCurve **curve)
{
    if (params == nullptr || params->pValue == nullptr || params->ulValueLen == 0 ||
        params->ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return CKR_TEMPLATE_INCOMPLETE;
    for (const MockCurve &known : CURVES) {
        if (params->ulValueLen == known.oid_len &&
            memcmp(params->pValue, known.oid, known.oid_len) == 0) {
            *curve = &known;
            return CKR_OK;
        }
    }
    /* Some other well-formed DER value: another curve by its identifier,
     * or a curve given by its parameters. */
    mock::ErrorMark mark;
    const auto *bytes = static_cast<const unsigned char *>(params->pValue);
    const unsigned char *at = bytes;
    ASN1_TYPE *value = params->ulValueLen <= MAX_PART_BYTES
                           ? d2i_ASN1_TYPE(nullptr, &at, static_cast<long>(params->ulValueLen))
                           : nullptr;
    const bool well_formed = value != nullptr && at == bytes + params->ulValueLen;
    ASN1_TYPE_free(value);
    if (value == nullptr && mock::ErrorMark::out_of_memory()) return CKR_HOST_MEMORY;
    return well_formed ? CKR_CURVE_NOT_SUPPORTED : CKR_ATTRIBUTE_VALUE_INVALID;
}

const MockCurve *mock_pkey_curve(const EVP_PKEY *key)
{
    mock::ErrorMark mark;
    char name[80];
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name,
                                       &length) != 1)
        return nullptr;
    int nid = OBJ_txt2nid(name);
    if (nid == NID_undef) nid = EC_curve_nist2nid(name);
    for (const MockCurve &known : CURVES) {
        if (known.nid == nid) return &known;
    }
    return nullptr;
}

CK_RV mock_pkey_from_attributes(const CK_ATTRIBUTE *attrs, CK_OBJECT_CLASS object_class,
                                EVP_PKEY **key)
{
    mock::ErrorMark mark;
    std::string print;
    try {
        print = fingerprint(attrs, object_class);
        const auto *bytes = reinterpret_cast<const unsigned char *>(print.data());
        EVP_PKEY *kept = mock_ossl_cached_key(bytes, print.size());
        CK_RV rv = CKR_OK;
        if (kept == nullptr) {
            rv = pkey_from_attributes(attrs, object_class, &kept);
            if (rv == CKR_OK) mock_ossl_keep_key(bytes, print.size(), kept);
        }
        OPENSSL_cleanse(print.data(), print.size());
        if (rv == CKR_OK) *key = kept;
        return rv;
    } catch (const std::bad_alloc &) {
        OPENSSL_cleanse(print.data(), print.size());
        return CKR_HOST_MEMORY;
    }
}

} // extern "C"
