/* mock-std: the "standard" mechanism profile, the table of the standard
 * mechanisms, and the dispatch from the token's entry points to a row.
 *
 * The profile is chosen at every C_Initialize (TESSIK_MECHANISMS, or the
 * program's mock_module_set_mechanisms) and holds until the C_Finalize.
 * While it is off, standard_row and std_running answer null and the entry
 * points are exactly the vendor token's. */
#include "mock-std.hpp"

#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "attrs.h"
#include "compat.h"
#include "debug.h"
#include "mock-mechanisms.h"
#include "mock-private.h"
#include "mock.h"

namespace mock::standard
{
namespace
{

/* ---- The table -----------------------------------------------------------
 * One row per mechanism, in the order C_GetMechanismList lists them after
 * the two vendor mechanisms. Key sizes are bytes for AES keys and bits for
 * every other key type, as C_GetMechanismInfo reports them. */

constexpr CK_FLAGS CIPHER = CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS WRAPPING = CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS SIGNING = CKF_SIGN | CKF_VERIFY;

/* The longest generic secret the token makes or takes: 4096 bytes. */
constexpr CK_ULONG GENERIC_MAX_BITS = 4096 * 8;

constexpr Row digest_row(CK_MECHANISM_TYPE mechanism, const char *digest)
{
    return {mechanism, {0, 0, CKF_DIGEST}, NO_KEY, digest, digest_start, nullptr, nullptr, nullptr};
}

constexpr Row hmac_row(CK_MECHANISM_TYPE mechanism, const char *digest)
{
    return {mechanism,
            {8, GENERIC_MAX_BITS, SIGNING},
            CKK_GENERIC_SECRET,
            digest,
            hmac_start,
            nullptr,
            nullptr,
            nullptr};
}

/* RSA: the operations take moduli of 512 to 16384 bits, the most
 * libcrypto works with; generation makes 1024 to 4096 bits. */
constexpr CK_FLAGS RECOVERING = CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;

constexpr Row rsa_row(CK_MECHANISM_TYPE mechanism, CK_FLAGS flags, const char *digest)
{
    return {mechanism, {512, 16384, flags}, CKK_RSA, digest, rsa_start, nullptr, nullptr, nullptr};
}

/* EC: the three curves P-256, P-384 and P-521, named by their identifier,
 * points uncompressed. */
constexpr CK_FLAGS EC_CURVES = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;

constexpr Row ecdsa_row(CK_MECHANISM_TYPE mechanism, const char *digest)
{
    return {
        mechanism, {256, 521, SIGNING | EC_CURVES}, CKK_EC, digest, ecdsa_start, nullptr, nullptr,
        nullptr};
}

constexpr Row aes_row(CK_MECHANISM_TYPE mechanism, CK_FLAGS flags, StartFn start)
{
    return {mechanism, {16, 32, flags}, CKK_AES, nullptr, start, nullptr, nullptr, nullptr};
}

constexpr Row ROWS[] = {
    digest_row(CKM_SHA_1, "SHA1"),
    digest_row(CKM_SHA224, "SHA224"),
    digest_row(CKM_SHA256, "SHA256"),
    digest_row(CKM_SHA384, "SHA384"),
    digest_row(CKM_SHA512, "SHA512"),
    hmac_row(CKM_SHA_1_HMAC, "SHA1"),
    hmac_row(CKM_SHA256_HMAC, "SHA256"),
    hmac_row(CKM_SHA384_HMAC, "SHA384"),
    hmac_row(CKM_SHA512_HMAC, "SHA512"),
    {CKM_GENERIC_SECRET_KEY_GEN,
     {8, GENERIC_MAX_BITS, CKF_GENERATE},
     NO_KEY,
     nullptr,
     nullptr,
     generic_secret_generate,
     nullptr,
     nullptr},
    {CKM_RSA_PKCS_KEY_PAIR_GEN,
     {1024, 4096, CKF_GENERATE_KEY_PAIR},
     NO_KEY,
     nullptr,
     nullptr,
     nullptr,
     rsa_generate_pair,
     nullptr},
    rsa_row(CKM_RSA_PKCS, CIPHER | SIGNING | RECOVERING | WRAPPING, nullptr),
    rsa_row(CKM_RSA_X_509, CIPHER | SIGNING | RECOVERING, nullptr),
    rsa_row(CKM_RSA_PKCS_OAEP, CIPHER | WRAPPING, nullptr),
    rsa_row(CKM_RSA_PKCS_PSS, SIGNING, nullptr),
    rsa_row(CKM_SHA1_RSA_PKCS, SIGNING, "SHA1"),
    rsa_row(CKM_SHA224_RSA_PKCS, SIGNING, "SHA224"),
    rsa_row(CKM_SHA256_RSA_PKCS, SIGNING, "SHA256"),
    rsa_row(CKM_SHA384_RSA_PKCS, SIGNING, "SHA384"),
    rsa_row(CKM_SHA512_RSA_PKCS, SIGNING, "SHA512"),
    rsa_row(CKM_SHA1_RSA_PKCS_PSS, SIGNING, "SHA1"),
    rsa_row(CKM_SHA224_RSA_PKCS_PSS, SIGNING, "SHA224"),
    rsa_row(CKM_SHA256_RSA_PKCS_PSS, SIGNING, "SHA256"),
    rsa_row(CKM_SHA384_RSA_PKCS_PSS, SIGNING, "SHA384"),
    rsa_row(CKM_SHA512_RSA_PKCS_PSS, SIGNING, "SHA512"),
    {CKM_EC_KEY_PAIR_GEN,
     {256, 521, CKF_GENERATE_KEY_PAIR | EC_CURVES},
     NO_KEY,
     nullptr,
     nullptr,
     nullptr,
     ec_generate_pair,
     nullptr},
    ecdsa_row(CKM_ECDSA, nullptr),
    ecdsa_row(CKM_ECDSA_SHA1, "SHA1"),
    ecdsa_row(CKM_ECDSA_SHA224, "SHA224"),
    ecdsa_row(CKM_ECDSA_SHA256, "SHA256"),
    ecdsa_row(CKM_ECDSA_SHA384, "SHA384"),
    ecdsa_row(CKM_ECDSA_SHA512, "SHA512"),
    {CKM_ECDH1_DERIVE,
     {256, 521, CKF_DERIVE | EC_CURVES},
     CKK_EC,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     ecdh_derive},
    {CKM_AES_KEY_GEN,
     {16, 32, CKF_GENERATE},
     NO_KEY,
     nullptr,
     nullptr,
     aes_generate,
     nullptr,
     nullptr},
    aes_row(CKM_AES_ECB, CIPHER | WRAPPING, aes_block_start),
    aes_row(CKM_AES_CBC, CIPHER | WRAPPING, aes_block_start),
    aes_row(CKM_AES_CBC_PAD, CIPHER | WRAPPING, aes_block_start),
    aes_row(CKM_AES_CTR, CIPHER, aes_ctr_start),
    aes_row(CKM_AES_GCM, CIPHER, aes_gcm_start),
    aes_row(CKM_AES_CMAC, SIGNING, aes_cmac_start),
    aes_row(CKM_AES_KEY_WRAP, CIPHER | WRAPPING, aes_key_wrap_start),
    aes_row(CKM_AES_KEY_WRAP_PAD, CIPHER | WRAPPING, aes_key_wrap_start),
};

/* ---- The profile ---------------------------------------------------------
 * Written only here, under the module lock. `chosen` is the program's
 * choice (mock_module_set_mechanisms), which the environment does not
 * override; `pending` the profile the next initialization starts;
 * `in_force` the one of the running initialization. */
enum class Choice { environment, vendor, standard };
constinit Choice chosen = Choice::environment;
constinit bool pending = false;
constinit bool in_force = false;

constexpr char STANDARD_PROFILE[] = "standard";

/* refuse_profile: the one line of a refused profile text, under the name
 * of the variable or function that was given it. */
void refuse_profile(const char *subject, const char *text)
{
    char shown[SHOWN_ROOM(SHOWN_NAME)];
    show_bytes(shown, sizeof shown, text, strlen(text), SHOWN_NAME);
    config_error(subject,
                 "\"%s\": unknown profile; the accepted values are \"standard\" and the empty "
                 "text (the vendor mechanisms only)",
                 shown);
}

/* profile_of: the profile a text names: true for "standard", false for the
 * empty text; refused (false in *ok) otherwise. */
bool profile_of(const char *text, bool *ok)
{
    *ok = true;
    if (text[0] == '\0') return false;
    if (strcmp(text, STANDARD_PROFILE) == 0) return true;
    *ok = false;
    return false;
}

/* ---- The dispatch's helpers ------------------------------------------- */

bool in_cipher_group(CK_ATTRIBUTE_TYPE verb)
{
    return verb == CKA_ENCRYPT || verb == CKA_DECRYPT;
}

StdOperation *group_operation(Session *sess, CK_ATTRIBUTE_TYPE verb)
{
    return in_cipher_group(verb) ? sess->cipher_std : sess->hash_std;
}

void end_group(Session *sess, CK_ATTRIBUTE_TYPE verb)
{
    if (in_cipher_group(verb))
        end_cipher(sess);
    else
        end_hash(sess);
}

/* The CKF_ flag a row must have for a verb. */
CK_FLAGS flag_of(CK_ATTRIBUTE_TYPE verb)
{
    switch (verb) {
    case CKA_ENCRYPT:
        return CKF_ENCRYPT;
    case CKA_DECRYPT:
        return CKF_DECRYPT;
    case CKA_SIGN:
        return CKF_SIGN;
    case CKA_VERIFY:
        return CKF_VERIFY;
    case CKA_SIGN_RECOVER:
        return CKF_SIGN_RECOVER;
    case CKA_VERIFY_RECOVER:
        return CKF_VERIFY_RECOVER;
    case DIGEST_OPERATION:
        return CKF_DIGEST;
    default:
        return 0;
    }
}

/* The steps of an operation, for the names their reports carry. */
enum class Step { update, final, single };

/* step_name: the entry point a step of `verb` implements, the name under
 * which its refused arguments are reported. */
const char *step_name(CK_ATTRIBUTE_TYPE verb, Step step)
{
    switch (verb) {
    case CKA_ENCRYPT:
        return step == Step::update  ? "mock_C_EncryptUpdate"
               : step == Step::final ? "mock_C_EncryptFinal"
                                     : "mock_C_Encrypt";
    case CKA_DECRYPT:
        return step == Step::update  ? "mock_C_DecryptUpdate"
               : step == Step::final ? "mock_C_DecryptFinal"
                                     : "mock_C_Decrypt";
    case CKA_SIGN:
        return step == Step::update  ? "mock_C_SignUpdate"
               : step == Step::final ? "mock_C_SignFinal"
                                     : "mock_C_Sign";
    case CKA_VERIFY:
        return step == Step::update  ? "mock_C_VerifyUpdate"
               : step == Step::final ? "mock_C_VerifyFinal"
                                     : "mock_C_Verify";
    case CKA_SIGN_RECOVER:
        return "mock_C_SignRecover";
    case CKA_VERIFY_RECOVER:
        return "mock_C_VerifyRecover";
    default:
        return step == Step::update  ? "mock_C_DigestUpdate"
               : step == Step::final ? "mock_C_DigestFinal"
                                     : "mock_C_Digest";
    }
}

/* running: the group's operation when it does `verb`; null otherwise. */
StdOperation *running(Session *sess, CK_ATTRIBUTE_TYPE verb)
{
    StdOperation *op = group_operation(sess, verb);
    return op != nullptr && op->verb == verb ? op : nullptr;
}

/* refuse_argument: a missing pointer the call needs: reported under the
 * step's name; the standard ends the operation on it. */
CK_RV refuse_argument(Session *sess, CK_ATTRIBUTE_TYPE verb, Step step, const char *what)
{
    tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, what, step_name(verb, step));
    end_group(sess, verb);
    return CKR_ARGUMENTS_BAD;
}

/* ended_by: whether a step's answer ends the operation, by the standard's
 * rule: a final or single-part call that delivered, and every failure but
 * a too small buffer. (An owed login never gets this far.) */
bool ended_by(CK_RV rv, bool delivers, const CK_BYTE *out)
{
    if (rv == CKR_OK) return delivers && out != nullptr;
    return rv != CKR_BUFFER_TOO_SMALL;
}

/* wrapping_code: the code of the key look-up for the wrapping or unwrapping
 * key, where the standard has codes of its own. */
CK_RV wrapping_code(CK_RV rv, bool unwrapping)
{
    switch (rv) {
    case CKR_KEY_HANDLE_INVALID:
        return unwrapping ? CKR_UNWRAPPING_KEY_HANDLE_INVALID : CKR_WRAPPING_KEY_HANDLE_INVALID;
    case CKR_KEY_TYPE_INCONSISTENT:
        return unwrapping ? CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT
                          : CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
    case CKR_KEY_SIZE_RANGE:
        return unwrapping ? CKR_UNWRAPPING_KEY_SIZE_RANGE : CKR_WRAPPING_KEY_SIZE_RANGE;
    default:
        return rv;
    }
}

/* start_operation: the row's operation doing `verb` with `key` (null for
 * a digest), made by its start function; *op holds null or a spare that
 * function may take up again (see StartFn). */
CK_RV start_operation(const Row &row, CK_ATTRIBUTE_TYPE verb, const CK_MECHANISM *mechanism,
                      const Key *key, OperationPtr *op)
{
    const CK_RV rv = row.start(Start{&row, verb, mechanism, key}, op);
    if (rv != CKR_OK) return rv;
    if (!*op) return CKR_HOST_MEMORY;
    (*op)->verb = verb;
    (*op)->row = &row;
    return CKR_OK;
}

/* take_spare: the session's spare when the row's start function made it
 * for `verb`, for that function to take up again; null otherwise. The
 * spare leaves the session either way. */
OperationPtr take_spare(Session *sess, const Row &row, CK_ATTRIBUTE_TYPE verb)
{
    OperationPtr spare{std::exchange(sess->std_spare, nullptr)};
    if (spare && (spare->verb != verb || spare->row->start != row.start)) spare.reset();
    return spare;
}

/* cut_to_template: a made secret value cut to the template's CKA_VALUE_LEN
 * (*given then true) when that is shorter; CKR_TEMPLATE_INCONSISTENT when
 * it asks for more than there is. */
CK_RV cut_to_template(const CK_ATTRIBUTE *templ, CK_ULONG count, SecretBytes *value, bool *given)
{
    CK_ULONG len = 0;
    const CK_RV rv = value_length(templ, count, &len);
    if (rv == CKR_TEMPLATE_INCOMPLETE) return CKR_OK;
    if (rv != CKR_OK) return rv;
    if (len > value->size()) return CKR_TEMPLATE_INCONSISTENT;
    value->shrink(len);
    *given = true;
    return CKR_OK;
}

} // namespace

