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
 * Nothing here allocates, and nothing handed out is to be freed. */
#ifndef TESSIK_MOCK_VARIANTS_H
#define TESSIK_MOCK_VARIANTS_H

#include "mock.h"
#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mock_module_no_slots: version 2.40; the 68 entries below in the standard
 * order, with mock_C_Initialize, mock_C_Finalize, mock_C_GetInfo and
 * mock_C_GetFunctionList_not_supported (mock.h) in the first four slots.
 * Not to be freed. */
extern CK_FUNCTION_LIST mock_module_no_slots;

/* mock_x_module_no_slots: version 2.40; the mock_X_ twins below, in the
 * same order, without C_GetFunctionList, C_GetFunctionStatus and
 * C_CancelFunction (65 entries). Not to be freed. */
extern CK_X_FUNCTION_LIST mock_x_module_no_slots;

/* mock_X_Initialize, mock_X_Finalize, mock_X_GetInfo: forward to
 * mock_C_Initialize, mock_C_Finalize and mock_C_GetInfo (mock.h); results
 * and reports are theirs. */
CK_RV mock_X_Initialize(CK_X_FUNCTION_LIST *self, CK_VOID_PTR init_args) MOCK_NOEXCEPT;
CK_RV mock_X_Finalize(CK_X_FUNCTION_LIST *self, CK_VOID_PTR reserved) MOCK_NOEXCEPT;
CK_RV mock_X_GetInfo(CK_X_FUNCTION_LIST *self, CK_INFO_PTR info) MOCK_NOEXCEPT;

/* mock_C_GetSlotList__no_tokens: stores 0 through `count` and returns
 * CKR_OK, with or without a list buffer (nothing is written to it); a null
 * count is CKR_ARGUMENTS_BAD. mock_X_GetSlotList__no_tokens forwards to it,
 * so its report names mock_C_GetSlotList__no_tokens. */
CK_RV mock_C_GetSlotList__no_tokens(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list,
                                    CK_ULONG_PTR count) MOCK_NOEXCEPT;
CK_RV mock_X_GetSlotList__no_tokens(CK_X_FUNCTION_LIST *self, CK_BBOOL token_present,
                                    CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count) MOCK_NOEXCEPT;

/* mock_C_GetSlotInfo__invalid_slotid, mock_X_GetSlotInfo__invalid_slotid:
 * CKR_SLOT_ID_INVALID; checks `info`. */
CK_RV mock_C_GetSlotInfo__invalid_slotid(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info) MOCK_NOEXCEPT;
CK_RV mock_X_GetSlotInfo__invalid_slotid(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slot_id,
                                         CK_SLOT_INFO_PTR info) MOCK_NOEXCEPT;

/* mock_C_GetTokenInfo__invalid_slotid, mock_X_GetTokenInfo__invalid_slotid:
 * CKR_SLOT_ID_INVALID; checks `info`. */
CK_RV mock_C_GetTokenInfo__invalid_slotid(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) MOCK_NOEXCEPT;
CK_RV mock_X_GetTokenInfo__invalid_slotid(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slot_id,
                                          CK_TOKEN_INFO_PTR info) MOCK_NOEXCEPT;

/* mock_C_GetMechanismList__invalid_slotid,
 * mock_X_GetMechanismList__invalid_slotid: CKR_SLOT_ID_INVALID; checks
 * `count`. */
CK_RV mock_C_GetMechanismList__invalid_slotid(CK_SLOT_ID slot_id,
                                              CK_MECHANISM_TYPE_PTR mechanism_list,
                                              CK_ULONG_PTR count) MOCK_NOEXCEPT;
CK_RV mock_X_GetMechanismList__invalid_slotid(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slot_id,
                                              CK_MECHANISM_TYPE_PTR mechanism_list,
                                              CK_ULONG_PTR count) MOCK_NOEXCEPT;

/* mock_C_GetMechanismInfo__invalid_slotid,
 * mock_X_GetMechanismInfo__invalid_slotid: CKR_SLOT_ID_INVALID; checks
 * `info`. */
CK_RV mock_C_GetMechanismInfo__invalid_slotid(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type,
                                              CK_MECHANISM_INFO_PTR info) MOCK_NOEXCEPT;
CK_RV mock_X_GetMechanismInfo__invalid_slotid(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slot_id,
                                              CK_MECHANISM_TYPE type,
                                              CK_MECHANISM_INFO_PTR info) MOCK_NOEXCEPT;

