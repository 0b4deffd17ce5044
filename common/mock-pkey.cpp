/* mock-pkey: key objects from keys that libcrypto holds, and the shared
 * steps of every derivation (mock-derive-internal.hpp). */
#include "mock-pkey.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "attrs.h"
#include "mock-derive-internal.hpp"
#include "mock-ossl.h"

namespace mock
{

bool DerivedAttrs::wants(CK_ATTRIBUTE_TYPE type) const noexcept
{
    for (const CK_ATTRIBUTE *at = existing_; !tessik_attrs_terminator(at); at++) {
        if (at->type == type) return false;
    }
    for (const auto &value : values_) {
        if (value.first == type) return false;
    }
    return true;
}

void DerivedAttrs::bytes(CK_ATTRIBUTE_TYPE type, std::string_view value)
{
    if (wants(type)) values_.emplace_back(type, std::string(value));
}

void DerivedAttrs::boolean(CK_ATTRIBUTE_TYPE type, bool value)
{
    const char byte = static_cast<char>(value ? CK_TRUE : CK_FALSE);
    bytes(type, std::string_view(&byte, 1));
}

void DerivedAttrs::ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    bytes(type, std::string_view(reinterpret_cast<const char *>(&value), sizeof value));
}

CK_RV DerivedAttrs::add_to(CK_ATTRIBUTE **attrs) const noexcept
{
    /* One new array from the old records and the new ones, so that a
     * failure leaves the caller's array as it was. Empty values point at a
     * byte of their own: an empty value, not a missing one. */
    static char empty = 0;
    std::vector<CK_ATTRIBUTE> records;
    try {
        const CK_ULONG count = tessik_attrs_count(*attrs);
        records.reserve(count + values_.size());
        records.insert(records.end(), *attrs, *attrs + count);
        for (const auto &[type, value] : values_) {
            records.push_back({type, value.empty() ? &empty : const_cast<char *>(value.data()),
                               static_cast<CK_ULONG>(value.size())});
        }
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
    CK_ATTRIBUTE *built = tessik_attrs_buildn(nullptr, records.data(), records.size());
    if (built == nullptr) return CKR_HOST_MEMORY;
    tessik_attrs_free(*attrs);
    *attrs = built;
    return CKR_OK;
}

void add_storage_defaults(DerivedAttrs *derived, CK_OBJECT_CLASS object_class, bool is_private)
{
    derived->ulong(CKA_CLASS, object_class);
    derived->boolean(CKA_TOKEN, false);
    derived->boolean(CKA_PRIVATE, is_private);
    derived->boolean(CKA_MODIFIABLE, true);
    derived->boolean(CKA_COPYABLE, true);
    derived->boolean(CKA_DESTROYABLE, true);
    derived->empty(CKA_LABEL);
}

void add_key_defaults(DerivedAttrs *derived, CK_KEY_TYPE key_type)
{
    derived->ulong(CKA_KEY_TYPE, key_type);
    derived->empty(CKA_ID);
    derived->empty(CKA_START_DATE);
    derived->empty(CKA_END_DATE);
    derived->boolean(CKA_DERIVE, false);
    derived->boolean(CKA_LOCAL, false);
    derived->ulong(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
}

} // namespace mock

namespace
{

using mock::BnPtr;
using mock::DerivedAttrs;
using mock::libcrypto_failed;

/* The big number parameter `name` of the key, or null when the key lacks
 * it. */
BnPtr bn_param(const EVP_PKEY *key, const char *name)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
    return BnPtr{bn};
}

/* A big number big-endian: in `width` bytes with leading zeros, or with
 * none when `width` is 0. False when it does not fit the width. */
bool bn_bytes(const BIGNUM *bn, size_t width, std::string *out)
{
    const size_t size = width != 0 ? width : static_cast<size_t>(BN_num_bytes(bn));
    out->assign(size, '\0');
    auto *to = reinterpret_cast<unsigned char *>(out->data());
    const int written =
        width != 0 ? BN_bn2binpad(bn, to, static_cast<int>(width)) : BN_bn2bin(bn, to);
    return written >= 0 && static_cast<size_t>(written) == size;
}

/* Offers the big number parameter `name` of the key as `type`; CKR_OK
 * without offering anything when the key lacks it and `needed` is false. */
CK_RV offer_bn(DerivedAttrs *derived, CK_ATTRIBUTE_TYPE type, const EVP_PKEY *key, const char *name,
               size_t width, bool needed)
{
    if (!derived->wants(type)) return CKR_OK;
    const BnPtr bn = bn_param(key, name);
    if (!bn) return needed ? libcrypto_failed() : CKR_OK;
    std::string bytes;
    if (!bn_bytes(bn.get(), width, &bytes)) return CKR_FUNCTION_FAILED;
    derived->bytes(type, bytes);
    return CKR_OK;
}

CK_RV add_rsa(DerivedAttrs *derived, const EVP_PKEY *key, bool is_private)
{
    CK_RV rv = offer_bn(derived, CKA_MODULUS, key, OSSL_PKEY_PARAM_RSA_N, 0, true);
    if (rv != CKR_OK) return rv;
    if (!is_private && derived->wants(CKA_MODULUS_BITS))
        derived->ulong(CKA_MODULUS_BITS, static_cast<CK_ULONG>(EVP_PKEY_get_bits(key)));
    rv = offer_bn(derived, CKA_PUBLIC_EXPONENT, key, OSSL_PKEY_PARAM_RSA_E, 0, true);
    if (rv != CKR_OK || !is_private) return rv;
    struct Part {
        CK_ATTRIBUTE_TYPE type;
        const char *name;
        bool needed;
    };
    /* A key of a modulus and exponents only (no primes) is an RSA key
     * still: the parts it lacks stay out, as on a token that never had
     * them. */
    static constexpr Part PARTS[] = {
        {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D, true},
        {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1, false},
        {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2, false},
        {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1, false},
        {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2, false},
        {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, false},
    };
    for (const Part &part : PARTS) {
        rv = offer_bn(derived, part.type, key, part.name, 0, part.needed);
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

/* The uncompressed point of an EC key (04, X and Y in `width` bytes
 * each), whatever form the key was read in: the key's encoding when it is
 * uncompressed, else from the coordinates (which cost a field inversion
 * each). */
CK_RV ec_point(const EVP_PKEY *key, size_t width, std::string *point)
{
    unsigned char encoded[1 + 2 * 66];
    size_t length = 0;
    if (2 * width + 1 <= sizeof encoded &&
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                        &length) == 1 &&
        length == 2 * width + 1 && encoded[0] == 0x04) {
        point->assign(reinterpret_cast<const char *>(encoded), length);
        return CKR_OK;
    }
    const BnPtr x = bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X);
    const BnPtr y = bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y);
    std::string x_bytes, y_bytes;
    if (!x || !y) return libcrypto_failed();
    if (!bn_bytes(x.get(), width, &x_bytes) || !bn_bytes(y.get(), width, &y_bytes))
        return CKR_FUNCTION_FAILED;
    *point = "\x04" + x_bytes + y_bytes;
    return CKR_OK;
}

