/* mock-std: the standard mechanisms of the "standard" profile
 * (TESSIK_MECHANISMS=standard): one table with a row per mechanism, the
 * operations that run in the sessions, and the key rules every row goes
 * through.
 *
 * How a mechanism is added: one row in the table of mock-std.cpp (number,
 * CK_MECHANISM_INFO, key type, and the functions that run it), and the
 * functions in the unit of its family (mock-std-digest.cpp, mock-std-aes.cpp
 * and so on), declared below. The entry points reach a row only through the
 * dispatch functions at the end of this header; everything a row is handed
 * has been checked already: the session, the key's class, type, size and
 * usage flag, the owed context login. A row checks its parameter and runs
 * the library.
 *
 * Every primitive is libcrypto's, in the token's own library context
 * (mock_ossl_context); a row writes only the PKCS #11 framing.
 *
 * C++ only, and only for the token's own units. Everything here runs under
 * the caller's module lock and throws nothing. */
#ifndef TESSIK_MOCK_STD_HPP
#define TESSIK_MOCK_STD_HPP

#include <stddef.h>
#include <string.h>

#include <memory>
#include <utility>

#include "mock-mechanisms.h"
#include "mock-pkey.h"
#include "mock-private.h"
#include "pkcs11.h"

namespace mock::standard
{

/* Key: a key object as a row sees it, after the key rules accepted it for
 * the row and the usage. `attrs` stays its store's and is valid for the
 * call only: an operation that needs the key later keeps what it needs
 * (an OpenSSL key, a copy of the value), never the pointer. `size` is in
 * the unit of the row's CK_MECHANISM_INFO: bytes for AES keys, bits for
 * every other key type. */
struct Key {
    CK_OBJECT_HANDLE handle;
    CK_ATTRIBUTE *attrs;
    CK_OBJECT_CLASS object_class;
    CK_KEY_TYPE key_type;
    CK_ULONG size;
};

struct Row;

} // namespace mock::standard

/* StdOperation: one running operation of a standard mechanism, owned by
 * its session (Session::cipher_std or hash_std) and destroyed by the verbs
 * that end the group's operation. A row's start function makes one
 * (make_operation); the dispatch calls the methods that fit the entry
 * point, and ends the operation by the standard's rule: when a final or
 * single-part call delivered its output, and on every failure but
 * CKR_BUFFER_TOO_SMALL, a length query, and CKR_USER_NOT_LOGGED_IN for an
 * owed context login. So a method need not clean up after a failure.
 *
 * The length convention holds for every method that writes output: with
 * `out` null it writes the output length (exact, or for a decryption
 * whose padding is unknown until it is removed, an upper bound) behind
 * `out_len` and changes nothing; with `*out_len` too small it writes the
 * length and answers CKR_BUFFER_TOO_SMALL, and changes nothing; otherwise
 * it writes the output and its length. mech_output_room
 * (mock-mechanisms.h) is the one helper for it.
 *
 * The defaults answer CKR_FUNCTION_NOT_SUPPORTED (a single-part mechanism
 * asked for parts), except verify, which is update then verify_final. */
struct StdOperation {
    StdOperation() = default;
    StdOperation(const StdOperation &) = delete;
    StdOperation &operator=(const StdOperation &) = delete;
    virtual ~StdOperation();