/* ---- Operations -------------------------------------------------------- */

} // namespace mock::standard

StdOperation::~StdOperation() = default;

CK_RV StdOperation::update(const CK_BYTE *, CK_ULONG, CK_BYTE *, CK_ULONG *) noexcept
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV StdOperation::finish(CK_BYTE *, CK_ULONG *) noexcept
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV StdOperation::single(const CK_BYTE *, CK_ULONG, CK_BYTE *, CK_ULONG *) noexcept
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV StdOperation::verify_final(const CK_BYTE *, CK_ULONG) noexcept
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV StdOperation::verify(const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                           CK_ULONG signature_len) noexcept
{
    const CK_RV rv = update(data, data_len, nullptr, nullptr);
    if (rv != CKR_OK) return rv;
    return verify_final(signature, signature_len);
}

CK_RV StdOperation::digest_key(const mock::standard::Key &) noexcept
{
    return CKR_KEY_INDIGESTIBLE;
}

CK_RV StdOperation::single_by_parts(CK_ULONG length, const CK_BYTE *in, CK_ULONG in_len,
                                    CK_BYTE *out, CK_ULONG *out_len) noexcept
{
    bool fill = false;
    CK_RV rv = mech_output_room(out, out_len, length, &fill);
    if (rv != CKR_OK || !fill) return rv;
    rv = update(in, in_len, nullptr, nullptr);
    return rv != CKR_OK ? rv : finish(out, out_len);
}

