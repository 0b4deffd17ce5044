/* mock-variants: the two failing function lists and the standalone failing
 * entry points.
 *
 * Almost every entry here is "check at most one argument, then return a
 * fixed code". Those bodies are written once, as the generators below, and
 * stamped out from two tables. The lists are filled from the same table,
 * by member name, so an entry cannot land in the wrong slot; the compiler
 * rejects rows out of slot order (designated initializers follow the member
 * order) and a list with a slot left out (-Wmissing-field-initializers).
 * The header declares every entry by hand, with named parameters for C
 * callers: a row whose parameters disagree with its declaration does not
 * compile (two C functions of one name), and a row without a declaration
 * trips -Wmissing-declarations. */
#include "mock-variants.h"

#include "debug.h"
#include "mock.h"
#include "pkcs11.h"

/* A generated entry reports under its own function name (__func__ is the
 * full name, "mock_X_GetSessionInfo__invalid_handle") and the checked
 * argument as its parameter is spelt, which is the report's text. The
 * checked parameter is the only named one, so an entry cannot look at any
 * other. A null pointer fails, and so does a length of zero. */
#define MOCK_CHECK_FIRST(arg) return_val_if_fail(arg, CKR_ARGUMENTS_BAD)

/* The self-passing twin takes the list it was reached through first and
 * ignores it. */
#define MOCK_X_PARAMS(...) (CK_X_FUNCTION_LIST *, __VA_ARGS__)

/* The failing entries of both lists after C_GetSlotList, in slot order:
 *   CHECKED(slot, failure, result, arg, params): checks `arg` first;
 *   PLAIN(slot, failure, result, params): returns `result` at once;
 *   C_ONLY(slot, failure, result, params): as PLAIN, for a slot that the
 *     self-passing list does not have.
 * `params` are the standard function's parameter types; only `arg` is
 * named. */