    /* update: one part of a multi-part operation. Ciphers write what comes
     * out; digests, signatures and verifications get null `out` and
     * `out_len`. */
    virtual CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                         CK_ULONG *out_len) noexcept;
    /* finish: the last output of a multi-part cipher, digest or signature
     * (C_EncryptFinal, C_DecryptFinal, C_DigestFinal, C_SignFinal). */
    virtual CK_RV finish(CK_BYTE *out, CK_ULONG *out_len) noexcept;
    /* single: the single-part call: C_Encrypt, C_Decrypt, C_Digest, C_Sign,
     * and C_SignRecover (data in, signature out) and C_VerifyRecover
     * (signature in, data out). */
    virtual CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                         CK_ULONG *out_len) noexcept;
    /* verify_final: C_VerifyFinal: CKR_OK, CKR_SIGNATURE_INVALID or
     * CKR_SIGNATURE_LEN_RANGE. */
    virtual CK_RV verify_final(const CK_BYTE *signature, CK_ULONG signature_len) noexcept;
    /* verify: C_Verify; by default update(data) then verify_final. */
    virtual CK_RV verify(const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                         CK_ULONG signature_len) noexcept;
    /* digest_key: C_DigestKey of a secret key (the key rules found it); by
     * default CKR_KEY_INDIGESTIBLE. */
    virtual CK_RV digest_key(const mock::standard::Key &key) noexcept;

    /* Set by the dispatch, not by the row: what the operation does
     * (CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_SIGN_RECOVER,
     * CKA_VERIFY_RECOVER or DIGEST_OPERATION), the row whose start made it,
     * and whether a context-specific login is owed before its next step (a
     * key with CKA_ALWAYS_AUTHENTICATE true). */
    CK_ATTRIBUTE_TYPE verb = 0;
    const mock::standard::Row *row = nullptr;
    bool owes_login = false;
    /* Set by the start that made it: once it ends, the session keeps the
     * operation as its spare (Session::std_spare), for the session's next
     * start of the same verb by the same start function to take up again
     * (see StartFn) instead of making a new one; any other start destroys
     * it. Only an operation that holds no key may say so: a spare outlives
     * its operation until that start or the session's end. */
    bool restartable = false;

  protected:
    /* single_by_parts: a single-part call made of update and finish, for
     * an operation whose output is `length` bytes (a digest, a MAC, a
     * signature of a hashing row): the room is checked first, so that a
     * length query feeds nothing in. */
    CK_RV single_by_parts(CK_ULONG length, const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                          CK_ULONG *out_len) noexcept;
};

namespace mock::standard
{

using OperationPtr = std::unique_ptr<StdOperation>;

/* make_operation: a new operation of type T, or null when memory runs
 * out. */
template <typename T, typename... Args> OperationPtr make_operation(Args &&...args) noexcept
{
    return OperationPtr{new (std::nothrow) T(static_cast<Args &&>(args)...)};
}

/* SecretBytes: a secret value (a key's CKA_VALUE made by generation,
 * unwrapping or derivation), malloc memory cleansed when freed. */
class SecretBytes
{
  public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { reset(); }
    /* allocate: room for `len` bytes (contents unset), dropping the old;
     * false when memory runs out (the value is then empty). */
    bool allocate(CK_ULONG len) noexcept;
    /* grow: room for `len` bytes, the value's bytes kept at its start;
     * false when memory runs out (the value then unchanged). */
    bool grow(CK_ULONG len) noexcept;
    /* shrink: keeps the first `len` bytes (len no more than size()). */
    void shrink(CK_ULONG len) noexcept;
    void reset() noexcept;
    CK_BYTE *data() noexcept { return bytes_; }
    const CK_BYTE *data() const noexcept { return bytes_; }
    CK_ULONG size() const noexcept { return len_; }

