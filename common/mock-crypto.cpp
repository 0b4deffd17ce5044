/* mock-crypto: the capitalize cipher, the count digest, the dual-function
 * updates and the saved operation state of the mock token.
 *
 * A session holds one cipher operation (crypto_*) and, independently, one
 * digest or signature operation (hash_*), which is what lets the
 * dual-function updates feed one part through two operations.
 *
 * Where a call only asks for the length of its output (null output buffer),
 * or is given too small a buffer, the operation stays active and unchanged,
 * as PKCS #11 2.40 asks of single-part and final calls, so that the caller
 * can repeat the call with a buffer. */
#include "mock-mechanisms.h"
#include "mock-private.h"
#include "mock-std.hpp"
#include "mock.h"

#include "compat.h"
#include "debug.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

using mock::standard::standard_row;
using mock::standard::std_running;

/* The saved operation state is the address of the session's record. */
constexpr CK_ULONG OPERATION_STATE_LEN = 8;
static_assert(sizeof(Session *) == OPERATION_STATE_LEN, "the saved state holds one record address");

/* The key handles C_SetOperationState insists on. */
constexpr CK_OBJECT_HANDLE STATE_ENCRYPTION_KEY = 355;
constexpr CK_OBJECT_HANDLE STATE_AUTHENTICATION_KEY = 455;

/* The two directions of the capitalize cipher, the only constants in which
 * encryption and decryption differ: the operation, the one key its
 * initialization accepts, and the first letter of the range whose case it
 * flips (a-z are capitalized, A-Z lower-cased). */
struct CipherDirection {
    CK_ATTRIBUTE_TYPE operation;
    CK_OBJECT_HANDLE key;
    CK_BYTE first;
};
constexpr CipherDirection ENCRYPTION = {CKA_ENCRYPT, MOCK_PUBLIC_KEY_CAPITALIZE, 'a'};
constexpr CipherDirection DECRYPTION = {CKA_DECRYPT, MOCK_PRIVATE_KEY_CAPITALIZE, 'A'};

/* cipher_init: the common body of C_EncryptInit and C_DecryptInit, which
 * report under `name`. An object search ends as soon as the session is
 * found, even when the mechanism or key is then refused; a refused call
 * keeps the cipher operation that was running. */
CK_RV cipher_init(const char *name, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                  CK_OBJECT_HANDLE key, const CipherDirection &direction) noexcept
{
    return_val_if_fail_as(name, mechanism != NULL, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    end_search(sess);
    if (const auto *row = standard_row(mechanism->mechanism))
        return mock::standard::std_init(sess, *row, direction.operation, mechanism, key);
    if (mechanism->mechanism != CKM_MOCK_CAPITALIZE) return CKR_MECHANISM_INVALID;
    if (key != direction.key) return CKR_KEY_HANDLE_INVALID;

    start_cipher(sess, direction.operation, mechanism->mechanism, key);
    return CKR_OK;
}

/* cipher_map: writes the case mapping of `in` to `out` (same length): the
 * ASCII letters from `first` to `first` + 25 (a-z to capitalize, A-Z to
 * lower-case) get their case bit flipped, every other byte is copied.
 *
 * Consumers push whole files through the cipher, so it maps sixteen bytes
 * at a time. That is only done where it gives what a byte-by-byte pass from
 * the front gives: when the input and output are the same buffer, or do not
 * overlap at all. Partly overlapping buffers go byte by byte. */
void cipher_map(const CK_BYTE *in, CK_ULONG len, CK_BYTE *out, CK_BYTE first) noexcept
{
    typedef CK_BYTE block __attribute__((vector_size(16)));
    constexpr CK_BYTE CASE_BIT = 0x20;
    const auto in_at = reinterpret_cast<uintptr_t>(in);
    const auto out_at = reinterpret_cast<uintptr_t>(out);
    const bool apart = in == out || in_at + len <= out_at || out_at + len <= in_at;

    CK_ULONG i = 0;
    if (apart) {
        for (; len - i >= sizeof(block); i += sizeof(block)) {
            block bytes;
            memcpy(&bytes, in + i, sizeof bytes);
            /* Bytes below `first` wrap around to large values. */
            const block letter = reinterpret_cast<block>((block)(bytes - first) < 26);
            bytes ^= letter & CASE_BIT;
            memcpy(out + i, &bytes, sizeof bytes);
        }
    }
    for (; i < len; i++) {
        const CK_BYTE byte = in[i];
        out[i] =
            static_cast<CK_BYTE>(byte - first) < 26 ? static_cast<CK_BYTE>(byte ^ CASE_BIT) : byte;
    }
}

/* cipher_final: the common body of C_EncryptFinal and C_DecryptFinal. The
 * cipher keeps no data back, so the last part is always empty. A length
 * query (null last-part buffer) leaves the operation running: the caller
 * is expected to come back with a buffer. */
CK_RV cipher_final(CK_SESSION_HANDLE session, CK_BYTE_PTR last_part, CK_ULONG_PTR last_part_len,
                   CK_ATTRIBUTE_TYPE operation) noexcept
{
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!cipher_running(sess, operation)) return CKR_OPERATION_NOT_INITIALIZED;

    *last_part_len = 0;
    if (last_part == nullptr) return CKR_OK;

    end_cipher(sess);
    return CKR_OK;
}

