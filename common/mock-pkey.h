/* mock-pkey: key objects from keys that libcrypto holds.
 *
 * A key that the token reads from a file or makes with a standard
 * mechanism is an EVP_PKEY of the token's own library context (mock-ossl.h).
 * mock_pkey_attributes turns it into the attributes PKCS #11 defines for a
 * public-key or private-key object of its key type, with the standard's
 * defaults and the usage flags a key of its kind normally has;
 * mock_secret_key_attributes does the same for a secret key whose value the
 * caller holds. Both only ever add: an attribute the caller's array holds
 * already keeps its value, so that what a caller (or an objects file) wrote
 * first wins, and a key-making mechanism writes its own CKA_LOCAL,
 * CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE
 * before it calls them.
 *
 * Only the token's own units include this header, under the module lock
 * (the library context is guarded by it). Each function leaves the
 * calling thread's OpenSSL error queue as it found it, so that a host
 * which reads that queue never sees the token's findings. */
#ifndef TESSIK_MOCK_PKEY_H
#define TESSIK_MOCK_PKEY_H

#include <stdbool.h>

#include <openssl/types.h>

#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mock_pkey_attributes: adds to the attribute array `*attrs` (an array, or
 * NULL for none) every attribute of a key object of `object_class`
 * (CKO_PUBLIC_KEY or CKO_PRIVATE_KEY) for `key` that the array does not
 * hold yet, after the attributes it holds, in a fixed order:
 *   - CKA_CLASS, CKA_TOKEN false, CKA_PRIVATE (true on a private key,
 *     false on a public one), CKA_MODIFIABLE, CKA_COPYABLE and
 *     CKA_DESTROYABLE true, CKA_LABEL empty;
 *   - CKA_KEY_TYPE, CKA_ID, CKA_START_DATE and CKA_END_DATE empty,
 *     CKA_DERIVE and CKA_LOCAL false, CKA_KEY_GEN_MECHANISM
 *     CK_UNAVAILABLE_INFORMATION;
 *   - public: CKA_SUBJECT empty, CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER
 *     false, CKA_WRAP, CKA_TRUSTED false, CKA_PUBLIC_KEY_INFO;
 *     private: CKA_SUBJECT empty, CKA_SENSITIVE true, CKA_DECRYPT,
 *     CKA_SIGN, CKA_SIGN_RECOVER false, CKA_UNWRAP, CKA_EXTRACTABLE false,
 *     CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED and
 *     CKA_ALWAYS_AUTHENTICATE false, CKA_PUBLIC_KEY_INFO. The usage flags
 *     (encrypt, verify, wrap; decrypt, sign, unwrap) are true for RSA;
 *     for EC only verify and sign are;
 *   - RSA: CKA_MODULUS, CKA_PUBLIC_EXPONENT, and CKA_MODULUS_BITS on a
 *     public key; CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
 *     CKA_EXPONENT_1, CKA_EXPONENT_2 and CKA_COEFFICIENT on a private key
 *     (big-endian, no leading zero bytes);
 *   - EC on P-256, P-384 or P-521: CKA_EC_PARAMS (the DER of the curve's
 *     OID); on a public key CKA_EC_POINT, a DER OCTET STRING holding the
 *     uncompressed point; on a private key CKA_VALUE, the private scalar
 *     big-endian in the curve's width (32, 48 or 66 bytes).
 * CKA_PUBLIC_KEY_INFO is the DER SubjectPublicKeyInfo of the key.
 *
 * CKR_OK with `*attrs` the new array (the old one is gone). Otherwise
 * `*attrs` is untouched and still the caller's: CKR_KEY_TYPE_INCONSISTENT
 * for a key that is neither RSA nor EC; CKR_CURVE_NOT_SUPPORTED for an EC
 * key on another curve, or on one given by explicit parameters;
 * CKR_TEMPLATE_INCONSISTENT for an `object_class` that is not a public or
 * private key, or a private-key class for a key without its private half
 * (or a key without its public half); CKR_HOST_MEMORY; CKR_FUNCTION_FAILED
 * when libcrypto cannot give a part of the key. */
CK_RV mock_pkey_attributes(const EVP_PKEY *key, CK_OBJECT_CLASS object_class, CK_ATTRIBUTE **attrs);

/* mock_pkey_has_private: true when `key` holds its private half (an RSA
 * private exponent, an EC private scalar). */
bool mock_pkey_has_private(const EVP_PKEY *key);

/* mock_pkey_has_public: true when `key` holds its public half (an RSA
 * modulus, an EC public point); false for a key of parameters only. */
bool mock_pkey_has_public(const EVP_PKEY *key);