namespace mock::standard
{

bool SecretBytes::allocate(CK_ULONG len) noexcept
{
    reset();
    /* malloc(0) may answer null: an empty value still gets a block. */
    bytes_ = static_cast<CK_BYTE *>(tessik_malloc(len == 0 ? 1 : len));
    if (bytes_ == nullptr) return false;
    len_ = len;
    return true;
}

bool SecretBytes::grow(CK_ULONG len) noexcept
{
    if (len <= len_) return true;
    auto *bigger = static_cast<CK_BYTE *>(tessik_malloc(len));
    if (bigger == nullptr) return false;
    if (len_ != 0) memcpy(bigger, bytes_, len_);
    reset();
    bytes_ = bigger;
    len_ = len;
    return true;
}

void SecretBytes::shrink(CK_ULONG len) noexcept
{
    if (len >= len_) return;
    OPENSSL_cleanse(bytes_ + len, len_ - len);
    len_ = len;
}

void SecretBytes::reset() noexcept
{
    if (bytes_ != nullptr) OPENSSL_cleanse(bytes_, len_);
    free(bytes_);
    bytes_ = nullptr;
    len_ = 0;
}

const Row *standard_row(CK_MECHANISM_TYPE mechanism) noexcept
{
    if (!in_force) return nullptr;
    for (const Row &row : ROWS) {
        if (row.mechanism == mechanism) return &row;
    }
    return nullptr;
}

Session *std_running(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_TYPE verb) noexcept
{
    if (!in_force) return nullptr;
    Session *sess = nullptr;
    if (lookup_session(handle, &sess) != CKR_OK) return nullptr;
    return group_operation(sess, verb) != nullptr ? sess : nullptr;
}

CK_RV std_init(Session *sess, const Row &row, CK_ATTRIBUTE_TYPE verb, const CK_MECHANISM *mechanism,
               CK_OBJECT_HANDLE key) noexcept
{
    if ((row.info.flags & flag_of(verb)) == 0 || row.start == nullptr) return CKR_MECHANISM_INVALID;
    Key found{};
    const Key *with = nullptr;
    if (verb != DIGEST_OPERATION) {
        const CK_RV rv = find_key(sess, row, verb, key, CKR_KEY_HANDLE_INVALID, &found);
        if (rv != CKR_OK) return rv;
        with = &found;
    }
    OperationPtr op = take_spare(sess, row, verb);
    const CK_RV rv = start_operation(row, verb, mechanism, with, &op);
    if (rv != CKR_OK) return rv;
    op->owes_login = with != nullptr &&
                     (verb == CKA_SIGN || verb == CKA_SIGN_RECOVER || verb == CKA_DECRYPT) &&
                     key_flag(with->attrs, CKA_ALWAYS_AUTHENTICATE, false);
    end_search(sess);
    if (in_cipher_group(verb))
        start_std_cipher(sess, op.release());
    else
        start_std_hash(sess, op.release());
    return CKR_OK;
}

CK_RV std_update(Session *sess, CK_ATTRIBUTE_TYPE verb, const CK_BYTE *in, CK_ULONG in_len,
                 CK_BYTE *out, CK_ULONG *out_len) noexcept
{
    StdOperation *op = running(sess, verb);
    if (op == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    if (op->owes_login) return CKR_USER_NOT_LOGGED_IN;
    if (in == nullptr && in_len != 0)
        return refuse_argument(sess, verb, Step::update, "part != NULL || part_len == 0");
    const bool cipher = in_cipher_group(verb);
    if (cipher && out_len == nullptr)
        return refuse_argument(sess, verb, Step::update, "part_len != NULL");
    const CK_RV rv =
        cipher ? op->update(in, in_len, out, out_len) : op->update(in, in_len, nullptr, nullptr);
    if (ended_by(rv, false, out)) end_group(sess, verb);
    return rv;
}

CK_RV std_final(Session *sess, CK_ATTRIBUTE_TYPE verb, CK_BYTE *out, CK_ULONG *out_len) noexcept
{
    StdOperation *op = running(sess, verb);
    if (op == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    if (op->owes_login) return CKR_USER_NOT_LOGGED_IN;
    if (out_len == nullptr) return refuse_argument(sess, verb, Step::final, "out_len != NULL");
    const CK_RV rv = op->finish(out, out_len);
    if (ended_by(rv, true, out)) end_group(sess, verb);
    return rv;
}

CK_RV std_single(Session *sess, CK_ATTRIBUTE_TYPE verb, const CK_BYTE *in, CK_ULONG in_len,
                 CK_BYTE *out, CK_ULONG *out_len) noexcept
{
    StdOperation *op = running(sess, verb);
    if (op == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    if (op->owes_login) return CKR_USER_NOT_LOGGED_IN;
    if (in == nullptr && in_len != 0)
        return refuse_argument(sess, verb, Step::single, "data != NULL || data_len == 0");
    if (out_len == nullptr) return refuse_argument(sess, verb, Step::single, "out_len != NULL");
    const CK_RV rv = op->single(in, in_len, out, out_len);
    if (ended_by(rv, true, out)) end_group(sess, verb);
    return rv;
}

CK_RV std_verify_final(Session *sess, const CK_BYTE *signature, CK_ULONG signature_len) noexcept
{
    StdOperation *op = running(sess, CKA_VERIFY);
    if (op == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    if (signature == nullptr && signature_len != 0)
        return refuse_argument(sess, CKA_VERIFY, Step::final,
                               "signature != NULL || signature_len == 0");
    /* A verification ends with its answer, whatever it is. */
    const CK_RV rv = op->verify_final(signature, signature_len);
    end_hash(sess);
    return rv;
}

CK_RV std_verify(Session *sess, const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                 CK_ULONG signature_len) noexcept
{
    StdOperation *op = running(sess, CKA_VERIFY);
    if (op == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    if (data == nullptr && data_len != 0)
        return refuse_argument(sess, CKA_VERIFY, Step::single, "data != NULL || data_len == 0");
    if (signature == nullptr && signature_len != 0)
        return refuse_argument(sess, CKA_VERIFY, Step::single,
                               "signature != NULL || signature_len == 0");
    const CK_RV rv = op->verify(data, data_len, signature, signature_len);
    end_hash(sess);
    return rv;
}

CK_RV std_digest_key(Session *sess, CK_OBJECT_HANDLE key) noexcept
{
    StdOperation *op = running(sess, DIGEST_OPERATION);
    if (op == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ATTRIBUTE *attrs = nullptr;
    CK_RV rv = lookup_object(sess, key, &attrs, nullptr);
    if (rv == CKR_OBJECT_HANDLE_INVALID) rv = CKR_KEY_HANDLE_INVALID;
    if (rv == CKR_OK) {
        CK_OBJECT_CLASS object_class = 0;
        CK_KEY_TYPE key_type = 0;
        if (!tessik_attrs_find_ulong(attrs, CKA_CLASS, &object_class) ||
            object_class != CKO_SECRET_KEY ||
            !tessik_attrs_find_ulong(attrs, CKA_KEY_TYPE, &key_type))
            rv = CKR_KEY_INDIGESTIBLE;
        else
            rv = op->digest_key(Key{key, attrs, object_class, key_type, key_size(key_type, attrs)});
    }
    if (rv != CKR_OK) end_hash(sess);
    return rv;
}

CK_RV std_generate_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                       const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key) noexcept
{
    if (row.generate == nullptr) return CKR_MECHANISM_INVALID;
    return row.generate(sess, row, mechanism, templ, count, key);
}

CK_RV std_generate_key_pair(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                            const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                            const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                            CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key) noexcept
{
    if (row.generate_pair == nullptr) return CKR_MECHANISM_INVALID;
    return row.generate_pair(sess, row, mechanism, public_templ, public_count, private_templ,
                             private_count, public_key, private_key);
}

/* Wrapping is the row's encryption of the key's value, unwrapping its
 * decryption, each as one single-part operation of its own that no
 * session holds. */
CK_RV std_wrap_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                   CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE *out,
                   CK_ULONG *out_len) noexcept
{
    if ((row.info.flags & CKF_WRAP) == 0 || row.start == nullptr) return CKR_MECHANISM_INVALID;
    Key wrapping{};
    CK_RV rv =
        find_key(sess, row, CKA_WRAP, wrapping_key, CKR_WRAPPING_KEY_HANDLE_INVALID, &wrapping);
    if (rv != CKR_OK) return wrapping_code(rv, false);
    Key wrapped{};
    rv = find_wrapped_key(sess, key, &wrapped);
    if (rv != CKR_OK) return rv;
    CK_ATTRIBUTE *value = tessik_attrs_find_valid(wrapped.attrs, CKA_VALUE);
    if (wrapped.object_class != CKO_SECRET_KEY || value == nullptr) return CKR_KEY_NOT_WRAPPABLE;

    OperationPtr op;
    rv = start_operation(row, CKA_ENCRYPT, mechanism, &wrapping, &op);
    if (rv != CKR_OK) return rv;
    rv = op->single(static_cast<const CK_BYTE *>(value->pValue), value->ulValueLen, out, out_len);
    /* The encryption's refusals of the value's length are the key's. */
    if (rv == CKR_DATA_LEN_RANGE) rv = CKR_KEY_SIZE_RANGE;
    return rv;
}

CK_RV std_unwrap_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                     CK_OBJECT_HANDLE unwrapping_key, const CK_BYTE *wrapped, CK_ULONG wrapped_len,
                     const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key) noexcept
{
    if ((row.info.flags & CKF_UNWRAP) == 0 || row.start == nullptr) return CKR_MECHANISM_INVALID;
    Key unwrapping{};
    CK_RV rv = find_key(sess, row, CKA_UNWRAP, unwrapping_key, CKR_UNWRAPPING_KEY_HANDLE_INVALID,
                        &unwrapping);
    if (rv != CKR_OK) return wrapping_code(rv, true);
    CK_KEY_TYPE key_type = 0;
    rv = template_key_type(templ, count, &key_type);
    if (rv != CKR_OK) return rv;

    OperationPtr op;
    rv = start_operation(row, CKA_DECRYPT, mechanism, &unwrapping, &op);
    if (rv != CKR_OK) return rv;
    /* The length first, then the value: the operation answers the query
     * without changing. */
    CK_ULONG len = 0;
    rv = op->single(wrapped, wrapped_len, nullptr, &len);
    SecretBytes value;
    if (rv == CKR_OK && !value.allocate(len)) rv = CKR_HOST_MEMORY;
    if (rv == CKR_OK) rv = op->single(wrapped, wrapped_len, value.data(), &len);
    if (rv == CKR_ENCRYPTED_DATA_LEN_RANGE) return CKR_WRAPPED_KEY_LEN_RANGE;
    if (rv == CKR_ENCRYPTED_DATA_INVALID) return CKR_WRAPPED_KEY_INVALID;
    if (rv != CKR_OK) return rv;
    value.shrink(len);
    bool cut = false;
    rv = cut_to_template(templ, count, &value, &cut);
    if (rv != CKR_OK) return rv;
    /* A length the key type cannot take is the template's fault when the
     * template asked for it, the blob's otherwise. */
    if (!secret_length_fits(key_type, value.size()))
        return cut ? CKR_TEMPLATE_INCONSISTENT : CKR_WRAPPED_KEY_INVALID;
    return make_secret_key(sess, templ, count, key_type, value,
                           Origin{false, CK_UNAVAILABLE_INFORMATION, false, false}, key);
}

CK_RV std_derive_key(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                     CK_OBJECT_HANDLE base_key, const CK_ATTRIBUTE *templ, CK_ULONG count,
                     CK_OBJECT_HANDLE *key) noexcept
{
    if ((row.info.flags & CKF_DERIVE) == 0 || row.derive == nullptr) return CKR_MECHANISM_INVALID;
    Key base{};
    CK_RV rv = find_key(sess, row, CKA_DERIVE, base_key, CKR_KEY_HANDLE_INVALID, &base);
    if (rv != CKR_OK) return rv;
    CK_KEY_TYPE key_type = 0;
    rv = template_key_type(templ, count, &key_type);
    if (rv != CKR_OK) return rv;
    SecretBytes value;
    rv = row.derive(row, mechanism, base, templ, count, &value);
    if (rv != CKR_OK) return rv;
    bool cut = false;
    rv = cut_to_template(templ, count, &value, &cut);
    if (rv != CKR_OK) return rv;
    /* A value the key type cannot take needs the template's length. */
    if (!secret_length_fits(key_type, value.size()))
        return cut ? CKR_TEMPLATE_INCONSISTENT : CKR_TEMPLATE_INCOMPLETE;
    const Origin origin{false, CK_UNAVAILABLE_INFORMATION,
                        key_flag(base.attrs, CKA_ALWAYS_SENSITIVE, false),
                        key_flag(base.attrs, CKA_NEVER_EXTRACTABLE, false)};
    return make_secret_key(sess, templ, count, key_type, value, origin, key);
}

bool std_settle_login(Session *sess) noexcept
{
    bool owed = false;
    for (StdOperation *op : {sess->cipher_std, sess->hash_std}) {
        if (op != nullptr && op->owes_login) {
            op->owes_login = false;
            owed = true;
        }
    }
    return owed;
}

CK_ULONG std_mechanism_count(void) noexcept
{
    return in_force ? static_cast<CK_ULONG>(sizeof ROWS / sizeof ROWS[0]) : 0;
}

void std_mechanism_list(CK_MECHANISM_TYPE *list) noexcept
{
    if (!in_force) return;
    for (const Row &row : ROWS)
        *list++ = row.mechanism;
}

CK_RV std_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info) noexcept
{
    const Row *row = standard_row(type);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    *info = row->info;
    return CKR_OK;
}

} // namespace mock::standard

void std_operation_free(StdOperation *operation) noexcept
{
    delete operation;
}

void std_operation_end(StdOperation *operation, StdOperation **spare) noexcept
{
    if (!operation->restartable) {
        delete operation;
        return;
    }
    delete *spare;
    *spare = operation;
}

extern "C" {

bool mechanisms_configure(void)
{
    using namespace mock::standard;
    if (chosen != Choice::environment) {
        pending = chosen == Choice::standard;
        return true;
    }
    const char *text = secure_getenv("TESSIK_MECHANISMS");
    bool ok = true;
    pending = text != nullptr && profile_of(text, &ok);
    if (!ok) refuse_profile("TESSIK_MECHANISMS", text);
    return ok;
}

void mechanisms_start(void)
{
    mock::standard::in_force = mock::standard::pending;
}

void mechanisms_stop(void)
{
    mock::standard::in_force = false;
}

bool mechanisms_standard(void)
{
    return mock::standard::in_force;
}

CK_RV mock_module_set_mechanisms(const char *profile) noexcept
{
    using namespace mock::standard;
    const mock::ModuleLock guard;
    if (profile == nullptr) {
        chosen = Choice::environment;
        return CKR_OK;
    }
    bool ok = true;
    const bool standard = profile_of(profile, &ok);
    if (!ok) {
        refuse_profile("mock_module_set_mechanisms", profile);
        return CKR_ARGUMENTS_BAD;
    }
    chosen = standard ? Choice::standard : Choice::vendor;
    return CKR_OK;
}

} // extern "C"