/* cipher_update: the common body of the two update steps, once each has
 * made its own pointer checks: maps one part of the running operation of
 * `direction` from `in` to `out`. The operation stays running in every
 * outcome. */
CK_RV cipher_update(CK_SESSION_HANDLE session, const CipherDirection &direction, const CK_BYTE *in,
                    CK_ULONG in_len, CK_BYTE_PTR out, CK_ULONG_PTR out_len) noexcept
{
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!cipher_running(sess, direction.operation)) return CKR_OPERATION_NOT_INITIALIZED;
    tessik_assert(sess->crypto_mechanism == CKM_MOCK_CAPITALIZE);
    tessik_assert(sess->crypto_key == direction.key);

    bool fill = false;
    rv = mech_output_room(out, out_len, in_len, &fill);
    if (rv != CKR_OK || !fill) return rv;
    cipher_map(in, in_len, out, direction.first);
    *out_len = in_len;
    return CKR_OK;
}

CK_RV encrypt_final(CK_SESSION_HANDLE session, CK_BYTE_PTR last_encrypted_part,
                    CK_ULONG_PTR last_encrypted_part_len) noexcept
{
    return_val_if_fail_as("mock_C_EncryptFinal", last_encrypted_part_len != NULL,
                          CKR_ARGUMENTS_BAD);
    return cipher_final(session, last_encrypted_part, last_encrypted_part_len,
                        ENCRYPTION.operation);
}

CK_RV decrypt_final(CK_SESSION_HANDLE session, CK_BYTE_PTR last_part,
                    CK_ULONG_PTR last_part_len) noexcept
{
    return_val_if_fail_as("mock_C_DecryptFinal", last_part_len != NULL, CKR_ARGUMENTS_BAD);
    return cipher_final(session, last_part, last_part_len, DECRYPTION.operation);
}

/* lookup_digest: the session, when a digest runs in it. */
CK_RV lookup_digest(CK_SESSION_HANDLE session, Session **out) noexcept
{
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!hash_running(sess, DIGEST_OPERATION)) return CKR_OPERATION_NOT_INITIALIZED;
    tessik_assert(sess->hash_mechanism == CKM_MOCK_COUNT);
    *out = sess;
    return CKR_OK;
}

CK_RV digest_final(CK_SESSION_HANDLE session, CK_BYTE_PTR digest, CK_ULONG_PTR digest_len) noexcept
{
    return_val_if_fail_as("mock_C_DigestFinal", digest_len != NULL, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_digest(session, &sess);
    if (rv != CKR_OK) return rv;

    char text[MECH_COUNT_TEXT_SIZE];
    const CK_ULONG needed = mech_count_text(sess->hash_total, text);

    bool fill = false;
    rv = mech_output_room(digest, digest_len, needed, &fill);
    if (rv != CKR_OK || !fill) return rv;

    memcpy(digest, text, needed);
    *digest_len = needed;
    end_hash(sess);
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV mech_output_room(CK_BYTE_PTR out, CK_ULONG_PTR out_len, CK_ULONG needed, bool *fill) noexcept
{
    *fill = false;
    if (out == nullptr) {
        *out_len = needed;
        return CKR_OK;
    }
    if (*out_len < needed) {
        *out_len = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    *fill = true;
    return CKR_OK;
}

CK_ULONG mech_count_text(CK_ULONG count, char text[MECH_COUNT_TEXT_SIZE]) noexcept
{
    const int n = snprintf(text, MECH_COUNT_TEXT_SIZE, "%lu", count);
    tessik_assert(n > 0 && n < MECH_COUNT_TEXT_SIZE);
    return static_cast<CK_ULONG>(n);
}

/* The two update steps check their pointers in their own words, which are
 * part of their reports ("part != NULL" here, the bare "encrypted_part"
 * there), and then share one body. */
CK_RV mech_encrypt_update(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len,
                          CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len) noexcept
{
    if (Session *sess = std_running(session, CKA_ENCRYPT))
        return mock::standard::std_update(sess, CKA_ENCRYPT, part, part_len, encrypted_part,
                                          encrypted_part_len);
    return_val_if_fail_as("mock_C_EncryptUpdate", part != NULL, CKR_DATA_INVALID);
    return_val_if_fail_as("mock_C_EncryptUpdate", encrypted_part_len != NULL, CKR_ARGUMENTS_BAD);
    return cipher_update(session, ENCRYPTION, part, part_len, encrypted_part, encrypted_part_len);
}

CK_RV mech_decrypt_update(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted_part,
                          CK_ULONG encrypted_part_len, CK_BYTE_PTR part,
                          CK_ULONG_PTR part_len) noexcept
{
    if (Session *sess = std_running(session, CKA_DECRYPT))
        return mock::standard::std_update(sess, CKA_DECRYPT, encrypted_part, encrypted_part_len,
                                          part, part_len);
    return_val_if_fail_as("mock_C_DecryptUpdate", encrypted_part, CKR_ENCRYPTED_DATA_INVALID);
    return_val_if_fail_as("mock_C_DecryptUpdate", part_len, CKR_ARGUMENTS_BAD);
    return cipher_update(session, DECRYPTION, encrypted_part, encrypted_part_len, part, part_len);
}

CK_RV mech_digest_update(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) noexcept
{
    if (Session *sess = std_running(session, DIGEST_OPERATION))
        return mock::standard::std_update(sess, DIGEST_OPERATION, part, part_len, nullptr, nullptr);
    /* only the length counts */
    Session *sess = nullptr;
    CK_RV rv = lookup_digest(session, &sess);
    if (rv != CKR_OK) return rv;
    add_to_hash(sess, part_len);
    return CKR_OK;
}

CK_RV mock_C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    return cipher_init("mock_C_EncryptInit", session, mechanism, key, ENCRYPTION);
}

CK_RV mock_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    return cipher_init("mock_C_DecryptInit", session, mechanism, key, DECRYPTION);
}

CK_RV mock_C_EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len,
                           CK_BYTE_PTR encrypted_part, CK_ULONG_PTR encrypted_part_len) noexcept
{
    const mock::ModuleLock guard;
    return mech_encrypt_update(session, part, part_len, encrypted_part, encrypted_part_len);
}

