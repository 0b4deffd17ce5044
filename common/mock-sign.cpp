/* mock-sign: the prefix signatures of the mock token.
 *
 * A signature is the signing prefix (the mechanism parameter, or the
 * default prefix, followed by the key's CKA_VALUE) and then either the
 * decimal count of the bytes signed (sign, verify) or the data itself
 * (sign and verify with recovery). Signing owes a context-specific login:
 * every step after a signing initialization, verification included, is
 * refused until the session has made it. */
#include "mock-mechanisms.h"
#include "mock-private.h"
#include "mock-std.hpp"
#include "mock.h"

#include "attrs.h"
#include "debug.h"

#include <climits>
#include <cstring>

namespace
{

using mock::standard::std_running;

/* "fqxbfg-gvomwl:" and a zero byte. */
constexpr CK_BYTE DEFAULT_PREFIX[] = "fqxbfg-gvomwl:";
constexpr CK_ULONG DEFAULT_PREFIX_LEN = sizeof DEFAULT_PREFIX;
static_assert(DEFAULT_PREFIX_LEN == 15, "the default prefix carries its zero byte");

constexpr CK_ULONG PREFIX_CAPACITY = sizeof(Session::prefix);
static_assert(PREFIX_CAPACITY == 128, "the prefix is held inline in the session");

/* prefix_mechanism_init: the body of the four initializations. Every
 * refusal leaves the running digest, signature or verification as it was;
 * only success ends an object search. */
CK_RV prefix_mechanism_init(CK_SESSION_HANDLE session, CK_ATTRIBUTE_TYPE operation,
                            CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) noexcept
{
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    if (const auto *row = mock::standard::standard_row(mechanism->mechanism))
        return mock::standard::std_init(sess, *row, operation, mechanism, key);
    if (mechanism->mechanism != CKM_MOCK_PREFIX) return CKR_MECHANISM_INVALID;

    bool signing = operation == CKA_SIGN || operation == CKA_SIGN_RECOVER;
    if (key != (signing ? MOCK_PRIVATE_KEY_PREFIX : MOCK_PUBLIC_KEY_PREFIX))
        return CKR_KEY_HANDLE_INVALID;

    CK_ATTRIBUTE *attrs = nullptr;
    rv = lookup_object(sess, key, &attrs, nullptr);
    if (rv != CKR_OK) return rv;

    CK_ATTRIBUTE *value = tessik_attrs_find_valid(attrs, CKA_VALUE);
    if (value == nullptr) return CKR_KEY_TYPE_INCONSISTENT;

    const CK_BYTE *lead = DEFAULT_PREFIX;
    CK_ULONG n_lead = DEFAULT_PREFIX_LEN;
    if (mechanism->pParameter != nullptr) {
        lead = static_cast<const CK_BYTE *>(mechanism->pParameter);
        n_lead = mechanism->ulParameterLen;
    }
    /* Written so that no length, however large, wraps around. */
    if (n_lead > PREFIX_CAPACITY || value->ulValueLen > PREFIX_CAPACITY - n_lead)
        return CKR_KEY_SIZE_RANGE;

    end_search(sess);
    start_hash(sess, operation, CKM_MOCK_PREFIX, key);
    if (n_lead > 0) memcpy(sess->prefix, lead, n_lead);
    memcpy(sess->prefix + n_lead, value->pValue, value->ulValueLen);
    sess->n_prefix = n_lead + value->ulValueLen;

    if (signing) sess->want_context_login = true;
    return CKR_OK;
}

/* prefix_gate: the test every step after initialization begins with: the
 * session, then the operation it needs, then the owed context login. */
CK_RV prefix_gate(CK_SESSION_HANDLE session, CK_ATTRIBUTE_TYPE operation, Session **out) noexcept
{
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!hash_running(sess, operation)) return CKR_OPERATION_NOT_INITIALIZED;
    if (sess->want_context_login) return CKR_USER_NOT_LOGGED_IN;
    *out = sess;
    return CKR_OK;
}

CK_RV sign_final(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                 CK_ULONG_PTR signature_len) noexcept
{
    return_val_if_fail_as("mock_C_SignFinal", signature_len, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = prefix_gate(session, CKA_SIGN, &sess);
    if (rv != CKR_OK) return rv;

    char text[MECH_COUNT_TEXT_SIZE];
    const CK_ULONG n_text = mech_count_text(sess->hash_total, text);
    const CK_ULONG needed = sess->n_prefix + n_text;

    bool fill = false;
    rv = mech_output_room(signature, signature_len, needed, &fill);
    if (rv != CKR_OK || !fill) return rv;

    memcpy(signature, sess->prefix, sess->n_prefix);
    memcpy(signature + sess->n_prefix, text, n_text);
    *signature_len = needed;
    end_hash(sess);
    return CKR_OK;
}

CK_RV verify_final(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                   CK_ULONG signature_len) noexcept
{
    return_val_if_fail_as("mock_C_VerifyFinal", signature, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = prefix_gate(session, CKA_VERIFY, &sess);
    if (rv != CKR_OK) return rv;

    char text[MECH_COUNT_TEXT_SIZE];
    const CK_ULONG n_text = mech_count_text(sess->hash_total, text);
    if (signature_len != sess->n_prefix + n_text) return CKR_SIGNATURE_LEN_RANGE;
    if (memcmp(signature, sess->prefix, sess->n_prefix) != 0 ||
        memcmp(signature + sess->n_prefix, text, n_text) != 0)
        return CKR_SIGNATURE_INVALID;

    end_hash(sess);
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV mech_prefix_update(CK_SESSION_HANDLE session, CK_ATTRIBUTE_TYPE operation, CK_BYTE_PTR part,
                         CK_ULONG part_len) noexcept
{
    if (Session *sess = std_running(session, operation))
        return mock::standard::std_update(sess, operation, part, part_len, nullptr, nullptr);
    /* only the length counts */
    Session *sess = nullptr;
    CK_RV rv = prefix_gate(session, operation, &sess);
    if (rv != CKR_OK) return rv;
    add_to_hash(sess, part_len);
    return CKR_OK;
}

CK_RV mock_C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism != NULL, CKR_ARGUMENTS_BAD);
    return prefix_mechanism_init(session, CKA_SIGN, mechanism, key);
}

CK_RV mock_C_SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                             CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism != NULL, CKR_ARGUMENTS_BAD);
    return prefix_mechanism_init(session, CKA_SIGN_RECOVER, mechanism, key);
}