/* mock_secret_key_attributes: adds to the secret-key object `*attrs` every
 * attribute PKCS #11 defines for it that the array does not hold yet, from
 * its CKA_KEY_TYPE (CKK_AES or CKK_GENERIC_SECRET) and CKA_VALUE:
 * the storage attributes as above (CKA_PRIVATE true), the common key
 * attributes, CKA_SENSITIVE true, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP and
 * CKA_UNWRAP (true for AES, false for a generic secret), CKA_SIGN and
 * CKA_VERIFY true, CKA_EXTRACTABLE false, CKA_ALWAYS_SENSITIVE,
 * CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED and CKA_TRUSTED false,
 * CKA_VALUE_LEN, and for AES CKA_CHECK_VALUE (the first three bytes of the
 * AES-ECB encryption of a zero block under the key).
 *
 * CKR_OK with `*attrs` the new array (the old one is gone). Otherwise
 * `*attrs` is untouched: CKR_TEMPLATE_INCOMPLETE when the array holds no
 * CKA_KEY_TYPE or no CKA_VALUE; CKR_KEY_TYPE_INCONSISTENT for another key
 * type; CKR_KEY_SIZE_RANGE for an AES value that is not 16, 24 or 32
 * bytes long; CKR_HOST_MEMORY; CKR_FUNCTION_FAILED when libcrypto cannot
 * compute the check value. */
CK_RV mock_secret_key_attributes(CK_ATTRIBUTE **attrs);

/* MockCurve: an elliptic curve the token knows (P-256, P-384, P-521):
 * libcrypto's group name and NID, the width of a coordinate or scalar in
 * bytes, the size in bits, and the DER of its object identifier (the
 * CKA_EC_PARAMS of its keys). */
typedef struct MockCurve {
    const char *name;
    int nid;
    CK_ULONG width;
    CK_ULONG bits;
    const CK_BYTE *oid;
    CK_ULONG oid_len;
} MockCurve;

/* mock_ec_curve: the curve a CKA_EC_PARAMS attribute names. CKR_OK and
 * *curve set (a constant of the token's); CKR_TEMPLATE_INCOMPLETE for a
 * null, empty or unavailable attribute; CKR_CURVE_NOT_SUPPORTED for a
 * well-formed DER value that names another curve or gives a curve by its
 * parameters; CKR_ATTRIBUTE_VALUE_INVALID for bytes that are no DER value;
 * CKR_HOST_MEMORY. */
CK_RV mock_ec_curve(const CK_ATTRIBUTE *params, const MockCurve **curve);

/* mock_pkey_curve: the curve of the EC key `key` (a constant of the
 * token's), by the name libcrypto gives its group; null for a key on
 * another curve or on one given by explicit parameters. Leaves the
 * thread's OpenSSL error queue as it was. */
const MockCurve *mock_pkey_curve(const EVP_PKEY *key);

/* mock_pkey_from_attributes: the key of the key object `attrs` (an array
 * up to its end marker) as an EVP_PKEY of the token's library context: its
 * public half for `object_class` CKO_PUBLIC_KEY, its private half for
 * CKO_PRIVATE_KEY. The parts read:
 *   - RSA: CKA_MODULUS and CKA_PUBLIC_EXPONENT; a private key also
 *     CKA_PRIVATE_EXPONENT, and CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
 *     CKA_EXPONENT_2 and CKA_COEFFICIENT when it holds all five (a key
 *     without them works, more slowly);
 *   - EC: CKA_EC_PARAMS (mock_ec_curve); a public key CKA_EC_POINT, a DER
 *     OCTET STRING of the point (or the bare point, as some callers give
 *     it); a private key CKA_VALUE, the scalar.
 * CKR_OK with *key set (freed with EVP_PKEY_free); the key is shared with
 * every object of the same parts (mock_ossl_cached_key keeps the keys
 * made), so that libcrypto's per-key work is done once: never change it.
 * Otherwise *key is not written: CKR_KEY_TYPE_INCONSISTENT for a CKA_KEY_TYPE that is neither
 * CKK_RSA nor CKK_EC (or none), or a class that is no public or private
 * key; CKR_TEMPLATE_INCOMPLETE when a part is missing or empty; the codes
 * of mock_ec_curve; CKR_ATTRIBUTE_VALUE_INVALID for parts that form no key
 * (a point off the curve, a scalar out of range, a part over 16384 bits);
 * CKR_HOST_MEMORY. Leaves the thread's OpenSSL error queue as it was. */
CK_RV mock_pkey_from_attributes(const CK_ATTRIBUTE *attrs, CK_OBJECT_CLASS object_class,
                                EVP_PKEY **key);

#ifdef __cplusplus
}

extern "C++" {
#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace mock
{
/* Hold an EVP_PKEY, an EVP_PKEY_CTX and an EVP_MD_CTX, and free each with
 * its own free function. */
struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const noexcept { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
/* Holds a BIGNUM, which may be a part of a private key, and clears it as
 * it frees it (BN_clear_free). */
struct BnDeleter {
    void operator()(BIGNUM *bn) const noexcept { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;
} // namespace mock
}
#endif

#endif /* TESSIK_MOCK_PKEY_H */