  private:
    CK_BYTE *bytes_ = nullptr;
    CK_ULONG len_ = 0;
};

/* deliver_exact: the output of a computation whose exact length is known
 * only once it is done (an unpadding, an unwrapping, an RSA decryption),
 * for a buffer that may be too small for its upper bound `most` and still
 * large enough for it: `compute(to, &length)` writes it into scratch
 * memory of `most` bytes (cleansed when freed), and it goes to `out` under
 * the length convention with its exact length. compute's failures are
 * answered as they are; nothing reaches `out` then. */
template <typename Compute>
CK_RV deliver_exact(CK_ULONG most, CK_BYTE *out, CK_ULONG *out_len, Compute compute) noexcept
{
    SecretBytes scratch;
    if (!scratch.allocate(most)) return CKR_HOST_MEMORY;
    CK_ULONG length = 0;
    CK_RV rv = compute(scratch.data(), &length);
    if (rv != CKR_OK) return rv;
    bool fill = false;
    rv = mech_output_room(out, out_len, length, &fill);
    if (rv != CKR_OK || !fill) return rv;
    memcpy(out, scratch.data(), length);
    *out_len = length;
    return CKR_OK;
}

/* Start: what a row's start function gets: its row, the verb (see
 * StdOperation::verb), the caller's mechanism (the parameter unchecked:
 * the row answers CKR_MECHANISM_PARAM_INVALID for a bad one) and the key
 * (null for a digest). */
struct Start {
    const Row *row;
    CK_ATTRIBUTE_TYPE verb;
    const CK_MECHANISM *mechanism;
    const Key *key;
};

/* The functions of a row; a null one means the row has no such use.
 *
 * StartFn: makes the operation of a C_*Init call. CKR_OK with *operation
 * set; CKR_MECHANISM_PARAM_INVALID, CKR_HOST_MEMORY, or another code of
 * the initialization, with nothing made. *operation is null on entry, or
 * holds the session's spare when this start function made it for the same
 * verb (see StdOperation::restartable), which the start may
 * start over for the new call instead of making a new one; whatever
 * *operation holds after a refusal is destroyed.
 *
 * GenerateFn: C_GenerateKey, the template checked for pointers already
 * (check_template); makes and stores the key with make_secret_key.
 * GeneratePairFn: C_GenerateKeyPair, the same for a pair of keys.
 *
 * C_WrapKey and C_UnwrapKey need no function of their own: a row with
 * CKF_WRAP wraps a secret key's value by encrypting it with its own
 * single-part operation (started with CKA_ENCRYPT), a row with CKF_UNWRAP
 * unwraps by decrypting; the key rules check the keys and make the new
 * one.
 *
 * DeriveFn: C_DeriveKey: the secret value derived from `base` (accepted for
 * CKA_DERIVE); the template (checked for pointers, and for a secret key
 * class and key type) is there for a derivation that needs the length
 * wanted (value_length). The key rules make the key from the template and
 * the value (cut to the template's CKA_VALUE_LEN when that is shorter). */
typedef CK_RV (*StartFn)(const Start &start, OperationPtr *operation);
typedef CK_RV (*GenerateFn)(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                            const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key);
typedef CK_RV (*GeneratePairFn)(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                                const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                                const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                                CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key);
typedef CK_RV (*DeriveFn)(const Row &row, const CK_MECHANISM *mechanism, const Key &base,
                          const CK_ATTRIBUTE *templ, CK_ULONG count, SecretBytes *value);

/* NO_KEY: the key_type of a row that takes no key (the digests, key
 * generation). */
constexpr CK_KEY_TYPE NO_KEY = CK_UNAVAILABLE_INFORMATION;

/* Row: one standard mechanism. `info` is what C_GetMechanismInfo answers
 * and what the dispatch checks: its flags say which calls take the
 * mechanism (CKF_ENCRYPT for C_EncryptInit, CKF_WRAP for C_WrapKey, ...),
 * its sizes bound the key (Key::size) of every operation. `key_type` is the
 * CKA_KEY_TYPE the operations take. `digest` names a digest the row's
 * family uses ("SHA256"), or is null. */
struct Row {
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_INFO info;
    CK_KEY_TYPE key_type;
    const char *digest;
    StartFn start;
    GenerateFn generate;
    GeneratePairFn generate_pair;
    DeriveFn derive;
};

/* ---- The families (one unit each) ---------------------------------------
 *
 * mock-std-digest.cpp: SHA-1 and SHA-2 digests, HMAC, generic secret key
 * generation. */
CK_RV digest_start(const Start &start, OperationPtr *operation);
CK_RV hmac_start(const Start &start, OperationPtr *operation);
CK_RV generic_secret_generate(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                              const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key);

/* mac_start: the operation of a MAC row (sign or verify) keyed with the
 * key's CKA_VALUE: the EVP_MAC `mac_name` with the one text parameter
 * `param_name` = `param_value` (the digest of an HMAC, the cipher of a
 * CMAC). The mechanism takes no parameter (CKR_MECHANISM_PARAM_INVALID). */
CK_RV mac_start(const Start &start, const char *mac_name, const char *param_name,
                const char *param_value, OperationPtr *operation);

/* generate_secret: C_GenerateKey of a secret key of `key_type`: the
 * mechanism takes no parameter, the template gives CKA_VALUE_LEN
 * (CKR_TEMPLATE_INCOMPLETE without; CKR_KEY_SIZE_RANGE for a length the
 * key type cannot take), the value is drawn from the token's random
 * generator once the template is accepted. */
CK_RV generate_secret(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                      const CK_ATTRIBUTE *templ, CK_ULONG count, CK_KEY_TYPE key_type,
                      CK_OBJECT_HANDLE *key);

/* mock-std-asym.cpp: what the RSA and EC families share.
 *
 * Hash: a hash that mechanism parameters name (CK_RSA_PKCS_PSS_PARAMS,
 * CK_RSA_PKCS_OAEP_PARAMS) by its mechanism or by its MGF1 constant: the
 * libcrypto name and the digest size in bytes. hash_of, hash_of_mgf,
 * hash_named: the hash of a CKM_SHA* mechanism, of a CKG_MGF1_* constant, of
 * a libcrypto name (a row's `digest`); null for any other. */
struct Hash {
    CK_MECHANISM_TYPE mechanism;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const char *name;
    CK_ULONG size;
};
const Hash *hash_of(CK_MECHANISM_TYPE mechanism) noexcept;
const Hash *hash_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf) noexcept;
const Hash *hash_named(const char *name) noexcept;