CK_RV mock_C_DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted_part,
                           CK_ULONG encrypted_part_len, CK_BYTE_PTR part,
                           CK_ULONG_PTR part_len) noexcept
{
    const mock::ModuleLock guard;
    return mech_decrypt_update(session, encrypted_part, encrypted_part_len, part, part_len);
}

CK_RV mock_C_EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR last_part,
                          CK_ULONG_PTR last_part_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_ENCRYPT))
        return mock::standard::std_final(sess, CKA_ENCRYPT, last_part, last_part_len);
    return encrypt_final(session, last_part, last_part_len);
}

CK_RV mock_C_DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR last_part,
                          CK_ULONG_PTR last_part_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_DECRYPT))
        return mock::standard::std_final(sess, CKA_DECRYPT, last_part, last_part_len);
    return decrypt_final(session, last_part, last_part_len);
}

/* A single-part call is the update followed by the final step. With a null
 * output buffer the update reports the length and the final step, given the
 * same null buffer, leaves the operation running for the repeated call. */
CK_RV mock_C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                     CK_BYTE_PTR encrypted_data, CK_ULONG_PTR encrypted_data_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_ENCRYPT))
        return mock::standard::std_single(sess, CKA_ENCRYPT, data, data_len, encrypted_data,
                                          encrypted_data_len);
    CK_RV rv = mech_encrypt_update(session, data, data_len, encrypted_data, encrypted_data_len);
    if (rv != CKR_OK) return rv;
    CK_ULONG last_len = 0;
    return encrypt_final(session, encrypted_data, &last_len);
}

CK_RV mock_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted_data,
                     CK_ULONG encrypted_data_len, CK_BYTE_PTR data, CK_ULONG_PTR data_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, CKA_DECRYPT))
        return mock::standard::std_single(sess, CKA_DECRYPT, encrypted_data, encrypted_data_len,
                                          data, data_len);
    CK_RV rv = mech_decrypt_update(session, encrypted_data, encrypted_data_len, data, data_len);
    if (rv != CKR_OK) return rv;
    CK_ULONG last_len = 0;
    return decrypt_final(session, data, &last_len);
}

CK_RV mock_C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism != NULL, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    end_search(sess);
    if (const auto *row = standard_row(mechanism->mechanism))
        return mock::standard::std_init(sess, *row, DIGEST_OPERATION, mechanism, 0);
    if (mechanism->mechanism != CKM_MOCK_COUNT) return CKR_MECHANISM_INVALID;

    start_hash(sess, DIGEST_OPERATION, CKM_MOCK_COUNT, 0);
    return CKR_OK;
}

CK_RV mock_C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len) noexcept
{
    const mock::ModuleLock guard;
    return mech_digest_update(session, part, part_len);
}