/* DER: `tag`, the length of `content`, and the content. */
std::string der(unsigned char tag, std::string_view content)
{
    std::string out(1, static_cast<char>(tag));
    if (content.size() < 0x80) {
        out += static_cast<char>(content.size());
    } else {
        std::string length;
        for (size_t rest = content.size(); rest != 0; rest >>= 8)
            length.insert(length.begin(), static_cast<char>(rest & 0xff));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    out += content;
    return out;
}

/* A DER INTEGER of a big number, nonnegative. */
std::string der_integer(const BIGNUM *bn)
{
    std::string magnitude;
    bn_bytes(bn, 0, &magnitude);
    if (magnitude.empty() || (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0)
        magnitude.insert(magnitude.begin(), '\0');
    return der(0x02, magnitude);
}

/* The key's SubjectPublicKeyInfo, written here from its parts: i2d_PUBKEY
 * looks through every encoder libcrypto has on each call, which took half
 * the time of generating an EC key pair. The same bytes as i2d_PUBKEY's
 * for RSA, and for EC with the point uncompressed, as in CKA_EC_POINT.
 * `curve` is an EC key's, null for an RSA key. */
CK_RV public_key_info(const EVP_PKEY *key, const MockCurve *curve, std::string *out)
{
    std::string algorithm, bits(1, '\0');
    if (curve == nullptr) {
        const BnPtr n = bn_param(key, OSSL_PKEY_PARAM_RSA_N);
        const BnPtr e = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
        if (!n || !e) return libcrypto_failed();
        /* rsaEncryption and its NULL parameters; the RSAPublicKey */
        algorithm = std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13);
        bits += der(0x30, der_integer(n.get()) + der_integer(e.get()));
    } else {
        std::string point;
        const CK_RV rv = ec_point(key, curve->width, &point);
        if (rv != CKR_OK) return rv;
        /* id-ecPublicKey and the curve's OID; the point */
        algorithm = std::string("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9) +
                    std::string(reinterpret_cast<const char *>(curve->oid), curve->oid_len);
        bits += point;
    }
    *out = der(0x30, der(0x30, algorithm) + der(0x03, bits));
    return CKR_OK;
}

CK_RV add_ec(DerivedAttrs *derived, const EVP_PKEY *key, const MockCurve &curve, bool is_private)
{
    derived->bytes(CKA_EC_PARAMS,
                   std::string_view(reinterpret_cast<const char *>(curve.oid), curve.oid_len));
    if (is_private)
        return offer_bn(derived, CKA_VALUE, key, OSSL_PKEY_PARAM_PRIV_KEY, curve.width, true);
    if (!derived->wants(CKA_EC_POINT)) return CKR_OK;
    std::string point;
    const CK_RV rv = ec_point(key, curve.width, &point);
    if (rv != CKR_OK) return rv;
    /* A DER OCTET STRING of the point. */
    derived->bytes(CKA_EC_POINT, der(0x04, point));
    return CKR_OK;
}

CK_RV derive_pkey(DerivedAttrs *derived, const EVP_PKEY *key, CK_OBJECT_CLASS object_class)
{
    if (object_class != CKO_PUBLIC_KEY && object_class != CKO_PRIVATE_KEY)
        return CKR_TEMPLATE_INCONSISTENT;
    const bool is_private = object_class == CKO_PRIVATE_KEY;
    const bool rsa = EVP_PKEY_is_a(key, "RSA");
    /* The curve of an EC key; null for RSA. */
    const MockCurve *curve = nullptr;
    if (!rsa) {
        if (!EVP_PKEY_is_a(key, "EC")) return CKR_KEY_TYPE_INCONSISTENT;
        curve = mock_pkey_curve(key);
        if (curve == nullptr) return CKR_CURVE_NOT_SUPPORTED;
    }
    if (!mock_pkey_has_public(key) || (is_private && !mock_pkey_has_private(key)))
        return CKR_TEMPLATE_INCONSISTENT;

    mock::add_storage_defaults(derived, object_class, is_private);
    mock::add_key_defaults(derived, rsa ? CKK_RSA : CKK_EC);
    derived->empty(CKA_SUBJECT);
    if (is_private) {
        derived->boolean(CKA_SENSITIVE, true);
        derived->boolean(CKA_DECRYPT, rsa);
        derived->boolean(CKA_SIGN, true);
        derived->boolean(CKA_SIGN_RECOVER, false);
        derived->boolean(CKA_UNWRAP, rsa);
        derived->boolean(CKA_EXTRACTABLE, false);
        derived->boolean(CKA_ALWAYS_SENSITIVE, false);
        derived->boolean(CKA_NEVER_EXTRACTABLE, false);
        derived->boolean(CKA_WRAP_WITH_TRUSTED, false);
        derived->boolean(CKA_ALWAYS_AUTHENTICATE, false);
    } else {
        derived->boolean(CKA_ENCRYPT, rsa);
        derived->boolean(CKA_VERIFY, true);
        derived->boolean(CKA_VERIFY_RECOVER, false);
        derived->boolean(CKA_WRAP, rsa);
        derived->boolean(CKA_TRUSTED, false);
    }
    if (derived->wants(CKA_PUBLIC_KEY_INFO)) {
        std::string info;
        const CK_RV rv = public_key_info(key, curve, &info);
        if (rv != CKR_OK) return rv;
        derived->bytes(CKA_PUBLIC_KEY_INFO, info);
    }
    return rsa ? add_rsa(derived, key, is_private) : add_ec(derived, key, *curve, is_private);
}

/* The three bytes that identify an AES key: the start of its encryption
 * of a zero block. */
CK_RV aes_check_value(std::string_view value, std::string *out)
{
    const char *name = value.size() == 16   ? "AES-128-ECB"
                       : value.size() == 24 ? "AES-192-ECB"
                                            : "AES-256-ECB";
    if (mock_ossl_context() == nullptr) return CKR_HOST_MEMORY;
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX *ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
    };
    /* The cipher is the context's, fetched once (mock_ossl_cipher). */
    EVP_CIPHER *cipher = mock_ossl_cipher(name);
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx{EVP_CIPHER_CTX_new()};
    if (cipher == nullptr || !ctx) return libcrypto_failed();
    const unsigned char zero[16] = {0};
    unsigned char block[32];
    int length = 0;
    if (EVP_EncryptInit_ex2(ctx.get(), cipher,
                            reinterpret_cast<const unsigned char *>(value.data()), nullptr,
                            nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), block, &length, zero, sizeof zero) != 1 || length != 16)
        return libcrypto_failed();
    out->assign(reinterpret_cast<const char *>(block), 3);
    return CKR_OK;
}