/* load_key: the OpenSSL key of a key the key rules accepted
 * (mock_pkey_from_attributes). CKR_OK; CKR_HOST_MEMORY;
 * CKR_KEY_TYPE_INCONSISTENT when its attributes make no key of its type
 * (a part missing or malformed). */
CK_RV load_key(const Key &key, mock::PkeyPtr *pkey) noexcept;

/* PairTemplates: the two templates of C_GenerateKeyPair, checked for
 * pointers already. */
struct PairTemplates {
    const CK_ATTRIBUTE *public_templ;
    CK_ULONG public_count;
    const CK_ATTRIBUTE *private_templ;
    CK_ULONG private_count;
};

/* check_pair_templates: the rules a generated pair's templates follow,
 * checked before anything is generated: CKR_TEMPLATE_INCONSISTENT for a
 * CKA_CLASS other than the half's class, a CKA_KEY_TYPE other than
 * `key_type`, or key material generation makes (CKA_MODULUS, the private
 * parts, CKA_EC_POINT, CKA_VALUE); CKR_ATTRIBUTE_READ_ONLY for CKA_LOCAL,
 * CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE or CKA_NEVER_EXTRACTABLE;
 * CKR_ATTRIBUTE_VALUE_INVALID for a CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE
 * or CKA_EXTRACTABLE that is no CK_BBOOL; CKR_USER_NOT_LOGGED_IN for a
 * private object (the private key, unless its template says CKA_PRIVATE
 * false) while no user is logged in. The mechanism's own attributes
 * (CKA_MODULUS_BITS, CKA_EC_PARAMS) are its generator's to check. */
CK_RV check_pair_templates(const PairTemplates &pair, CK_KEY_TYPE key_type) noexcept;

/* store_key_pair: stores the pair of a generated `key` (its templates
 * accepted by check_pair_templates) made by `mechanism`: each key is its
 * template, then CKA_LOCAL true and CKA_KEY_GEN_MECHANISM (and on the
 * private key CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE, from its
 * CKA_SENSITIVE and CKA_EXTRACTABLE), then what mock_pkey_attributes
 * derives. CKR_OK with both handles written, the public key's first;
 * otherwise nothing is stored, no handle used up and no handle written:
 * CKR_HOST_MEMORY, or a code of mock_pkey_attributes. */
CK_RV store_key_pair(Session *sess, const PairTemplates &pair, EVP_PKEY *key,
                     CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE *public_key,
                     CK_OBJECT_HANDLE *private_key) noexcept;

/* read_struct: the mechanism's parameter as the structure T, which it must
 * be exactly: false for a null parameter or one of another length. */
template <typename T> bool read_struct(const CK_MECHANISM *mechanism, T *out) noexcept
{
    if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != sizeof(T)) return false;
    memcpy(out, mechanism->pParameter, sizeof(T));
    return true;
}

/* hash_sign_context: a new digest-sign context (digest-verify for a start
 * of CKA_VERIFY) of the start's row's digest and `key`, in *md; its key
 * context in *key_ctx (owned by *md) when `key_ctx` is not null, for the
 * family's padding. CKR_OK; CKR_HOST_MEMORY; a code of libcrypto_failed. */
CK_RV hash_sign_context(const Start &start, EVP_PKEY *key, mock::MdCtxPtr *md,
                        EVP_PKEY_CTX **key_ctx) noexcept;