/* The handle number itself is counted; the key is not looked up. */
CK_RV mock_C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, DIGEST_OPERATION))
        return mock::standard::std_digest_key(sess, key);
    Session *sess = nullptr;
    CK_RV rv = lookup_digest(session, &sess);
    if (rv != CKR_OK) return rv;
    add_to_hash(sess, key);
    return CKR_OK;
}

CK_RV mock_C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR digest,
                         CK_ULONG_PTR digest_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, DIGEST_OPERATION))
        return mock::standard::std_final(sess, DIGEST_OPERATION, digest, digest_len);
    return digest_final(session, digest, digest_len);
}

/* A call that does not deliver the digest (a length query or too small a
 * buffer) takes its data back out of the count, so that the repeated call
 * digests the data once. */
CK_RV mock_C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                    CK_BYTE_PTR digest, CK_ULONG_PTR digest_len) noexcept
{
    const mock::ModuleLock guard;
    if (Session *sess = std_running(session, DIGEST_OPERATION))
        return mock::standard::std_single(sess, DIGEST_OPERATION, data, data_len, digest,
                                          digest_len);
    return_val_if_fail(digest_len, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    rv = mech_digest_update(session, data, data_len);
    if (rv != CKR_OK) return rv;
    rv = digest_final(session, digest, digest_len);
    if (hash_running(sess, DIGEST_OPERATION)) take_back_from_hash(sess, data_len);
    return rv;
}

/* The dual-function updates: the cipher step first, with all five
 * arguments; then, unless it failed or only reported the output length,
 * the count of the digest, signature or verification. The decrypting ones
 * count the plaintext that came out. */
CK_RV mock_C_DigestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len,
                                 CK_BYTE_PTR enc_part, CK_ULONG_PTR enc_part_len) noexcept
{
    const mock::ModuleLock guard;
    CK_RV rv = mech_encrypt_update(session, part, part_len, enc_part, enc_part_len);
    if (rv != CKR_OK || enc_part == nullptr) return rv;
    return mech_digest_update(session, part, part_len);
}

CK_RV mock_C_SignEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len,
                               CK_BYTE_PTR enc_part, CK_ULONG_PTR enc_part_len) noexcept
{
    const mock::ModuleLock guard;
    CK_RV rv = mech_encrypt_update(session, part, part_len, enc_part, enc_part_len);
    if (rv != CKR_OK || enc_part == nullptr) return rv;
    return mech_prefix_update(session, CKA_SIGN, part, part_len);
}

CK_RV mock_C_DecryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR enc_part,
                                 CK_ULONG enc_part_len, CK_BYTE_PTR part,
                                 CK_ULONG_PTR part_len) noexcept
{
    const mock::ModuleLock guard;
    CK_RV rv = mech_decrypt_update(session, enc_part, enc_part_len, part, part_len);
    if (rv != CKR_OK || part == nullptr) return rv;
    return mech_digest_update(session, part, *part_len);
}

CK_RV mock_C_DecryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR enc_part,
                                 CK_ULONG enc_part_len, CK_BYTE_PTR part,
                                 CK_ULONG_PTR part_len) noexcept
{
    const mock::ModuleLock guard;
    CK_RV rv = mech_decrypt_update(session, enc_part, enc_part_len, part, part_len);
    if (rv != CKR_OK || part == nullptr) return rv;
    return mech_prefix_update(session, CKA_VERIFY, part, *part_len);
}

/* The saved state names the session's record and nothing else: it is
 * accepted again only by the same session while it lives, and restoring it
 * changes nothing. */
CK_RV mock_C_GetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR operation_state,
                               CK_ULONG_PTR operation_state_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(operation_state_len, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    if (operation_state == nullptr) {
        *operation_state_len = OPERATION_STATE_LEN;
        return CKR_OK;
    }
    /* The offered length is left as the caller set it. */
    if (*operation_state_len < OPERATION_STATE_LEN) return CKR_BUFFER_TOO_SMALL;
    memcpy(operation_state, &sess, OPERATION_STATE_LEN);
    *operation_state_len = OPERATION_STATE_LEN;
    return CKR_OK;
}

CK_RV mock_C_SetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR operation_state,
                               CK_ULONG operation_state_len, CK_OBJECT_HANDLE encryption_key,
                               CK_OBJECT_HANDLE authentication_key) noexcept
{
    const mock::ModuleLock guard;
    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    if (operation_state == nullptr || operation_state_len != OPERATION_STATE_LEN)
        return CKR_ARGUMENTS_BAD;
    if (encryption_key != STATE_ENCRYPTION_KEY || authentication_key != STATE_AUTHENTICATION_KEY)
        return CKR_KEY_HANDLE_INVALID;
    if (memcmp(operation_state, &sess, OPERATION_STATE_LEN) != 0) return CKR_SAVED_STATE_INVALID;
    return CKR_OK;
}

} // extern "C"
