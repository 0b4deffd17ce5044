/* mock-variants: function lists and entry points that fail in fixed ways,
 * for test programs that link the mock token (tessik-mock) directly and
 * want the code under test to meet a token without slots, invalid slot ids
 * and session handles, or one failing call among working ones.
 *
 * None of this is reachable through the module's exported
 * C_GetFunctionList.
 *
 * Two ready-made lists:
 *  - mock_module_no_slots, a CK_FUNCTION_LIST: no slots, every slot id and
 *    every session handle invalid;
 *  - mock_x_module_no_slots, the same behaviour as a self-passing list.
 * Only C_Initialize, C_Finalize and C_GetInfo work in them (they are the
 * working entry points of mock.h, on the one module-wide state that
 * mock_module uses too), so that a consumer can still load, initialize and
 * finalize through them. Their C_Initialize does not look at pReserved.
 *
 * Standalone failing entry points (mock_C_Initialize__fails to
 * mock_C_FindObjects__fails, at the end) sit in no list: a test copies a
 * list and puts one of them into the slot its name gives.
 *
 * How an entry of the lists answers: an entry without an argument check
 * returns its fixed result whatever its arguments. An entry with one
 * (named below) checks that one argument first: a null pointer (for the
 * C_SignUpdate entries, a part length of 0) is reported on standard error as
 * "tessik: '<argument>' not true at <entry's own name>\n" and answered
 * CKR_ARGUMENTS_BAD; otherwise the fixed result. They look at no other
 * argument, read no state and write nothing (except the __no_tokens pair,
 * which stores 0 through the count pointer).
 *
 * WARNING: in strict mode (TESSIK_STRICT) the reports named here abort the
 * process, as every precondition report does.
 *
 * WARNING: both lists are writable globals shared by every caller, like
 * mock_module. A test that wants to change an entry copies the list first.
 *
 * The self-passing entry points (mock_X_) ignore the list they are given;
 * their reports name themselves, except where a mock_X_ entry forwards to
 * its mock_C_ twin (said below).
 *
 * Every entry here is made from the table below, one row for each slot of
 * the function list (mock-functions.h), which also gives its parameters.
 *
 * Nothing here allocates, and nothing handed out is to be freed. */
#ifndef TESSIK_MOCK_VARIANTS_H
#define TESSIK_MOCK_VARIANTS_H

#include "mock-functions.h"
#include "mock.h"
#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mock_module_no_slots: version 2.40; for each slot the entry of its
 * LISTS, C_LIST, OWN or OWN_C row below, in the standard order: the
 * working mock_C_Initialize, mock_C_Finalize, mock_C_GetInfo and
 * mock_C_GetFunctionList_not_supported (mock.h) in the first four slots.
 * Not to be freed. */
extern CK_FUNCTION_LIST mock_module_no_slots;

/* mock_x_module_no_slots: version 2.40; the mock_X_ twins of the LISTS
 * and OWN rows, in the same order, without C_GetFunctionList,
 * C_GetFunctionStatus and C_CancelFunction (65 entries). Not to be
 * freed. */
extern CK_X_FUNCTION_LIST mock_x_module_no_slots;

/* The entry points of this header, by the slot they stand in for: for
 * each row of mock-functions.h, MOCK_VARIANTS_<name>(V, ...) calls
 *
 *   V(..., where, form, failure, result, checked, shown)
 *
 * once for each entry point made for the slot C_<name>:
 *   where  LISTS: mock_C_<name>__<failure> in mock_module_no_slots, and its
 *            twin mock_X_<name>__<failure> in mock_x_module_no_slots;
 *          C_LIST: the same for a slot that the self-passing list lacks,
 *            without a twin;
 *          ALONE: mock_C_<name>__<failure>, in no list: a test copies a
 *            list and puts it into the slot its name gives;
 *          ALONE_TWINS: the same, with its twin mock_X_<name>__<failure>;
 *          OWN: both lists hold the token's own entry point (mock.h), the
 *            self-passing one through the twin mock_X_<name>, which passes
 *            the call on (its results and reports are the token's);
 *          OWN_C: the same, for a slot the self-passing list lacks.
 *   form   PLAIN: returns `result` whatever the arguments;
 *          CHECKED: first checks the one parameter `checked` (standard
 *            name): a null pointer (for a part length, zero) is reported as
 *            "tessik: '<shown>' not true at <the entry's own name>\n" and
 *            answered CKR_ARGUMENTS_BAD; otherwise `result`;
 *          WRITTEN: written out in mock-variants.cpp; what it does is said
 *            after the table.
 * No entry looks at any other argument, reads state or writes anything,
 * but the WRITTEN ones. A twin repeats its check and result under its own
 * name, so its report names the twin. `shown` is the report's text, which
 * consumers' tests compare byte for byte: never rename it with the
 * parameter. A slot without its row fails the build. */