/* HashSignOperation: a signature or a verification that hashes the data
 * itself, in parts, through the context of hash_sign_context (the RSA and
 * ECDSA rows with a hash). `length`: the length of a signature. The
 * signature goes out as libcrypto makes it and comes in as libcrypto
 * checks it; a family whose signatures have another form overrides
 * sign_final and check_final. */
class HashSignOperation : public StdOperation
{
  public:
    HashSignOperation(mock::PkeyPtr key, mock::MdCtxPtr md, CK_ULONG length) noexcept
        : key_(std::move(key)), md_(std::move(md)), length_(length)
    {
    }

    CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *, CK_ULONG *) noexcept override;
    CK_RV finish(CK_BYTE *out, CK_ULONG *out_len) noexcept override;
    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override;
    CK_RV verify_final(const CK_BYTE *signature, CK_ULONG signature_len) noexcept override;

  protected:
    /* sign_final: the signature of the data hashed so far into `out`,
     * which has room for `length` bytes, and its length. */
    virtual CK_RV sign_final(CK_BYTE *out, CK_ULONG *out_len) noexcept;
    /* check_final: CKR_OK when `signature` (`length` bytes) signs the data
     * hashed so far; CKR_SIGNATURE_INVALID when it does not. */
    virtual CK_RV check_final(const CK_BYTE *signature) noexcept;

    EVP_MD_CTX *md() const noexcept { return md_.get(); }

  private:
    mock::PkeyPtr key_;
    mock::MdCtxPtr md_;
    CK_ULONG length_;
};

/* mock-std-rsa.cpp: the RSA mechanisms: PKCS #1 v1.5, raw (X.509), PSS and
 * OAEP, with and without a hash, and key pair generation. */
CK_RV rsa_start(const Start &start, OperationPtr *operation);
CK_RV rsa_generate_pair(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                        const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                        const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                        CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key);

/* mock-std-ec.cpp: ECDSA with and without a hash, ECDH, key pair
 * generation, on P-256, P-384 and P-521. */
CK_RV ecdsa_start(const Start &start, OperationPtr *operation);
CK_RV ec_generate_pair(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                       const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                       const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                       CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key);
CK_RV ecdh_derive(const Row &row, const CK_MECHANISM *mechanism, const Key &base,
                  const CK_ATTRIBUTE *templ, CK_ULONG count, SecretBytes *value);

/* mock-std-aes.cpp: AES ciphers, CMAC, key wrapping, key generation. */
CK_RV aes_block_start(const Start &start, OperationPtr *operation);
CK_RV aes_ctr_start(const Start &start, OperationPtr *operation);
CK_RV aes_gcm_start(const Start &start, OperationPtr *operation);
CK_RV aes_cmac_start(const Start &start, OperationPtr *operation);
CK_RV aes_key_wrap_start(const Start &start, OperationPtr *operation);
CK_RV aes_generate(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                   const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key);

/* ---- The key rules (mock-std-keys.cpp) ----------------------------------
 *
 * They hold for every object with a standard CKA_KEY_TYPE while the profile
 * is on, whatever made it; the default objects (CKK_MOCK) and objects
 * without a key type keep the store's permissive rules. */

/* is_standard_key: the profile is on and `attrs` is a key (CKA_CLASS a
 * public, private or secret key) with a CKA_KEY_TYPE below
 * CKK_VENDOR_DEFINED. */
bool is_standard_key(const CK_ATTRIBUTE *attrs) noexcept;

/* find_key: the key `handle` of the session, accepted for `usage` (CKA_ENCRYPT,
 * CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_SIGN_RECOVER, CKA_VERIFY_RECOVER,
 * CKA_WRAP, CKA_UNWRAP, CKA_DERIVE) with `row`. CKR_OK and *key set;
 * `absent` for a handle that names no object (CKR_KEY_HANDLE_INVALID, or
 * CKR_WRAPPING_KEY_HANDLE_INVALID, ...); the look-up's own codes
 * (CKR_USER_NOT_LOGGED_IN); CKR_KEY_HANDLE_INVALID for an object that is
 * no key; CKR_KEY_TYPE_INCONSISTENT for a key of another type, or of a
 * class the usage cannot take (a public key to sign); CKR_KEY_SIZE_RANGE
 * outside the row's sizes; CKR_KEY_FUNCTION_NOT_PERMITTED when the key's
 * usage flag is false (a missing flag permits); CKR_MECHANISM_INVALID when
 * the key's CKA_ALLOWED_MECHANISMS leaves the mechanism out. */