/* mock_C_InitToken__invalid_slotid, mock_X_InitToken__invalid_slotid:
 * CKR_SLOT_ID_INVALID; no check. */
CK_RV mock_C_InitToken__invalid_slotid(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len,
                                       CK_UTF8CHAR_PTR label) MOCK_NOEXCEPT;
CK_RV mock_X_InitToken__invalid_slotid(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slot_id,
                                       CK_UTF8CHAR_PTR pin, CK_ULONG pin_len,
                                       CK_UTF8CHAR_PTR label) MOCK_NOEXCEPT;

/* mock_C_InitPIN__invalid_handle, mock_X_InitPIN__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_InitPIN__invalid_handle(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin,
                                     CK_ULONG pin_len) MOCK_NOEXCEPT;
CK_RV mock_X_InitPIN__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                     CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) MOCK_NOEXCEPT;

/* mock_C_SetPIN__invalid_handle, mock_X_SetPIN__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_SetPIN__invalid_handle(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin,
                                    CK_ULONG old_len, CK_UTF8CHAR_PTR new_pin,
                                    CK_ULONG new_len) MOCK_NOEXCEPT;
CK_RV mock_X_SetPIN__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                    CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len,
                                    CK_UTF8CHAR_PTR new_pin, CK_ULONG new_len) MOCK_NOEXCEPT;

/* mock_C_OpenSession__invalid_slotid, mock_X_OpenSession__invalid_slotid:
 * CKR_SLOT_ID_INVALID; checks `session` (the out pointer). */
CK_RV mock_C_OpenSession__invalid_slotid(CK_SLOT_ID slot_id, CK_FLAGS flags,
                                         CK_VOID_PTR application, CK_NOTIFY notify,
                                         CK_SESSION_HANDLE_PTR session) MOCK_NOEXCEPT;
CK_RV mock_X_OpenSession__invalid_slotid(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slot_id,
                                         CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                                         CK_SESSION_HANDLE_PTR session) MOCK_NOEXCEPT;

/* mock_C_CloseSession__invalid_handle, mock_X_CloseSession__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_CloseSession__invalid_handle(CK_SESSION_HANDLE session) MOCK_NOEXCEPT;
CK_RV mock_X_CloseSession__invalid_handle(CK_X_FUNCTION_LIST *self,
                                          CK_SESSION_HANDLE session) MOCK_NOEXCEPT;

/* mock_C_CloseAllSessions__invalid_slotid,
 * mock_X_CloseAllSessions__invalid_slotid: CKR_SLOT_ID_INVALID; no check. */
CK_RV mock_C_CloseAllSessions__invalid_slotid(CK_SLOT_ID slot_id) MOCK_NOEXCEPT;
CK_RV mock_X_CloseAllSessions__invalid_slotid(CK_X_FUNCTION_LIST *self,
                                              CK_SLOT_ID slot_id) MOCK_NOEXCEPT;

/* mock_C_GetSessionInfo__invalid_handle,
 * mock_X_GetSessionInfo__invalid_handle: CKR_SESSION_HANDLE_INVALID; checks
 * `info`. */
CK_RV mock_C_GetSessionInfo__invalid_handle(CK_SESSION_HANDLE session,
                                            CK_SESSION_INFO_PTR info) MOCK_NOEXCEPT;
CK_RV mock_X_GetSessionInfo__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                            CK_SESSION_INFO_PTR info) MOCK_NOEXCEPT;

/* mock_C_GetOperationState__invalid_handle,
 * mock_X_GetOperationState__invalid_handle: CKR_FUNCTION_NOT_SUPPORTED
 * (not CKR_SESSION_HANDLE_INVALID, whatever the name says); no check. */
CK_RV mock_C_GetOperationState__invalid_handle(CK_SESSION_HANDLE session,
                                               CK_BYTE_PTR operation_state,
                                               CK_ULONG_PTR operation_state_len) MOCK_NOEXCEPT;
CK_RV mock_X_GetOperationState__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                               CK_BYTE_PTR operation_state,
                                               CK_ULONG_PTR operation_state_len) MOCK_NOEXCEPT;