CK_RV derive_secret(DerivedAttrs *derived, CK_ATTRIBUTE *attrs)
{
    CK_KEY_TYPE key_type = 0;
    const CK_ATTRIBUTE *value = tessik_attrs_find(attrs, CKA_VALUE);
    if (!tessik_attrs_find_ulong(attrs, CKA_KEY_TYPE, &key_type) || value == nullptr ||
        (value->pValue == nullptr && value->ulValueLen != 0))
        return CKR_TEMPLATE_INCOMPLETE;
    if (key_type != CKK_AES && key_type != CKK_GENERIC_SECRET) return CKR_KEY_TYPE_INCONSISTENT;
    const std::string_view bytes(static_cast<const char *>(value->pValue), value->ulValueLen);
    const bool aes = key_type == CKK_AES;
    if (aes && bytes.size() != 16 && bytes.size() != 24 && bytes.size() != 32)
        return CKR_KEY_SIZE_RANGE;

    mock::add_storage_defaults(derived, CKO_SECRET_KEY, true);
    mock::add_key_defaults(derived, key_type);
    derived->boolean(CKA_SENSITIVE, true);
    derived->boolean(CKA_ENCRYPT, aes);
    derived->boolean(CKA_DECRYPT, aes);
    derived->boolean(CKA_SIGN, true);
    derived->boolean(CKA_VERIFY, true);
    derived->boolean(CKA_WRAP, aes);
    derived->boolean(CKA_UNWRAP, aes);
    derived->boolean(CKA_EXTRACTABLE, false);
    derived->boolean(CKA_ALWAYS_SENSITIVE, false);
    derived->boolean(CKA_NEVER_EXTRACTABLE, false);
    derived->boolean(CKA_WRAP_WITH_TRUSTED, false);
    derived->boolean(CKA_TRUSTED, false);
    derived->ulong(CKA_VALUE_LEN, static_cast<CK_ULONG>(bytes.size()));
    if (aes && derived->wants(CKA_CHECK_VALUE)) {
        std::string check;
        const CK_RV rv = aes_check_value(bytes, &check);
        if (rv != CKR_OK) return rv;
        derived->bytes(CKA_CHECK_VALUE, check);
    }
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV mock_pkey_attributes(const EVP_PKEY *key, CK_OBJECT_CLASS object_class, CK_ATTRIBUTE **attrs)
{
    return mock::derive_attributes(attrs, [key, object_class](DerivedAttrs *derived) {
        return derive_pkey(derived, key, object_class);
    });
}

bool mock_pkey_has_private(const EVP_PKEY *key)
{
    mock::ErrorMark mark;
    const char *name = EVP_PKEY_is_a(key, "RSA")  ? OSSL_PKEY_PARAM_RSA_D
                       : EVP_PKEY_is_a(key, "EC") ? OSSL_PKEY_PARAM_PRIV_KEY
                                                  : nullptr;
    return name != nullptr && bn_param(key, name) != nullptr;
}

bool mock_pkey_has_public(const EVP_PKEY *key)
{
    mock::ErrorMark mark;
    if (EVP_PKEY_is_a(key, "RSA")) return bn_param(key, OSSL_PKEY_PARAM_RSA_N) != nullptr;
    if (EVP_PKEY_is_a(key, "EC")) {
        size_t length = 0;
        return EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) ==
                   1 &&
               length != 0;
    }
    return false;
}

CK_RV mock_secret_key_attributes(CK_ATTRIBUTE **attrs)
{
    return mock::derive_attributes(
        attrs, [attrs](DerivedAttrs *derived) { return derive_secret(derived, *attrs); });
}

} // extern "C"