CK_RV find_key(Session *sess, const Row &row, CK_ATTRIBUTE_TYPE usage, CK_OBJECT_HANDLE handle,
               CK_RV absent, Key *key) noexcept;

/* find_wrapped_key: the key C_WrapKey is to wrap: found (CKR_KEY_HANDLE_INVALID
 * when absent), a key (CKR_KEY_HANDLE_INVALID otherwise), extractable
 * (CKR_KEY_UNEXTRACTABLE otherwise; a missing CKA_EXTRACTABLE is true). Its
 * size is that of its key type. */
CK_RV find_wrapped_key(Session *sess, CK_OBJECT_HANDLE handle, Key *key) noexcept;

/* key_size: the size of a key of `key_type` in its unit (see Key), 0 when
 * the key material is missing. */
CK_ULONG key_size(CK_KEY_TYPE key_type, const CK_ATTRIBUTE *attrs) noexcept;

/* attribute_hidden: true when C_GetAttributeValue must answer
 * CKR_ATTRIBUTE_SENSITIVE for `type` of the object: a standard key whose
 * CKA_SENSITIVE is true or whose CKA_EXTRACTABLE is false, and `type` one
 * of its key type's secret parts. */
bool attribute_hidden(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type) noexcept;

/* check_change: whether C_SetAttributeValue or C_CopyObject may apply the
 * template to a standard key: CKR_OK; CKR_ATTRIBUTE_READ_ONLY for
 * CKA_SENSITIVE from true to false, CKA_EXTRACTABLE from false to true,
 * and any change of CKA_CLASS, CKA_KEY_TYPE, CKA_LOCAL,
 * CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE or CKA_NEVER_EXTRACTABLE;
 * CKR_ATTRIBUTE_VALUE_INVALID for a CKA_SENSITIVE or CKA_EXTRACTABLE that
 * is not a one-byte boolean. CKR_OK for any object that is no standard
 * key. */
CK_RV check_change(const CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *templ, CK_ULONG count) noexcept;

/* Origin: how a secret key came to be, for the attributes the token sets
 * itself. `local` and `mechanism`: generated by that mechanism
 * (CKA_LOCAL true, CKA_KEY_GEN_MECHANISM), or unwrapped or derived (false,
 * and CK_UNAVAILABLE_INFORMATION). CKA_ALWAYS_SENSITIVE is CKA_SENSITIVE
 * when `always_sensitive` allows it, CKA_NEVER_EXTRACTABLE the negation of
 * CKA_EXTRACTABLE when `never_extractable` does: both for a generated key,
 * neither for an unwrapped one, the base key's for a derived one. */
struct Origin {
    bool local;
    CK_MECHANISM_TYPE mechanism;
    bool always_sensitive;
    bool never_extractable;
};

/* value_length: the CKA_VALUE_LEN of a key template. CKR_OK and *len set;
 * CKR_TEMPLATE_INCOMPLETE without one; CKR_ATTRIBUTE_VALUE_INVALID for one
 * that is not a CK_ULONG. */
CK_RV value_length(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_ULONG *len) noexcept;

/* secret_length_fits: whether a secret key of `key_type` can have a value
 * of `len` bytes: 16, 24 or 32 for AES, 1 to 4096 for a generic secret,
 * any non-zero length for the other types. */
bool secret_length_fits(CK_KEY_TYPE key_type, CK_ULONG len) noexcept;

/* in_template: the template has a record of `type` (usable or not).
 * template_flag: the template's CK_BBOOL `type`, `absent` without one.
 * key_flag: the same of a key's attributes (an array up to its
 * terminator). */
bool in_template(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type) noexcept;
bool template_flag(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                   bool absent) noexcept;
bool key_flag(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, bool absent) noexcept;