/* mock_C_SetOperationState__invalid_handle,
 * mock_X_SetOperationState__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_SetOperationState__invalid_handle(CK_SESSION_HANDLE session,
                                               CK_BYTE_PTR operation_state,
                                               CK_ULONG operation_state_len,
                                               CK_OBJECT_HANDLE encryption_key,
                                               CK_OBJECT_HANDLE authentication_key) MOCK_NOEXCEPT;
CK_RV mock_X_SetOperationState__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                               CK_BYTE_PTR operation_state,
                                               CK_ULONG operation_state_len,
                                               CK_OBJECT_HANDLE encryption_key,
                                               CK_OBJECT_HANDLE authentication_key) MOCK_NOEXCEPT;

/* mock_C_Login__invalid_handle, mock_X_Login__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_Login__invalid_handle(CK_SESSION_HANDLE session, CK_USER_TYPE user_type,
                                   CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) MOCK_NOEXCEPT;
CK_RV mock_X_Login__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                   CK_USER_TYPE user_type, CK_UTF8CHAR_PTR pin,
                                   CK_ULONG pin_len) MOCK_NOEXCEPT;

/* mock_C_Logout__invalid_handle, mock_X_Logout__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_Logout__invalid_handle(CK_SESSION_HANDLE session) MOCK_NOEXCEPT;
CK_RV mock_X_Logout__invalid_handle(CK_X_FUNCTION_LIST *self,
                                    CK_SESSION_HANDLE session) MOCK_NOEXCEPT;

/* mock_C_CreateObject__invalid_handle, mock_X_CreateObject__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `new_object` (the out handle). */
CK_RV mock_C_CreateObject__invalid_handle(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ,
                                          CK_ULONG count,
                                          CK_OBJECT_HANDLE_PTR new_object) MOCK_NOEXCEPT;
CK_RV mock_X_CreateObject__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                          CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                          CK_OBJECT_HANDLE_PTR new_object) MOCK_NOEXCEPT;

/* mock_C_CopyObject__invalid_handle, mock_X_CopyObject__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `new_object`. */
CK_RV mock_C_CopyObject__invalid_handle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                        CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                        CK_OBJECT_HANDLE_PTR new_object) MOCK_NOEXCEPT;
CK_RV mock_X_CopyObject__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                        CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                        CK_ULONG count,
                                        CK_OBJECT_HANDLE_PTR new_object) MOCK_NOEXCEPT;

/* mock_C_DestroyObject__invalid_handle,
 * mock_X_DestroyObject__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_DestroyObject__invalid_handle(CK_SESSION_HANDLE session,
                                           CK_OBJECT_HANDLE object) MOCK_NOEXCEPT;
CK_RV mock_X_DestroyObject__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                           CK_OBJECT_HANDLE object) MOCK_NOEXCEPT;

/* mock_C_GetObjectSize__invalid_handle,
 * mock_X_GetObjectSize__invalid_handle: CKR_SESSION_HANDLE_INVALID; checks
 * `size`. */
CK_RV mock_C_GetObjectSize__invalid_handle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           CK_ULONG_PTR size) MOCK_NOEXCEPT;
CK_RV mock_X_GetObjectSize__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                           CK_OBJECT_HANDLE object,
                                           CK_ULONG_PTR size) MOCK_NOEXCEPT;

/* mock_C_GetAttributeValue__invalid_handle,
 * mock_X_GetAttributeValue__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_GetAttributeValue__invalid_handle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                               CK_ATTRIBUTE_PTR templ,
                                               CK_ULONG count) MOCK_NOEXCEPT;
CK_RV mock_X_GetAttributeValue__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                               CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                               CK_ULONG count) MOCK_NOEXCEPT;

/* mock_C_SetAttributeValue__invalid_handle,
 * mock_X_SetAttributeValue__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_SetAttributeValue__invalid_handle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                               CK_ATTRIBUTE_PTR templ,
                                               CK_ULONG count) MOCK_NOEXCEPT;
CK_RV mock_X_SetAttributeValue__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                               CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                               CK_ULONG count) MOCK_NOEXCEPT;

/* mock_C_FindObjectsInit__invalid_handle,
 * mock_X_FindObjectsInit__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_FindObjectsInit__invalid_handle(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ,
                                             CK_ULONG count) MOCK_NOEXCEPT;
CK_RV mock_X_FindObjectsInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                             CK_ATTRIBUTE_PTR templ, CK_ULONG count) MOCK_NOEXCEPT;

/* mock_C_FindObjects__invalid_handle, mock_X_FindObjects__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `count` (the object-count pointer). */
CK_RV mock_C_FindObjects__invalid_handle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                                         CK_ULONG max_object_count,
                                         CK_ULONG_PTR count) MOCK_NOEXCEPT;