#define MOCK_VARIANTS_Initialize(V, ...)                                                           \
    V(__VA_ARGS__, OWN, , , , , )                                                                  \
    V(__VA_ARGS__, ALONE_TWINS, PLAIN, fails, CKR_FUNCTION_FAILED, , )
#define MOCK_VARIANTS_Finalize(V, ...) V(__VA_ARGS__, OWN, , , , , )
#define MOCK_VARIANTS_GetInfo(V, ...) V(__VA_ARGS__, OWN, , , , , )
#define MOCK_VARIANTS_GetFunctionList(V, ...) V(__VA_ARGS__, OWN_C, , , , , )
#define MOCK_VARIANTS_GetSlotList(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, WRITTEN, no_tokens, , , )                                                \
    V(__VA_ARGS__, ALONE, PLAIN, fail_first, CKR_VENDOR_DEFINED, , )                               \
    V(__VA_ARGS__, ALONE, WRITTEN, fail_late, , , )
#define MOCK_VARIANTS_GetSlotInfo(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_slotid, CKR_SLOT_ID_INVALID, pInfo, "info")
#define MOCK_VARIANTS_GetTokenInfo(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_slotid, CKR_SLOT_ID_INVALID, pInfo, "info")             \
    V(__VA_ARGS__, ALONE, WRITTEN, not_initialized, , , )
#define MOCK_VARIANTS_GetMechanismList(V, ...)                                                     \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_slotid, CKR_SLOT_ID_INVALID, pulCount, "count")
#define MOCK_VARIANTS_GetMechanismInfo(V, ...)                                                     \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_slotid, CKR_SLOT_ID_INVALID, pInfo, "info")
#define MOCK_VARIANTS_InitToken(V, ...)                                                            \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_slotid, CKR_SLOT_ID_INVALID, , )
#define MOCK_VARIANTS_InitPIN(V, ...)                                                              \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_SetPIN(V, ...)                                                               \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_OpenSession(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_slotid, CKR_SLOT_ID_INVALID, phSession, "session")      \
    V(__VA_ARGS__, ALONE, CHECKED, fails, CKR_DEVICE_ERROR, phSession, "session")
#define MOCK_VARIANTS_CloseSession(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_CloseAllSessions(V, ...)                                                     \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_slotid, CKR_SLOT_ID_INVALID, , )
#define MOCK_VARIANTS_GetSessionInfo(V, ...)                                                       \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pInfo, "info")
#define MOCK_VARIANTS_GetOperationState(V, ...)                                                    \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_FUNCTION_NOT_SUPPORTED, , )
#define MOCK_VARIANTS_SetOperationState(V, ...)                                                    \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Login(V, ...)                                                                \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Logout(V, ...)                                                               \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_CreateObject(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, phObject,           \
      "new_object")
#define MOCK_VARIANTS_CopyObject(V, ...)                                                           \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, phNewObject,        \
      "new_object")
#define MOCK_VARIANTS_DestroyObject(V, ...)                                                        \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_GetObjectSize(V, ...)                                                        \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulSize, "size")
#define MOCK_VARIANTS_GetAttributeValue(V, ...)                                                    \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )                   \
    V(__VA_ARGS__, ALONE, PLAIN, fail_first, CKR_FUNCTION_REJECTED, , )                            \
    V(__VA_ARGS__, ALONE, WRITTEN, fail_late, , , )