/* The two halves of the checks of a template of a key the token makes (a
 * secret key, either half of a pair), between which each maker checks its
 * own attributes.
 * check_template_kind: CKR_TEMPLATE_INCONSISTENT for a CKA_CLASS other
 * than `object_class` or a CKA_KEY_TYPE other than `key_type`.
 * check_template_rules: CKR_ATTRIBUTE_READ_ONLY for an attribute the token
 * sets on a key it makes (CKA_LOCAL, CKA_KEY_GEN_MECHANISM,
 * CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE); CKR_ATTRIBUTE_VALUE_INVALID
 * for a CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE or CKA_EXTRACTABLE that is no
 * CK_BBOOL; CKR_USER_NOT_LOGGED_IN for a private key (CKA_PRIVATE, or
 * `private_by_default` without it) while no user is logged in, as
 * C_CreateObject refuses a private object. CKR_OK otherwise. */
CK_RV check_template_kind(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_CLASS object_class,
                          CK_KEY_TYPE key_type) noexcept;
CK_RV check_template_rules(const CK_ATTRIBUTE *templ, CK_ULONG count,
                           bool private_by_default) noexcept;

/* check_secret_template: the template checks of make_secret_key, for a
 * value of `value_len` bytes, made before anything is generated, so that
 * a refused template draws no random bytes. */
CK_RV check_secret_template(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_KEY_TYPE key_type,
                            CK_ULONG value_len) noexcept;

/* make_secret_key: makes and stores a secret key of `key_type` with
 * `value` from the caller's template, the attributes of its origin, and
 * for what the template leaves out the standard's defaults
 * (mock_secret_key_attributes: private, sensitive, unextractable, ...).
 * Checks the template first (check_secret_template): CKR_TEMPLATE_INCONSISTENT
 * for a CKA_CLASS other than CKO_SECRET_KEY, a CKA_KEY_TYPE other than
 * `key_type`, a CKA_VALUE, or a CKA_VALUE_LEN other than the value's
 * length; CKR_ATTRIBUTE_READ_ONLY for CKA_LOCAL, CKA_KEY_GEN_MECHANISM,
 * CKA_ALWAYS_SENSITIVE or CKA_NEVER_EXTRACTABLE; CKR_ATTRIBUTE_VALUE_INVALID
 * for a CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE or CKA_EXTRACTABLE that is no
 * one-byte boolean; CKR_USER_NOT_LOGGED_IN for a private key (the default)
 * while no user is logged in. Results otherwise as store_new_object; on
 * failure nothing is stored and no handle used up. */
CK_RV make_secret_key(Session *sess, const CK_ATTRIBUTE *templ, CK_ULONG count,
                      CK_KEY_TYPE key_type, const SecretBytes &value, const Origin &origin,
                      CK_OBJECT_HANDLE *handle) noexcept;

/* complete_new_key: what C_CreateObject adds under the profile to a key
 * object with a standard key type, as the objects file completes its keys:
 * an AES or generic secret key gets mock_secret_key_attributes, an RSA or
 * EC key what mock_pkey_attributes derives from its parts; what the
 * template wrote wins. A key that cannot be completed (an AES value of 15
 * bytes, an EC private key without its point) stays as written. CKR_OK, or
 * CKR_HOST_MEMORY with *attrs as it was. */
CK_RV complete_new_key(tessik::AttrsPtr *attrs) noexcept;

/* find_in_other_sessions: the session object `handle` of a session other
 * than `sess`, and its store in *store; null when none holds it. Under the
 * profile a session object is found by every session, as PKCS #11 has it
 * (a consumer such as Java makes a key in one session of its pool and uses
 * it in another). */
CK_ATTRIBUTE *find_in_other_sessions(Session *sess, CK_OBJECT_HANDLE handle,
                                     ObjectStore **store) noexcept;

/* template_key_type: the CKA_KEY_TYPE of an unwrapping or deriving
 * template, which must name a secret key: CKR_OK and *key_type;
 * CKR_TEMPLATE_INCOMPLETE without one; CKR_TEMPLATE_INCONSISTENT for a
 * CKA_CLASS other than CKO_SECRET_KEY or a key type the token makes no
 * secret keys of (AES and generic secret). */
CK_RV template_key_type(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_KEY_TYPE *key_type) noexcept;