CK_RV mock_X_FindObjects__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_object_count,
                                         CK_ULONG_PTR count) MOCK_NOEXCEPT;

/* mock_C_FindObjectsFinal__invalid_handle,
 * mock_X_FindObjectsFinal__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_FindObjectsFinal__invalid_handle(CK_SESSION_HANDLE session) MOCK_NOEXCEPT;
CK_RV mock_X_FindObjectsFinal__invalid_handle(CK_X_FUNCTION_LIST *self,
                                              CK_SESSION_HANDLE session) MOCK_NOEXCEPT;

/* mock_C_EncryptInit__invalid_handle, mock_X_EncryptInit__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_EncryptInit__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                         CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_EncryptInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_MECHANISM_PTR mechanism,
                                         CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_Encrypt__invalid_handle, mock_X_Encrypt__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `encrypted_data_len`. */
CK_RV mock_C_Encrypt__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                                     CK_BYTE_PTR encrypted_data,
                                     CK_ULONG_PTR encrypted_data_len) MOCK_NOEXCEPT;
CK_RV mock_X_Encrypt__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                     CK_BYTE_PTR data, CK_ULONG data_len,
                                     CK_BYTE_PTR encrypted_data,
                                     CK_ULONG_PTR encrypted_data_len) MOCK_NOEXCEPT;

/* mock_C_EncryptUpdate__invalid_handle,
 * mock_X_EncryptUpdate__invalid_handle: CKR_SESSION_HANDLE_INVALID; checks
 * `encrypted_part_len`. */
CK_RV mock_C_EncryptUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                           CK_ULONG part_len, CK_BYTE_PTR encrypted_part,
                                           CK_ULONG_PTR encrypted_part_len) MOCK_NOEXCEPT;
CK_RV mock_X_EncryptUpdate__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                           CK_BYTE_PTR part, CK_ULONG part_len,
                                           CK_BYTE_PTR encrypted_part,
                                           CK_ULONG_PTR encrypted_part_len) MOCK_NOEXCEPT;

/* mock_C_EncryptFinal__invalid_handle, mock_X_EncryptFinal__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `last_part_len`. */
CK_RV mock_C_EncryptFinal__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR last_part,
                                          CK_ULONG_PTR last_part_len) MOCK_NOEXCEPT;
CK_RV mock_X_EncryptFinal__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                          CK_BYTE_PTR last_part,
                                          CK_ULONG_PTR last_part_len) MOCK_NOEXCEPT;

/* mock_C_DecryptInit__invalid_handle, mock_X_DecryptInit__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_DecryptInit__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                         CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_DecryptInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_MECHANISM_PTR mechanism,
                                         CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_Decrypt__invalid_handle, mock_X_Decrypt__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `data_len`. */
CK_RV mock_C_Decrypt__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted_data,
                                     CK_ULONG encrypted_data_len, CK_BYTE_PTR data,
                                     CK_ULONG_PTR data_len) MOCK_NOEXCEPT;
CK_RV mock_X_Decrypt__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                     CK_BYTE_PTR encrypted_data, CK_ULONG encrypted_data_len,
                                     CK_BYTE_PTR data, CK_ULONG_PTR data_len) MOCK_NOEXCEPT;

/* mock_C_DecryptUpdate__invalid_handle,
 * mock_X_DecryptUpdate__invalid_handle: CKR_SESSION_HANDLE_INVALID; checks
 * `part_len`. */
CK_RV mock_C_DecryptUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted_part,
                                           CK_ULONG encrypted_part_len, CK_BYTE_PTR part,
                                           CK_ULONG_PTR part_len) MOCK_NOEXCEPT;
CK_RV mock_X_DecryptUpdate__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                           CK_BYTE_PTR encrypted_part, CK_ULONG encrypted_part_len,
                                           CK_BYTE_PTR part, CK_ULONG_PTR part_len) MOCK_NOEXCEPT;

/* mock_C_DecryptFinal__invalid_handle, mock_X_DecryptFinal__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `last_part_len`. */
CK_RV mock_C_DecryptFinal__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR last_part,
                                          CK_ULONG_PTR last_part_len) MOCK_NOEXCEPT;
CK_RV mock_X_DecryptFinal__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                          CK_BYTE_PTR last_part,
                                          CK_ULONG_PTR last_part_len) MOCK_NOEXCEPT;