#define MOCK_VARIANTS_SetAttributeValue(V, ...)                                                    \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_FindObjectsInit(V, ...)                                                      \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )                   \
    V(__VA_ARGS__, ALONE, PLAIN, fails, CKR_DEVICE_MEMORY, , )
#define MOCK_VARIANTS_FindObjects(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulObjectCount,     \
      "count")                                                                                     \
    V(__VA_ARGS__, ALONE, CHECKED, fails, CKR_DEVICE_REMOVED, pulObjectCount, "count")
#define MOCK_VARIANTS_FindObjectsFinal(V, ...)                                                     \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_EncryptInit(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Encrypt(V, ...)                                                              \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID,                     \
      pulEncryptedDataLen, "encrypted_data_len")
#define MOCK_VARIANTS_EncryptUpdate(V, ...)                                                        \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID,                     \
      pulEncryptedPartLen, "encrypted_part_len")
#define MOCK_VARIANTS_EncryptFinal(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID,                     \
      pulLastEncryptedPartLen, "last_part_len")
#define MOCK_VARIANTS_DecryptInit(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Decrypt(V, ...)                                                              \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulDataLen,         \
      "data_len")
#define MOCK_VARIANTS_DecryptUpdate(V, ...)                                                        \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulPartLen,         \
      "part_len")
#define MOCK_VARIANTS_DecryptFinal(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulLastPartLen,     \
      "last_part_len")
#define MOCK_VARIANTS_DigestInit(V, ...)                                                           \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Digest(V, ...)                                                               \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulDigestLen,       \
      "digest_len")
#define MOCK_VARIANTS_DigestUpdate(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_DigestKey(V, ...)                                                            \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_DigestFinal(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulDigestLen,       \
      "digest_len")
#define MOCK_VARIANTS_SignInit(V, ...)                                                             \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Sign(V, ...)                                                                 \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulSignatureLen,    \
      "signature_len")
#define MOCK_VARIANTS_SignUpdate(V, ...)                                                           \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, ulPartLen,          \
      "part_len")
#define MOCK_VARIANTS_SignFinal(V, ...)                                                            \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulSignatureLen,    \
      "signature_len")
#define MOCK_VARIANTS_SignRecoverInit(V, ...)                                                      \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_SignRecover(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulSignatureLen,    \
      "signature_len")
#define MOCK_VARIANTS_VerifyInit(V, ...)                                                           \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_Verify(V, ...)                                                               \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_VerifyUpdate(V, ...)                                                         \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_VerifyFinal(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_VerifyRecoverInit(V, ...)                                                    \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_VerifyRecover(V, ...)                                                        \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulDataLen,         \
      "data_len")
#define MOCK_VARIANTS_DigestEncryptUpdate(V, ...)                                                  \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID,                     \
      pulEncryptedPartLen, "enc_part_len")
#define MOCK_VARIANTS_DecryptDigestUpdate(V, ...)                                                  \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulPartLen,         \
      "part_len")
#define MOCK_VARIANTS_SignEncryptUpdate(V, ...)                                                    \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID,                     \
      pulEncryptedPartLen, "enc_part_len")
#define MOCK_VARIANTS_DecryptVerifyUpdate(V, ...)                                                  \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulPartLen,         \
      "part_len")
#define MOCK_VARIANTS_GenerateKey(V, ...)                                                          \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_GenerateKeyPair(V, ...)                                                      \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_WrapKey(V, ...)                                                              \
    V(__VA_ARGS__, LISTS, CHECKED, invalid_handle, CKR_SESSION_HANDLE_INVALID, pulWrappedKeyLen,   \
      "wrapped_key_len")
#define MOCK_VARIANTS_UnwrapKey(V, ...)                                                            \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_DeriveKey(V, ...)                                                            \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_SeedRandom(V, ...)                                                           \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_GenerateRandom(V, ...)                                                       \
    V(__VA_ARGS__, LISTS, PLAIN, invalid_handle, CKR_SESSION_HANDLE_INVALID, , )
