/* mock-mechanisms: the steps that the token's cryptographic entry points
 * share across their units (mock-crypto.cpp, mock-sign.cpp, mock-keys.cpp).
 *
 * Only the token's own units include this header. The single-part calls and
 * the dual-function updates are built from these steps rather than from the
 * entry points of the list, so that no entry point calls another one. Each
 * step makes its own precondition reports under the name of the entry point
 * it implements ("mock_C_EncryptUpdate" for mech_encrypt_update, and so on),
 * which is the name a consumer sees for the single-part call too. */
#ifndef TESSIK_MOCK_MECHANISMS_H
#define TESSIK_MOCK_MECHANISMS_H

#include <stdbool.h>

#include "mock-private.h"
#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mech_output_room: the PKCS #11 length convention for an output of
 * `needed` bytes, written once for every mechanism. With `out` null (a
 * length query) writes `needed` behind `out_len` and returns CKR_OK with
 * *fill false; with `*out_len` smaller than `needed` writes `needed` there
 * and returns CKR_BUFFER_TOO_SMALL; otherwise returns CKR_OK with *fill
 * true, and the caller writes the output and then `needed` behind
 * `out_len`. `out_len` must not be null. */
CK_RV mech_output_room(CK_BYTE_PTR out, CK_ULONG_PTR out_len, CK_ULONG needed,
                       bool *fill) MOCK_NOEXCEPT;

/* mech_encrypt_update: one part of the running encryption (upper-case
 * mapping); the step behind C_EncryptUpdate, C_Encrypt and the encrypting
 * dual-function updates. Results as mock_C_EncryptUpdate; the encryption
 * stays active in every outcome. */
CK_RV mech_encrypt_update(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG part_len,
                          CK_BYTE_PTR encrypted_part,
                          CK_ULONG_PTR encrypted_part_len) MOCK_NOEXCEPT;

/* mech_decrypt_update: one part of the running decryption (lower-case
 * mapping); the mirror image of mech_encrypt_update. */
CK_RV mech_decrypt_update(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted_part,
                          CK_ULONG encrypted_part_len, CK_BYTE_PTR part,
                          CK_ULONG_PTR part_len) MOCK_NOEXCEPT;

/* mech_digest_update: adds `part_len` to the running digest's count (the
 * part is never read). CKR_OK, CKR_SESSION_HANDLE_INVALID,
 * CKR_CRYPTOKI_NOT_INITIALIZED or CKR_OPERATION_NOT_INITIALIZED. */
CK_RV mech_digest_update(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                         CK_ULONG part_len) MOCK_NOEXCEPT;

/* mech_prefix_update: adds `part_len` to the count of the running
 * signature (`operation` CKA_SIGN) or verification (CKA_VERIFY); the part
 * is never read. The step behind C_SignUpdate, C_VerifyUpdate, C_Sign,
 * C_Verify and the dual-function updates. CKR_OK, the session lookup
 * codes, CKR_OPERATION_NOT_INITIALIZED, or CKR_USER_NOT_LOGGED_IN while a
 * context-specific login is owed. Makes no report. */
CK_RV mech_prefix_update(CK_SESSION_HANDLE session, CK_ATTRIBUTE_TYPE operation, CK_BYTE_PTR part,
                         CK_ULONG part_len) MOCK_NOEXCEPT;

/* MECH_COUNT_TEXT_SIZE: room for the decimal text of any CK_ULONG (at most
 * 20 digits for a 64-bit count) and its NUL. */
#define MECH_COUNT_TEXT_SIZE 32

/* mech_count_text: writes the decimal text of `count`, NUL-terminated, into
 * `text` and returns the number of digits: the whole output of the count
 * digest, and the end of a plain prefix signature. Cannot fail. */
CK_ULONG mech_count_text(CK_ULONG count, char text[MECH_COUNT_TEXT_SIZE]) MOCK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MOCK_MECHANISMS_H */