/* mock_C_DigestInit__invalid_handle, mock_X_DigestInit__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_DigestInit__invalid_handle(CK_SESSION_HANDLE session,
                                        CK_MECHANISM_PTR mechanism) MOCK_NOEXCEPT;
CK_RV mock_X_DigestInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                        CK_MECHANISM_PTR mechanism) MOCK_NOEXCEPT;

/* mock_C_Digest__invalid_handle, mock_X_Digest__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `digest_len`. */
CK_RV mock_C_Digest__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                                    CK_BYTE_PTR digest, CK_ULONG_PTR digest_len) MOCK_NOEXCEPT;
CK_RV mock_X_Digest__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                    CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR digest,
                                    CK_ULONG_PTR digest_len) MOCK_NOEXCEPT;

/* mock_C_DigestUpdate__invalid_handle, mock_X_DigestUpdate__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_DigestUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                          CK_ULONG part_len) MOCK_NOEXCEPT;
CK_RV mock_X_DigestUpdate__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                          CK_BYTE_PTR part, CK_ULONG part_len) MOCK_NOEXCEPT;

/* mock_C_DigestKey__invalid_handle, mock_X_DigestKey__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_DigestKey__invalid_handle(CK_SESSION_HANDLE session,
                                       CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_DigestKey__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                       CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_DigestFinal__invalid_handle, mock_X_DigestFinal__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `digest_len`. */
CK_RV mock_C_DigestFinal__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR digest,
                                         CK_ULONG_PTR digest_len) MOCK_NOEXCEPT;
CK_RV mock_X_DigestFinal__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_BYTE_PTR digest, CK_ULONG_PTR digest_len) MOCK_NOEXCEPT;

/* mock_C_SignInit__invalid_handle, mock_X_SignInit__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_SignInit__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                      CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_SignInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                      CK_MECHANISM_PTR mechanism,
                                      CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_Sign__invalid_handle, mock_X_Sign__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `signature_len`. */
CK_RV mock_C_Sign__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                                  CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) MOCK_NOEXCEPT;
CK_RV mock_X_Sign__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                  CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
                                  CK_ULONG_PTR signature_len) MOCK_NOEXCEPT;

/* mock_C_SignUpdate__invalid_handle, mock_X_SignUpdate__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks that `part_len` is not 0 (the part
 * pointer is not looked at). */
CK_RV mock_C_SignUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                        CK_ULONG part_len) MOCK_NOEXCEPT;
CK_RV mock_X_SignUpdate__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                        CK_BYTE_PTR part, CK_ULONG part_len) MOCK_NOEXCEPT;

/* mock_C_SignFinal__invalid_handle, mock_X_SignFinal__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `signature_len`. */
CK_RV mock_C_SignFinal__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                                       CK_ULONG_PTR signature_len) MOCK_NOEXCEPT;
CK_RV mock_X_SignFinal__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                       CK_BYTE_PTR signature,
                                       CK_ULONG_PTR signature_len) MOCK_NOEXCEPT;

/* mock_C_SignRecoverInit__invalid_handle,
 * mock_X_SignRecoverInit__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_SignRecoverInit__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                             CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_SignRecoverInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                             CK_MECHANISM_PTR mechanism,
                                             CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_SignRecover__invalid_handle, mock_X_SignRecover__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `signature_len`. */
CK_RV mock_C_SignRecover__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                                         CK_ULONG data_len, CK_BYTE_PTR signature,
                                         CK_ULONG_PTR signature_len) MOCK_NOEXCEPT;
CK_RV mock_X_SignRecover__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
                                         CK_ULONG_PTR signature_len) MOCK_NOEXCEPT;