CK_RV mock_C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                        CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism != NULL, CKR_ARGUMENTS_BAD);
    return prefix_mechanism_init(session, CKA_VERIFY, mechanism, key);
}

CK_RV mock_C_VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                               CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism != NULL, CKR_ARGUMENTS_BAD);
    return prefix_mechanism_init(session, CKA_VERIFY_RECOVER, mechanism, key);
}

CK_RV mock_C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) noexcept
{
    const mock::ModuleLock guard;
    return mech_prefix_update(session, CKA_SIGN, part, part_len);
}

CK_RV mock_C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) noexcept
{
    const mock::ModuleLock guard;
    return mech_prefix_update(session, CKA_VERIFY, part, part_len);
}

CK_RV mock_C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                       CK_ULONG_PTR signature_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_SIGN))
        return mock::standard::std_final(sess, CKA_SIGN, signature, signature_len);
    return sign_final(session, signature, signature_len);
}

CK_RV mock_C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                         CK_ULONG signature_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_VERIFY))
        return mock::standard::std_verify_final(sess, signature, signature_len);
    return verify_final(session, signature, signature_len);
}

/* A call that does not deliver the signature (a length query, too small a
 * buffer, a refused final step) takes its data back out of the count, so
 * that the repeated call signs the data once. */
CK_RV mock_C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                  CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_SIGN))
        return mock::standard::std_single(sess, CKA_SIGN, data, data_len, signature, signature_len);
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    rv = mech_prefix_update(session, CKA_SIGN, data, data_len);
    if (rv != CKR_OK) return rv;
    rv = sign_final(session, signature, signature_len);
    if (hash_running(sess, CKA_SIGN)) take_back_from_hash(sess, data_len);
    return rv;
}

/* A failed comparison keeps the verification running with the data
 * counted, so the caller may offer another signature. */
CK_RV mock_C_Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                    CK_BYTE_PTR signature, CK_ULONG signature_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_VERIFY))
        return mock::standard::std_verify(sess, data, data_len, signature, signature_len);
    CK_RV rv = mech_prefix_update(session, CKA_VERIFY, data, data_len);
    if (rv != CKR_OK) return rv;
    return verify_final(session, signature, signature_len);
}

CK_RV mock_C_SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                         CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_SIGN_RECOVER))
        return mock::standard::std_single(sess, CKA_SIGN_RECOVER, data, data_len, signature,
                                          signature_len);
    return_val_if_fail(data, CKR_DATA_INVALID);
    return_val_if_fail(signature_len, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = prefix_gate(session, CKA_SIGN_RECOVER, &sess);
    if (rv != CKR_OK) return rv;

    /* A signature length that cannot be written down is refused rather
     * than wrapped around. */
    if (data_len > ULONG_MAX - sess->n_prefix) return CKR_DATA_LEN_RANGE;
    CK_ULONG needed = sess->n_prefix + data_len;

    bool fill = false;
    rv = mech_output_room(signature, signature_len, needed, &fill);
    if (rv != CKR_OK || !fill) return rv;

    /* The data may sit in the signature buffer itself: move it into place
     * before the prefix overwrites it. */
    memmove(signature + sess->n_prefix, data, data_len);
    memcpy(signature, sess->prefix, sess->n_prefix);
    *signature_len = needed;
    end_hash(sess);
    return CKR_OK;
}

/* Verification with recovery never ends: the caller may recover from
 * further signatures until another initialization replaces it. */
CK_RV mock_C_VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signature_len,
                           CK_BYTE_PTR data, CK_ULONG_PTR data_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_VERIFY_RECOVER))
        return mock::standard::std_single(sess, CKA_VERIFY_RECOVER, signature, signature_len, data,
                                          data_len);
    return_val_if_fail(signature, CKR_ARGUMENTS_BAD);
    return_val_if_fail(data_len, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = prefix_gate(session, CKA_VERIFY_RECOVER, &sess);
    if (rv != CKR_OK) return rv;

    if (signature_len < sess->n_prefix) return CKR_SIGNATURE_LEN_RANGE;
    if (memcmp(signature, sess->prefix, sess->n_prefix) != 0) return CKR_SIGNATURE_INVALID;
    CK_ULONG recovered = signature_len - sess->n_prefix;

    bool fill = false;
    rv = mech_output_room(data, data_len, recovered, &fill);
    if (rv != CKR_OK || !fill) return rv;
    /* The data buffer may be the signature buffer itself. */
    memmove(data, signature + sess->n_prefix, recovered);
    *data_len = recovered;
    return CKR_OK;
}

} // extern "C"