#define MOCK_VARIANTS_GetFunctionStatus(V, ...)                                                    \
    V(__VA_ARGS__, C_LIST, PLAIN, not_parallel, CKR_FUNCTION_NOT_PARALLEL, , )
#define MOCK_VARIANTS_CancelFunction(V, ...)                                                       \
    V(__VA_ARGS__, C_LIST, PLAIN, not_parallel, CKR_FUNCTION_NOT_PARALLEL, , )
#define MOCK_VARIANTS_WaitForSlotEvent(V, ...)                                                     \
    V(__VA_ARGS__, LISTS, CHECKED, no_event, CKR_NO_EVENT, pSlot, "slot")

/* The WRITTEN entries:
 *
 * mock_C_GetSlotList__no_tokens: stores 0 through pulCount and returns
 * CKR_OK, with or without a list buffer (nothing is written to it); a null
 * count is reported as 'count' and answered CKR_ARGUMENTS_BAD.
 * mock_X_GetSlotList__no_tokens passes the call on to it, so its report
 * names mock_C_GetSlotList__no_tokens.
 *
 * mock_C_GetSlotList__fail_late: without a list buffer it is
 * mock_C_GetSlotList (mock.h), so the count query succeeds; with a buffer
 * it returns CKR_VENDOR_DEFINED and writes nothing.
 *
 * mock_C_GetTokenInfo__not_initialized: mock_C_GetTokenInfo (mock.h) with
 * the same arguments and result; on CKR_OK the record it filled has
 * CKF_TOKEN_INITIALIZED cleared (the other flags stay).
 *
 * mock_C_GetAttributeValue__fail_late: a template in which some entry has
 * a value buffer is answered CKR_FUNCTION_FAILED before anything is looked
 * up or written; a pure length query (every pValue null), an empty
 * template or a null one is mock_C_GetAttributeValue (mock.h) with the same
 * arguments.
 *
 * The __fail_first entries fail the first call of a two-call sequence
 * (size query, then fetch); the __fail_late entries let the size query
 * succeed and fail the fetch. */

/* The declarations of every entry point of the table. */
#define MOCK_X_PARAMS(...) (CK_X_FUNCTION_LIST * self, __VA_ARGS__)
#define MOCK_DECLARE_C(name, params, failure) CK_RV mock_C_##name##__##failure params MOCK_NOEXCEPT;
#define MOCK_DECLARE_X(name, params, failure)                                                      \
    CK_RV mock_X_##name##__##failure MOCK_X_PARAMS params MOCK_NOEXCEPT;
#define MOCK_DECLARE_LISTS(name, params, failure)                                                  \
    MOCK_DECLARE_C(name, params, failure) MOCK_DECLARE_X(name, params, failure)
#define MOCK_DECLARE_C_LIST MOCK_DECLARE_C
#define MOCK_DECLARE_ALONE MOCK_DECLARE_C
#define MOCK_DECLARE_ALONE_TWINS MOCK_DECLARE_LISTS
#define MOCK_DECLARE_OWN(name, params, failure)                                                    \
    CK_RV mock_X_##name MOCK_X_PARAMS params MOCK_NOEXCEPT;
#define MOCK_DECLARE_OWN_C(name, params, failure)
#define MOCK_DECLARE_VARIANT(name, params, where, form, failure, ...)                              \
    MOCK_DECLARE_##where(name, params, failure)
#define MOCK_DECLARE_VARIANTS(name, entry, params, ...)                                            \
    MOCK_VARIANTS_##name(MOCK_DECLARE_VARIANT, name, params)
MOCK_FUNCTIONS(MOCK_DECLARE_VARIANTS)
#undef MOCK_DECLARE_VARIANTS
#undef MOCK_DECLARE_VARIANT
#undef MOCK_DECLARE_OWN_C
#undef MOCK_DECLARE_OWN
#undef MOCK_DECLARE_ALONE_TWINS
#undef MOCK_DECLARE_ALONE
#undef MOCK_DECLARE_C_LIST
#undef MOCK_DECLARE_LISTS
#undef MOCK_DECLARE_X
#undef MOCK_DECLARE_C

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MOCK_VARIANTS_H */