/* mock_C_VerifyInit__invalid_handle, mock_X_VerifyInit__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_VerifyInit__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                        CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_VerifyInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                        CK_MECHANISM_PTR mechanism,
                                        CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_Verify__invalid_handle, mock_X_Verify__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_Verify__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG data_len,
                                    CK_BYTE_PTR signature, CK_ULONG signature_len) MOCK_NOEXCEPT;
CK_RV mock_X_Verify__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                    CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
                                    CK_ULONG signature_len) MOCK_NOEXCEPT;

/* mock_C_VerifyUpdate__invalid_handle, mock_X_VerifyUpdate__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_VerifyUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                          CK_ULONG part_len) MOCK_NOEXCEPT;
CK_RV mock_X_VerifyUpdate__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                          CK_BYTE_PTR part, CK_ULONG part_len) MOCK_NOEXCEPT;

/* mock_C_VerifyFinal__invalid_handle, mock_X_VerifyFinal__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_VerifyFinal__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                                         CK_ULONG signature_len) MOCK_NOEXCEPT;
CK_RV mock_X_VerifyFinal__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_BYTE_PTR signature,
                                         CK_ULONG signature_len) MOCK_NOEXCEPT;

/* mock_C_VerifyRecoverInit__invalid_handle,
 * mock_X_VerifyRecoverInit__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_VerifyRecoverInit__invalid_handle(CK_SESSION_HANDLE session,
                                               CK_MECHANISM_PTR mechanism,
                                               CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;
CK_RV mock_X_VerifyRecoverInit__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                               CK_MECHANISM_PTR mechanism,
                                               CK_OBJECT_HANDLE key) MOCK_NOEXCEPT;

/* mock_C_VerifyRecover__invalid_handle,
 * mock_X_VerifyRecover__invalid_handle: CKR_SESSION_HANDLE_INVALID; checks
 * `data_len`. */
CK_RV mock_C_VerifyRecover__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                                           CK_ULONG signature_len, CK_BYTE_PTR data,
                                           CK_ULONG_PTR data_len) MOCK_NOEXCEPT;
CK_RV mock_X_VerifyRecover__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                           CK_BYTE_PTR signature, CK_ULONG signature_len,
                                           CK_BYTE_PTR data, CK_ULONG_PTR data_len) MOCK_NOEXCEPT;

/* mock_C_DigestEncryptUpdate__invalid_handle,
 * mock_X_DigestEncryptUpdate__invalid_handle: CKR_SESSION_HANDLE_INVALID;
 * checks `enc_part_len`. */
CK_RV mock_C_DigestEncryptUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                                 CK_ULONG part_len, CK_BYTE_PTR enc_part,
                                                 CK_ULONG_PTR enc_part_len) MOCK_NOEXCEPT;
CK_RV mock_X_DigestEncryptUpdate__invalid_handle(CK_X_FUNCTION_LIST *self,
                                                 CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                                 CK_ULONG part_len, CK_BYTE_PTR enc_part,
                                                 CK_ULONG_PTR enc_part_len) MOCK_NOEXCEPT;

/* mock_C_DecryptDigestUpdate__invalid_handle,
 * mock_X_DecryptDigestUpdate__invalid_handle: CKR_SESSION_HANDLE_INVALID;
 * checks `part_len`. */
CK_RV mock_C_DecryptDigestUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR enc_part,
                                                 CK_ULONG enc_part_len, CK_BYTE_PTR part,
                                                 CK_ULONG_PTR part_len) MOCK_NOEXCEPT;
CK_RV mock_X_DecryptDigestUpdate__invalid_handle(CK_X_FUNCTION_LIST *self,
                                                 CK_SESSION_HANDLE session, CK_BYTE_PTR enc_part,
                                                 CK_ULONG enc_part_len, CK_BYTE_PTR part,
                                                 CK_ULONG_PTR part_len) MOCK_NOEXCEPT;

/* mock_C_SignEncryptUpdate__invalid_handle,
 * mock_X_SignEncryptUpdate__invalid_handle: CKR_SESSION_HANDLE_INVALID;
 * checks `enc_part_len`. */
CK_RV mock_C_SignEncryptUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR part,
                                               CK_ULONG part_len, CK_BYTE_PTR enc_part,
                                               CK_ULONG_PTR enc_part_len) MOCK_NOEXCEPT;
CK_RV mock_X_SignEncryptUpdate__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                               CK_BYTE_PTR part, CK_ULONG part_len,
                                               CK_BYTE_PTR enc_part,
                                               CK_ULONG_PTR enc_part_len) MOCK_NOEXCEPT;

/* mock_C_DecryptVerifyUpdate__invalid_handle,
 * mock_X_DecryptVerifyUpdate__invalid_handle: CKR_SESSION_HANDLE_INVALID;
 * checks `part_len`. */
CK_RV mock_C_DecryptVerifyUpdate__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR enc_part,
                                                 CK_ULONG enc_part_len, CK_BYTE_PTR part,
                                                 CK_ULONG_PTR part_len) MOCK_NOEXCEPT;