/* ---- The dispatch (mock-std.cpp), for the entry points ------------------
 *
 * standard_row: the row of `mechanism` while the profile is on; null when
 * the profile is off or the table has no such row (a vendor mechanism, an
 * unknown one). An entry point that gets a row hands the call to the
 * functions below; one that gets null goes on as the vendor token. */
const Row *standard_row(CK_MECHANISM_TYPE mechanism) noexcept;

/* std_running: the session of `handle` when it runs a standard operation
 * of the group `verb` belongs to (the cipher group for CKA_ENCRYPT and
 * CKA_DECRYPT, the other for the rest); null otherwise, and always while
 * the profile is off. */
Session *std_running(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_TYPE verb) noexcept;

/* std_init: C_*Init with a standard row, the session found and (for the
 * cipher group) its search ended: the row's flag for the verb
 * (CKR_MECHANISM_INVALID without), the key through find_key (none for a
 * digest), then the row's start. On success the operation replaces the
 * group's (an object search ends, as the vendor signatures end it) and owes
 * a context-specific login when a signing or decrypting key has
 * CKA_ALWAYS_AUTHENTICATE true. A refused call leaves the group's
 * operation running. */
CK_RV std_init(Session *sess, const Row &row, CK_ATTRIBUTE_TYPE verb, const CK_MECHANISM *mechanism,
               CK_OBJECT_HANDLE key) noexcept;

/* The steps of a running standard operation, `sess` from std_running with
 * the same verb. Each answers CKR_OPERATION_NOT_INITIALIZED when the
 * group's operation does another thing, CKR_USER_NOT_LOGGED_IN while a
 * context-specific login is owed, CKR_ARGUMENTS_BAD for a missing pointer
 * the call needs; otherwise the operation's answer, ending it by the rule
 * of StdOperation. */
CK_RV std_update(Session *sess, CK_ATTRIBUTE_TYPE verb, const CK_BYTE *in, CK_ULONG in_len,
                 CK_BYTE *out, CK_ULONG *out_len) noexcept;
CK_RV std_final(Session *sess, CK_ATTRIBUTE_TYPE verb, CK_BYTE *out, CK_ULONG *out_len) noexcept;
CK_RV std_single(Session *sess, CK_ATTRIBUTE_TYPE verb, const CK_BYTE *in, CK_ULONG in_len,
                 CK_BYTE *out, CK_ULONG *out_len) noexcept;
CK_RV std_verify_final(Session *sess, const CK_BYTE *signature, CK_ULONG signature_len) noexcept;
CK_RV std_verify(Session *sess, const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                 CK_ULONG signature_len) noexcept;
CK_RV std_digest_key(Session *sess, CK_OBJECT_HANDLE key) noexcept;

/* The key-making calls with a standard row, the session found and the
 * entry point's own pointer checks made: CKR_MECHANISM_INVALID when the
 * row has no such use; the key look-ups (find_key, find_wrapped_key) with
 * the entry point's codes for absent handles; then the row. */
CK_RV std_generate_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                       const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key) noexcept;
CK_RV std_generate_key_pair(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                            const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                            const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                            CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key) noexcept;
CK_RV std_wrap_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                   CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE *out,
                   CK_ULONG *out_len) noexcept;
CK_RV std_unwrap_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                     CK_OBJECT_HANDLE unwrapping_key, const CK_BYTE *wrapped, CK_ULONG wrapped_len,
                     const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key) noexcept;
CK_RV std_derive_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                     CK_OBJECT_HANDLE base_key, const CK_ATTRIBUTE *templ, CK_ULONG count,
                     CK_OBJECT_HANDLE *key) noexcept;

/* std_settle_login: the context-specific C_Login on a session: settles the
 * login its standard operations owe. True when one was owed. */
bool std_settle_login(Session *sess) noexcept;

/* The mechanism list and information under the profile: how many standard
 * mechanisms follow the two vendor ones (0 while the profile is off), the
 * list of them in table order, and the record of one (CKR_OK, or
 * CKR_MECHANISM_INVALID when the profile is off or the table has no such
 * row). */
CK_ULONG std_mechanism_count(void) noexcept;
void std_mechanism_list(CK_MECHANISM_TYPE *list) noexcept;
CK_RV std_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info) noexcept;

} // namespace mock::standard

#endif /* TESSIK_MOCK_STD_HPP */