#define MOCK_NO_SLOTS_ROWS(CHECKED, PLAIN, C_ONLY)                                                 \
    CHECKED(GetSlotInfo, invalid_slotid, CKR_SLOT_ID_INVALID, info,                                \
            (CK_SLOT_ID, CK_SLOT_INFO_PTR info))                                                   \
    CHECKED(GetTokenInfo, invalid_slotid, CKR_SLOT_ID_INVALID, info,                               \
            (CK_SLOT_ID, CK_TOKEN_INFO_PTR info))                                                  \
    CHECKED(GetMechanismList, invalid_slotid, CKR_SLOT_ID_INVALID, count,                          \
            (CK_SLOT_ID, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR count))                               \
    CHECKED(GetMechanismInfo, invalid_slotid, CKR_SLOT_ID_INVALID, info,                           \
            (CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR info))                           \
    PLAIN(InitToken, invalid_slotid, CKR_SLOT_ID_INVALID,                                          \
          (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))                                \
    PLAIN(InitPIN, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                     \
          (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG))                                          \
    PLAIN(SetPIN, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                      \
          (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG))               \
    CHECKED(OpenSession, invalid_slotid, CKR_SLOT_ID_INVALID, session,                             \
            (CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session))         \
    PLAIN(CloseSession, invalid_handle, CKR_SESSION_HANDLE_INVALID, (CK_SESSION_HANDLE))           \
    PLAIN(CloseAllSessions, invalid_slotid, CKR_SLOT_ID_INVALID, (CK_SLOT_ID))                     \
    CHECKED(GetSessionInfo, invalid_handle, CKR_SESSION_HANDLE_INVALID, info,                      \
            (CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info))                                         \
    PLAIN(GetOperationState, invalid_handle, CKR_FUNCTION_NOT_SUPPORTED,                           \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))                                          \
    PLAIN(SetOperationState, invalid_handle, CKR_SESSION_HANDLE_INVALID,                           \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))          \
    PLAIN(Login, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                       \
          (CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG))                            \
    PLAIN(Logout, invalid_handle, CKR_SESSION_HANDLE_INVALID, (CK_SESSION_HANDLE))                 \
    CHECKED(CreateObject, invalid_handle, CKR_SESSION_HANDLE_INVALID, new_object,                  \
            (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR new_object))      \
    CHECKED(CopyObject, invalid_handle, CKR_SESSION_HANDLE_INVALID, new_object,                    \
            (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,                      \
             CK_OBJECT_HANDLE_PTR new_object))                                                     \
    PLAIN(DestroyObject, invalid_handle, CKR_SESSION_HANDLE_INVALID,                               \
          (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))                                                   \
    CHECKED(GetObjectSize, invalid_handle, CKR_SESSION_HANDLE_INVALID, size,                       \
            (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR size))                              \
    PLAIN(GetAttributeValue, invalid_handle, CKR_SESSION_HANDLE_INVALID,                           \
          (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))                       \
    PLAIN(SetAttributeValue, invalid_handle, CKR_SESSION_HANDLE_INVALID,                           \
          (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))                       \
    PLAIN(FindObjectsInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                             \
          (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))                                         \
    CHECKED(FindObjects, invalid_handle, CKR_SESSION_HANDLE_INVALID, count,                        \
            (CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR count))               \
    PLAIN(FindObjectsFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, (CK_SESSION_HANDLE))       \
    PLAIN(EncryptInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                 \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                                 \
    CHECKED(                                                                                       \
        Encrypt, invalid_handle, CKR_SESSION_HANDLE_INVALID, encrypted_data_len,                   \
        (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR encrypted_data_len))  \
    CHECKED(                                                                                       \
        EncryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, encrypted_part_len,             \
        (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR encrypted_part_len))  \
    CHECKED(EncryptFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, last_part_len,               \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR last_part_len))                          \
    PLAIN(DecryptInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                 \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                                 \
    CHECKED(Decrypt, invalid_handle, CKR_SESSION_HANDLE_INVALID, data_len,                         \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR data_len))        \
    CHECKED(DecryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, part_len,                   \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR part_len))        \
    CHECKED(DecryptFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, last_part_len,               \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR last_part_len))                          \
    PLAIN(DigestInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                  \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR))                                                   \
    CHECKED(Digest, invalid_handle, CKR_SESSION_HANDLE_INVALID, digest_len,                        \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR digest_len))      \
    PLAIN(DigestUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                              \
    PLAIN(DigestKey, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                   \
          (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))                                                   \
    CHECKED(DigestFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, digest_len,                   \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR digest_len))                             \
    PLAIN(SignInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                    \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                                 \
    CHECKED(Sign, invalid_handle, CKR_SESSION_HANDLE_INVALID, signature_len,                       \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR signature_len))   \
    CHECKED(SignUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, part_len,                      \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG part_len))                                   \
    CHECKED(SignFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID, signature_len,                  \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR signature_len))                          \
    PLAIN(SignRecoverInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                             \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                                 \
    CHECKED(SignRecover, invalid_handle, CKR_SESSION_HANDLE_INVALID, signature_len,                \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR signature_len))   \
    PLAIN(VerifyInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                  \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                                 \
    PLAIN(Verify, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                      \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))                       \
    PLAIN(VerifyUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                              \
    PLAIN(VerifyFinal, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                 \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                              \
    PLAIN(VerifyRecoverInit, invalid_handle, CKR_SESSION_HANDLE_INVALID,                           \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                                 \
    CHECKED(VerifyRecover, invalid_handle, CKR_SESSION_HANDLE_INVALID, data_len,                   \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR data_len))        \
    CHECKED(DigestEncryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, enc_part_len,         \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR enc_part_len))    \
    CHECKED(DecryptDigestUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, part_len,             \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR part_len))        \
    CHECKED(SignEncryptUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, enc_part_len,           \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR enc_part_len))    \
    CHECKED(DecryptVerifyUpdate, invalid_handle, CKR_SESSION_HANDLE_INVALID, part_len,             \
            (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR part_len))        \
    PLAIN(GenerateKey, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                 \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)) \
    PLAIN(GenerateKeyPair, invalid_handle, CKR_SESSION_HANDLE_INVALID,                             \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,      \
           CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))                                  \
    CHECKED(WrapKey, invalid_handle, CKR_SESSION_HANDLE_INVALID, wrapped_key_len,                  \
            (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, \
             CK_ULONG_PTR wrapped_key_len))                                                        \
    PLAIN(UnwrapKey, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                   \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,           \
           CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))                                      \
    PLAIN(DeriveKey, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                   \
          (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,      \
           CK_OBJECT_HANDLE_PTR))                                                                  \
    PLAIN(SeedRandom, invalid_handle, CKR_SESSION_HANDLE_INVALID,                                  \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                              \
    PLAIN(GenerateRandom, invalid_handle, CKR_SESSION_HANDLE_INVALID,                              \
          (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                              \
    C_ONLY(GetFunctionStatus, not_parallel, CKR_FUNCTION_NOT_PARALLEL, (CK_SESSION_HANDLE))        \
    C_ONLY(CancelFunction, not_parallel, CKR_FUNCTION_NOT_PARALLEL, (CK_SESSION_HANDLE))           \
    CHECKED(WaitForSlotEvent, no_event, CKR_NO_EVENT, slot,                                        \
            (CK_FLAGS, CK_SLOT_ID_PTR slot, CK_VOID_PTR))

/* The standalone entries with a fixed answer, for the standard list only;
 * the same generators. The standalone entries that call the working token
 * are written out further down. */
#define MOCK_STANDALONE_ROWS(CHECKED, PLAIN)                                                       \
    PLAIN(Initialize, fails, CKR_FUNCTION_FAILED, (CK_VOID_PTR))                                   \
    PLAIN(GetSlotList, fail_first, CKR_VENDOR_DEFINED, (CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR))   \
    CHECKED(OpenSession, fails, CKR_DEVICE_ERROR, session,                                         \
            (CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session))         \
    PLAIN(GetAttributeValue, fail_first, CKR_FUNCTION_REJECTED,                                    \
          (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))                       \
    PLAIN(FindObjectsInit, fails, CKR_DEVICE_MEMORY,                                               \
          (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))                                         \
    CHECKED(FindObjects, fails, CKR_DEVICE_REMOVED, count,                                         \
            (CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR count))

/* The generators: the entry of the standard list (mock_C_), and its
 * self-passing twin (mock_X_), which repeats the check and the result
 * under its own name rather than calling the mock_C_ entry. */
#define MOCK_DEFINE_C_CHECKED(slot, failure, result, arg, params)                                  \
    CK_RV mock_C_##slot##__##failure params noexcept                                               \
    {                                                                                              \
        MOCK_CHECK_FIRST(arg);                                                                     \
        return result;                                                                             \
    }
#define MOCK_DEFINE_C_PLAIN(slot, failure, result, params)                                         \
    CK_RV mock_C_##slot##__##failure params noexcept                                               \
    {                                                                                              \
        return result;                                                                             \
    }
#define MOCK_DEFINE_X_CHECKED(slot, failure, result, arg, params)                                  \
    CK_RV mock_X_##slot##__##failure MOCK_X_PARAMS params noexcept                                 \
    {                                                                                              \
        MOCK_CHECK_FIRST(arg);                                                                     \
        return result;                                                                             \
    }
#define MOCK_DEFINE_X_PLAIN(slot, failure, result, params)                                         \
    CK_RV mock_X_##slot##__##failure MOCK_X_PARAMS params noexcept                                 \
    {                                                                                              \
        return result;                                                                             \
    }
#define MOCK_DEFINE_NOTHING(...)

/* The list entries, by member name. */
#define MOCK_C_ENTRY(slot, failure, ...) .C_##slot = mock_C_##slot##__##failure,
#define MOCK_X_ENTRY(slot, failure, ...) .C_##slot = mock_X_##slot##__##failure,
#define MOCK_NO_ENTRY(...)

extern "C" {

MOCK_NO_SLOTS_ROWS(MOCK_DEFINE_C_CHECKED, MOCK_DEFINE_C_PLAIN, MOCK_DEFINE_C_PLAIN)
MOCK_NO_SLOTS_ROWS(MOCK_DEFINE_X_CHECKED, MOCK_DEFINE_X_PLAIN, MOCK_DEFINE_NOTHING)
MOCK_STANDALONE_ROWS(MOCK_DEFINE_C_CHECKED, MOCK_DEFINE_C_PLAIN)

/* The lifecycle entries stay working in the self-passing list: they are
 * the token's own, so that initializing through either alternate list
 * initializes the one module-wide state. */
CK_RV mock_X_Initialize(CK_X_FUNCTION_LIST *, CK_VOID_PTR init_args) noexcept
{
    return mock_C_Initialize(init_args);
}

CK_RV mock_X_Finalize(CK_X_FUNCTION_LIST *, CK_VOID_PTR reserved) noexcept
{
    return mock_C_Finalize(reserved);
}

CK_RV mock_X_GetInfo(CK_X_FUNCTION_LIST *, CK_INFO_PTR info) noexcept
{
    return mock_C_GetInfo(info);
}

/* The only list entry that writes: a count of zero is the whole answer,
 * whether or not a buffer came with it. */
CK_RV mock_C_GetSlotList__no_tokens(CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR count) noexcept
{
    return_val_if_fail(count, CKR_ARGUMENTS_BAD);
    *count = 0;
    return CKR_OK;
}

CK_RV mock_X_GetSlotList__no_tokens(CK_X_FUNCTION_LIST *, CK_BBOOL token_present,
                                    CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count) noexcept
{
    return mock_C_GetSlotList__no_tokens(token_present, slot_list, count);
}

CK_RV mock_X_Initialize__fails(CK_X_FUNCTION_LIST *, CK_VOID_PTR init_args) noexcept
{
    return mock_C_Initialize__fails(init_args);
}

CK_RV mock_C_GetSlotList__fail_late(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list,
                                    CK_ULONG_PTR count) noexcept
{
    /* The size query is the working one, so the caller goes on to fetch. */
    if (slot_list == nullptr) return mock_C_GetSlotList(token_present, slot_list, count);
    return CKR_VENDOR_DEFINED;
}

CK_RV mock_C_GetTokenInfo__not_initialized(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) noexcept
{
    const CK_RV rv = mock_C_GetTokenInfo(slot_id, info);
    /* Only a record that was just filled is touched; on a failure the
     * caller's record is as it passed it. */
    if (rv == CKR_OK) info->flags &= ~CKF_TOKEN_INITIALIZED;
    return rv;
}

CK_RV mock_C_GetAttributeValue__fail_late(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                          CK_ATTRIBUTE_PTR templ, CK_ULONG count) noexcept
{
    /* A null template with entries is not scanned: the working entry
     * reports it as the caller's error. */
    if (templ != nullptr) {
        for (CK_ULONG i = 0; i < count; i++) {
            if (templ[i].pValue != nullptr) return CKR_FUNCTION_FAILED;
        }
    }
    return mock_C_GetAttributeValue(session, object, templ, count);
}

constinit CK_FUNCTION_LIST mock_module_no_slots = {
    .version = {2, 40},
    .C_Initialize = mock_C_Initialize,
    .C_Finalize = mock_C_Finalize,
    .C_GetInfo = mock_C_GetInfo,
    .C_GetFunctionList = mock_C_GetFunctionList_not_supported,
    .C_GetSlotList = mock_C_GetSlotList__no_tokens,
    MOCK_NO_SLOTS_ROWS(MOCK_C_ENTRY, MOCK_C_ENTRY, MOCK_C_ENTRY)};

constinit CK_X_FUNCTION_LIST mock_x_module_no_slots = {
    .version = {2, 40},
    .C_Initialize = mock_X_Initialize,
    .C_Finalize = mock_X_Finalize,
    .C_GetInfo = mock_X_GetInfo,
    .C_GetSlotList = mock_X_GetSlotList__no_tokens,
    MOCK_NO_SLOTS_ROWS(MOCK_X_ENTRY, MOCK_X_ENTRY, MOCK_NO_ENTRY)};

} // extern "C"