CK_RV mock_X_DecryptVerifyUpdate__invalid_handle(CK_X_FUNCTION_LIST *self,
                                                 CK_SESSION_HANDLE session, CK_BYTE_PTR enc_part,
                                                 CK_ULONG enc_part_len, CK_BYTE_PTR part,
                                                 CK_ULONG_PTR part_len) MOCK_NOEXCEPT;

/* mock_C_GenerateKey__invalid_handle, mock_X_GenerateKey__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_GenerateKey__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                         CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                         CK_OBJECT_HANDLE_PTR key) MOCK_NOEXCEPT;
CK_RV mock_X_GenerateKey__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                         CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR templ,
                                         CK_ULONG count, CK_OBJECT_HANDLE_PTR key) MOCK_NOEXCEPT;

/* mock_C_GenerateKeyPair__invalid_handle,
 * mock_X_GenerateKeyPair__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_GenerateKeyPair__invalid_handle(
    CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR public_key_template,
    CK_ULONG public_key_count, CK_ATTRIBUTE_PTR private_key_template, CK_ULONG private_key_count,
    CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) MOCK_NOEXCEPT;
CK_RV mock_X_GenerateKeyPair__invalid_handle(
    CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
    CK_ATTRIBUTE_PTR public_key_template, CK_ULONG public_key_count,
    CK_ATTRIBUTE_PTR private_key_template, CK_ULONG private_key_count,
    CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) MOCK_NOEXCEPT;

/* mock_C_WrapKey__invalid_handle, mock_X_WrapKey__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; checks `wrapped_key_len`. */
CK_RV mock_C_WrapKey__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                     CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key,
                                     CK_BYTE_PTR wrapped_key,
                                     CK_ULONG_PTR wrapped_key_len) MOCK_NOEXCEPT;
CK_RV mock_X_WrapKey__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                     CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping_key,
                                     CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped_key,
                                     CK_ULONG_PTR wrapped_key_len) MOCK_NOEXCEPT;

/* mock_C_UnwrapKey__invalid_handle, mock_X_UnwrapKey__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_UnwrapKey__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                       CK_OBJECT_HANDLE unwrapping_key, CK_BYTE_PTR wrapped_key,
                                       CK_ULONG wrapped_key_len, CK_ATTRIBUTE_PTR templ,
                                       CK_ULONG count, CK_OBJECT_HANDLE_PTR key) MOCK_NOEXCEPT;
CK_RV mock_X_UnwrapKey__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                       CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrapping_key,
                                       CK_BYTE_PTR wrapped_key, CK_ULONG wrapped_key_len,
                                       CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                       CK_OBJECT_HANDLE_PTR key) MOCK_NOEXCEPT;

/* mock_C_DeriveKey__invalid_handle, mock_X_DeriveKey__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_DeriveKey__invalid_handle(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                       CK_OBJECT_HANDLE base_key, CK_ATTRIBUTE_PTR templ,
                                       CK_ULONG count, CK_OBJECT_HANDLE_PTR key) MOCK_NOEXCEPT;
CK_RV mock_X_DeriveKey__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                       CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base_key,
                                       CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                                       CK_OBJECT_HANDLE_PTR key) MOCK_NOEXCEPT;

/* mock_C_SeedRandom__invalid_handle, mock_X_SeedRandom__invalid_handle:
 * CKR_SESSION_HANDLE_INVALID; no check. */
CK_RV mock_C_SeedRandom__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR seed,
                                        CK_ULONG seed_len) MOCK_NOEXCEPT;
CK_RV mock_X_SeedRandom__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                        CK_BYTE_PTR seed, CK_ULONG seed_len) MOCK_NOEXCEPT;

/* mock_C_GenerateRandom__invalid_handle,
 * mock_X_GenerateRandom__invalid_handle: CKR_SESSION_HANDLE_INVALID; no
 * check. */
CK_RV mock_C_GenerateRandom__invalid_handle(CK_SESSION_HANDLE session, CK_BYTE_PTR random_data,
                                            CK_ULONG random_len) MOCK_NOEXCEPT;
CK_RV mock_X_GenerateRandom__invalid_handle(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE session,
                                            CK_BYTE_PTR random_data,
                                            CK_ULONG random_len) MOCK_NOEXCEPT;

/* mock_C_GetFunctionStatus__not_parallel: CKR_FUNCTION_NOT_PARALLEL without
 * looking at the handle. No self-passing twin (the self-passing list has no
 * such slot). */
CK_RV mock_C_GetFunctionStatus__not_parallel(CK_SESSION_HANDLE session) MOCK_NOEXCEPT;

/* mock_C_CancelFunction__not_parallel: CKR_FUNCTION_NOT_PARALLEL without
 * looking at the handle. No self-passing twin. */
CK_RV mock_C_CancelFunction__not_parallel(CK_SESSION_HANDLE session) MOCK_NOEXCEPT;

/* mock_C_WaitForSlotEvent__no_event, mock_X_WaitForSlotEvent__no_event:
 * CKR_NO_EVENT at once, whatever the flags; checks `slot`. */
CK_RV mock_C_WaitForSlotEvent__no_event(CK_FLAGS flags, CK_SLOT_ID_PTR slot,
                                        CK_VOID_PTR reserved) MOCK_NOEXCEPT;
CK_RV mock_X_WaitForSlotEvent__no_event(CK_X_FUNCTION_LIST *self, CK_FLAGS flags,
                                        CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) MOCK_NOEXCEPT;

/* ---- Standalone failing entry points, in no list ---------------------
 * The __fail_first entries fail the first call of a two-call sequence
 * (size query, then fetch); the __fail_late entries let the size query
 * succeed and fail the fetch. */

/* mock_C_Initialize__fails: CKR_FUNCTION_FAILED; checks nothing, changes no
 * state (the module stays as it was, initialized or not).
 * mock_X_Initialize__fails forwards to it. */
CK_RV mock_C_Initialize__fails(CK_VOID_PTR init_args) MOCK_NOEXCEPT;
CK_RV mock_X_Initialize__fails(CK_X_FUNCTION_LIST *self, CK_VOID_PTR init_args) MOCK_NOEXCEPT;

/* mock_C_GetSlotList__fail_first: CKR_VENDOR_DEFINED on every call; checks
 * and writes nothing. */
CK_RV mock_C_GetSlotList__fail_first(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list,
                                     CK_ULONG_PTR count) MOCK_NOEXCEPT;

/* mock_C_GetSlotList__fail_late: without a list buffer it is
 * mock_C_GetSlotList (mock.h), so the count query succeeds; with a buffer
 * it returns CKR_VENDOR_DEFINED and writes nothing. */
CK_RV mock_C_GetSlotList__fail_late(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list,
                                    CK_ULONG_PTR count) MOCK_NOEXCEPT;

/* mock_C_GetTokenInfo__not_initialized: mock_C_GetTokenInfo (mock.h) with
 * the same arguments and result; on CKR_OK the record it filled has
 * CKF_TOKEN_INITIALIZED cleared (the other flags stay). */
CK_RV mock_C_GetTokenInfo__not_initialized(CK_SLOT_ID slot_id,
                                           CK_TOKEN_INFO_PTR info) MOCK_NOEXCEPT;

/* mock_C_OpenSession__fails: CKR_DEVICE_ERROR; checks `session` (the out
 * pointer); opens nothing. */
CK_RV mock_C_OpenSession__fails(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR application,
                                CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session) MOCK_NOEXCEPT;

/* mock_C_GetAttributeValue__fail_first: CKR_FUNCTION_REJECTED; checks and
 * writes nothing. */
CK_RV mock_C_GetAttributeValue__fail_first(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           CK_ATTRIBUTE_PTR templ, CK_ULONG count) MOCK_NOEXCEPT;

/* mock_C_GetAttributeValue__fail_late: a template in which some entry has
 * a value buffer is answered CKR_FUNCTION_FAILED before anything is looked
 * up or written; a pure length query (every pValue null), an empty
 * template or a null one is mock_C_GetAttributeValue (mock.h) with the same
 * arguments. */
CK_RV mock_C_GetAttributeValue__fail_late(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                          CK_ATTRIBUTE_PTR templ, CK_ULONG count) MOCK_NOEXCEPT;

/* mock_C_FindObjectsInit__fails: CKR_DEVICE_MEMORY; checks nothing and
 * starts no search. */
CK_RV mock_C_FindObjectsInit__fails(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ,
                                    CK_ULONG count) MOCK_NOEXCEPT;

/* mock_C_FindObjects__fails: CKR_DEVICE_REMOVED; checks `count` (the
 * object-count pointer); writes nothing. */
CK_RV mock_C_FindObjects__fails(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                                CK_ULONG max_object_count, CK_ULONG_PTR count) MOCK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MOCK_VARIANTS_H */
