/* mock-functions: the 68 entry points of the PKCS #11 function list, in one
 * list, from which every place that names them all is generated: the
 * declarations of mock.h, the list mock_module, the failing lists of
 * mock-variants.h, the generated entries of the fault rules and the trace,
 * and the names TESSIK_FAIL takes.
 *
 * MOCK_FUNCTIONS(X) calls X once for each slot of CK_FUNCTION_LIST after its
 * version, in the list's order:
 *
 *   X(name, entry, params, args, in, out)
 *
 *   name    the slot without its "C_" (GetSlotList for C_GetSlotList);
 *   entry   the token's own entry point for the slot (mock.h);
 *   params  its parameters, typed, under the standard's names;
 *   args    the same names as an argument list;
 *   in      how the trace shows the arguments, and
 *   out     what a call that ran handed back (its result is `rv` there).
 *
 * `in` and `out` are written in the words of the trace (NUM, TEMPLATE,
 * LENGTH_OUT, ...; mock-controls.cpp says what each shows); they are
 * expanded only where the trace is generated, so a program that includes
 * this header never meets them. The token checks the list against the
 * structure when it is built: a slot of CK_FUNCTION_LIST without its row,
 * a row out of order and a row whose parameters are not the slot's type
 * all fail the build (mock.cpp).
 *
 * A new entry point of the standard is one row here, in its place, plus the
 * token's entry point and its answer in the failing lists
 * (MOCK_NO_SLOTS_<name> in mock-variants.h). */
#ifndef TESSIK_MOCK_FUNCTIONS_H
#define TESSIK_MOCK_FUNCTIONS_H

#include "pkcs11.h"

/* C_Initialize first (MOCK_FUNCTION_INITIALIZE): the token's
 * initialization reads the settings that decide how the call is answered
 * and recorded, then answers it by the fault rules and writes its trace
 * line itself. Every later slot (MOCK_FUNCTIONS_AFTER_INITIALIZE) gets a
 * generated entry that does both while a control is active. */
#define MOCK_FUNCTIONS(X) MOCK_FUNCTION_INITIALIZE(X) MOCK_FUNCTIONS_AFTER_INITIALIZE(X)

#define MOCK_FUNCTION_INITIALIZE(X)                                                                \
    X(Initialize, mock_C_Initialize, (CK_VOID_PTR pInitArgs), (pInitArgs), INIT_ARGS(pInitArgs), )

#define MOCK_FUNCTIONS_AFTER_INITIALIZE(X)                                                         \
    X(Finalize, mock_C_Finalize, (CK_VOID_PTR pReserved), (pReserved), , )                         \
    X(GetInfo, mock_C_GetInfo, (CK_INFO_PTR pInfo), (pInfo), , )                                   \
    X(GetFunctionList, mock_C_GetFunctionList_not_supported,                                       \
      (CK_FUNCTION_LIST_PTR_PTR ppFunctionList), (ppFunctionList), , )                             \
    X(GetSlotList, mock_C_GetSlotList,                                                             \
      (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount),                    \
      (tokenPresent, pSlotList, pulCount), BOOL(tokenPresent) NULL_IF(pSlotList) AT(pulCount),     \
      OK_NUMBERS(pSlotList, pulCount) LENGTH_OUT(pulCount))                                        \
    X(GetSlotInfo, mock_C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo),                \
      (slotID, pInfo), NUM(slotID), )                                                              \
    X(GetTokenInfo, mock_C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo),             \
      (slotID, pInfo), NUM(slotID), )                                                              \
    X(GetMechanismList, mock_C_GetMechanismList,                                                   \
      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),            \
      (slotID, pMechanismList, pulCount), NUM(slotID) NULL_IF(pMechanismList) AT(pulCount),        \
      OK_MECHANISMS(pMechanismList, pulCount) LENGTH_OUT(pulCount))                                \
    X(GetMechanismInfo, mock_C_GetMechanismInfo,                                                   \
      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo),                    \
      (slotID, type, pInfo), NUM(slotID) MECH_TYPE(type), )                                        \
    X(InitToken, mock_C_InitToken__specific_args,                                                  \
      (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel),        \
      (slotID, pPin, ulPinLen, pLabel), NUM(slotID) NUM(ulPinLen) TEXT(pLabel, 32), )              \
    X(InitPIN, mock_C_InitPIN__specific_args,                                                      \
      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),                       \
      (hSession, pPin, ulPinLen), NUM(hSession) NUM(ulPinLen), )                                   \
    X(SetPIN, mock_C_SetPIN__specific_args,                                                        \
      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,                     \
       CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen),                                                \
      (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen),                                            \
      NUM(hSession) NUM(ulOldLen) NUM(ulNewLen), )                                                 \
    X(OpenSession, mock_C_OpenSession,                                                             \
      (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,              \
       CK_SESSION_HANDLE_PTR phSession),                                                           \
      (slotID, flags, pApplication, Notify, phSession), NUM(slotID) NUM(flags), OK_AT(phSession))  \
    X(CloseSession, mock_C_CloseSession, (CK_SESSION_HANDLE hSession), (hSession),                 \
      NUM(hSession), )                                                                             \
    X(CloseAllSessions, mock_C_CloseAllSessions, (CK_SLOT_ID slotID), (slotID), NUM(slotID), )     \
    X(GetSessionInfo, mock_C_GetSessionInfo,                                                       \
      (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo), (hSession, pInfo), NUM(hSession), ) \
    X(GetOperationState, mock_C_GetOperationState,                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,                                    \
       CK_ULONG_PTR pulOperationStateLen),                                                         \
      (hSession, pOperationState, pulOperationStateLen),                                           \
      NUM(hSession) NULL_IF(pOperationState) AT(pulOperationStateLen),                             \
      LENGTH_OUT(pulOperationStateLen))                                                            \
    X(SetOperationState, mock_C_SetOperationState,                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,      \
       CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey),                      \
      (hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey),        \
      NUM(hSession) NUM(ulOperationStateLen) NUM(hEncryptionKey) NUM(hAuthenticationKey), )        \
    X(Login, mock_C_Login,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,                    \
       CK_ULONG ulPinLen),                                                                         \
      (hSession, userType, pPin, ulPinLen), NUM(hSession) USER(userType) NUM(ulPinLen), )          \
    X(Logout, mock_C_Logout, (CK_SESSION_HANDLE hSession), (hSession), NUM(hSession), )            \
    X(CreateObject, mock_C_CreateObject,                                                           \
      (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,                   \
       CK_OBJECT_HANDLE_PTR phObject),                                                             \
      (hSession, pTemplate, ulCount, phObject),                                                    \
      NUM(hSession) TEMPLATE(pTemplate, ulCount) NUM(ulCount), OK_AT(phObject))                    \
    X(CopyObject, mock_C_CopyObject,                                                               \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
       CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject),                                        \
      (hSession, hObject, pTemplate, ulCount, phNewObject),                                        \
      NUM(hSession) NUM(hObject) TEMPLATE(pTemplate, ulCount) NUM(ulCount), OK_AT(phNewObject))    \
    X(DestroyObject, mock_C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject), \
      (hSession, hObject), NUM(hSession) NUM(hObject), )                                           \
    X(GetObjectSize, mock_C_GetObjectSize,                                                         \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize),                \
      (hSession, hObject, pulSize), NUM(hSession) NUM(hObject), OK_AT(pulSize))                    \
    X(GetAttributeValue, mock_C_GetAttributeValue,                                                 \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
       CK_ULONG ulCount),                                                                          \
      (hSession, hObject, pTemplate, ulCount),                                                     \
      NUM(hSession) NUM(hObject) REQUEST(pTemplate, ulCount) NUM(ulCount),                         \
      ANSWER(pTemplate, ulCount))                                                                  \
    X(SetAttributeValue, mock_C_SetAttributeValue,                                                 \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
       CK_ULONG ulCount),                                                                          \
      (hSession, hObject, pTemplate, ulCount),                                                     \
      NUM(hSession) NUM(hObject) TEMPLATE(pTemplate, ulCount) NUM(ulCount), )                      \
    X(FindObjectsInit, mock_C_FindObjectsInit,                                                     \
      (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),                  \
      (hSession, pTemplate, ulCount), NUM(hSession) TEMPLATE(pTemplate, ulCount) NUM(ulCount), )   \
    X(FindObjects, mock_C_FindObjects,                                                             \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,       \
       CK_ULONG_PTR pulObjectCount),                                                               \
      (hSession, phObject, ulMaxObjectCount, pulObjectCount), NUM(hSession) NUM(ulMaxObjectCount), \
      OK_NUMBERS(phObject, pulObjectCount) OK_AT(pulObjectCount))                                  \
    X(FindObjectsFinal, mock_C_FindObjectsFinal, (CK_SESSION_HANDLE hSession), (hSession),         \
      NUM(hSession), )                                                                             \
    X(EncryptInit, mock_C_EncryptInit,                                                             \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
      (hSession, pMechanism, hKey), NUM(hSession) MECH(pMechanism) NUM(hKey), )                    \
    X(Encrypt, mock_C_Encrypt,                                                                     \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                          \
       CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen),                              \
      (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen),                           \
      NUM(hSession) NUM(ulDataLen) NULL_IF(pEncryptedData) AT(pulEncryptedDataLen),                \
      LENGTH_OUT(pulEncryptedDataLen))                                                             \
    X(EncryptUpdate, mock_C_EncryptUpdate,                                                         \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                          \
       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen),                              \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen),                           \
      NUM(hSession) NUM(ulPartLen) NULL_IF(pEncryptedPart) AT(pulEncryptedPartLen),                \
      LENGTH_OUT(pulEncryptedPartLen))                                                             \
    X(EncryptFinal, mock_C_EncryptFinal,                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                                 \
       CK_ULONG_PTR pulLastEncryptedPartLen),                                                      \
      (hSession, pLastEncryptedPart, pulLastEncryptedPartLen),                                     \
      NUM(hSession) NULL_IF(pLastEncryptedPart) AT(pulLastEncryptedPartLen),                       \
      LENGTH_OUT(pulLastEncryptedPartLen))                                                         \
    X(DecryptInit, mock_C_DecryptInit,                                                             \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
      (hSession, pMechanism, hKey), NUM(hSession) MECH(pMechanism) NUM(hKey), )                    \
    X(Decrypt, mock_C_Decrypt,                                                                     \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,        \
       CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen),                                                \
      (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen),                           \
      NUM(hSession) NUM(ulEncryptedDataLen) NULL_IF(pData) AT(pulDataLen), LENGTH_OUT(pulDataLen)) \
    X(DecryptUpdate, mock_C_DecryptUpdate,                                                         \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                                \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen),                           \
      NUM(hSession) NUM(ulEncryptedPartLen) NULL_IF(pPart) AT(pulPartLen), LENGTH_OUT(pulPartLen)) \
    X(DecryptFinal, mock_C_DecryptFinal,                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),            \
      (hSession, pLastPart, pulLastPartLen), NUM(hSession) NULL_IF(pLastPart) AT(pulLastPartLen),  \
      LENGTH_OUT(pulLastPartLen))                                                                  \
    X(DigestInit, mock_C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism),    \
      (hSession, pMechanism), NUM(hSession) MECH(pMechanism), )                                    \
    X(Digest, mock_C_Digest,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,     \
       CK_ULONG_PTR pulDigestLen),                                                                 \
      (hSession, pData, ulDataLen, pDigest, pulDigestLen),                                         \
      NUM(hSession) NUM(ulDataLen) NULL_IF(pDigest) AT(pulDigestLen), LENGTH_OUT(pulDigestLen))    \
    X(DigestUpdate, mock_C_DigestUpdate,                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                         \
      (hSession, pPart, ulPartLen), NUM(hSession) NUM(ulPartLen), )                                \
    X(DigestKey, mock_C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey),            \
      (hSession, hKey), NUM(hSession) NUM(hKey), )                                                 \
    X(DigestFinal, mock_C_DigestFinal,                                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen),                \
      (hSession, pDigest, pulDigestLen), NUM(hSession) NULL_IF(pDigest) AT(pulDigestLen),          \
      LENGTH_OUT(pulDigestLen))                                                                    \
    X(SignInit, mock_C_SignInit,                                                                   \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
      (hSession, pMechanism, hKey), NUM(hSession) MECH(pMechanism) NUM(hKey), )                    \
    X(Sign, mock_C_Sign,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
       CK_ULONG_PTR pulSignatureLen),                                                              \
      (hSession, pData, ulDataLen, pSignature, pulSignatureLen),                                   \
      NUM(hSession) NUM(ulDataLen) NULL_IF(pSignature) AT(pulSignatureLen),                        \
      LENGTH_OUT(pulSignatureLen))                                                                 \
    X(SignUpdate, mock_C_SignUpdate,                                                               \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                         \
      (hSession, pPart, ulPartLen), NUM(hSession) NUM(ulPartLen), )                                \
    X(SignFinal, mock_C_SignFinal,                                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen),          \
      (hSession, pSignature, pulSignatureLen),                                                     \
      NUM(hSession) NULL_IF(pSignature) AT(pulSignatureLen), LENGTH_OUT(pulSignatureLen))          \
    X(SignRecoverInit, mock_C_SignRecoverInit,                                                     \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
      (hSession, pMechanism, hKey), NUM(hSession) MECH(pMechanism) NUM(hKey), )                    \
    X(SignRecover, mock_C_SignRecover,                                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
       CK_ULONG_PTR pulSignatureLen),                                                              \
      (hSession, pData, ulDataLen, pSignature, pulSignatureLen),                                   \
      NUM(hSession) NUM(ulDataLen) NULL_IF(pSignature) AT(pulSignatureLen),                        \
      LENGTH_OUT(pulSignatureLen))                                                                 \
    X(VerifyInit, mock_C_VerifyInit,                                                               \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
      (hSession, pMechanism, hKey), NUM(hSession) MECH(pMechanism) NUM(hKey), )                    \
    X(Verify, mock_C_Verify,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,  \
       CK_ULONG ulSignatureLen),                                                                   \
      (hSession, pData, ulDataLen, pSignature, ulSignatureLen),                                    \
      NUM(hSession) NUM(ulDataLen) NUM(ulSignatureLen), )                                          \
    X(VerifyUpdate, mock_C_VerifyUpdate,                                                           \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),                         \
      (hSession, pPart, ulPartLen), NUM(hSession) NUM(ulPartLen), )                                \
    X(VerifyFinal, mock_C_VerifyFinal,                                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen),               \
      (hSession, pSignature, ulSignatureLen), NUM(hSession) NUM(ulSignatureLen), )                 \
    X(VerifyRecoverInit, mock_C_VerifyRecoverInit,                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),            \
      (hSession, pMechanism, hKey), NUM(hSession) MECH(pMechanism) NUM(hKey), )                    \
    X(VerifyRecover, mock_C_VerifyRecover,                                                         \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,                \
       CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen),                                                \
      (hSession, pSignature, ulSignatureLen, pData, pulDataLen),                                   \
      NUM(hSession) NUM(ulSignatureLen) NULL_IF(pData) AT(pulDataLen), LENGTH_OUT(pulDataLen))     \
    X(DigestEncryptUpdate, mock_C_DigestEncryptUpdate,                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                          \
       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen),                              \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen),                           \
      NUM(hSession) NUM(ulPartLen) NULL_IF(pEncryptedPart) AT(pulEncryptedPartLen),                \
      LENGTH_OUT(pulEncryptedPartLen))                                                             \
    X(DecryptDigestUpdate, mock_C_DecryptDigestUpdate,                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                                \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen),                           \
      NUM(hSession) NUM(ulEncryptedPartLen) NULL_IF(pPart) AT(pulPartLen), LENGTH_OUT(pulPartLen)) \
    X(SignEncryptUpdate, mock_C_SignEncryptUpdate,                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                          \
       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen),                              \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen),                           \
      NUM(hSession) NUM(ulPartLen) NULL_IF(pEncryptedPart) AT(pulEncryptedPartLen),                \
      LENGTH_OUT(pulEncryptedPartLen))                                                             \
    X(DecryptVerifyUpdate, mock_C_DecryptVerifyUpdate,                                             \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                                \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen),                           \
      NUM(hSession) NUM(ulEncryptedPartLen) NULL_IF(pPart) AT(pulPartLen), LENGTH_OUT(pulPartLen)) \
    X(GenerateKey, mock_C_GenerateKey,                                                             \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,        \
       CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey),                                              \
      (hSession, pMechanism, pTemplate, ulCount, phKey),                                           \
      NUM(hSession) MECH(pMechanism) TEMPLATE(pTemplate, ulCount) NUM(ulCount), OK_AT(phKey))      \
    X(GenerateKeyPair, mock_C_GenerateKeyPair,                                                     \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                                    \
       CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,                    \
       CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,                  \
       CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey),                       \
      (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,   \
       ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey),                                     \
      NUM(hSession) MECH(pMechanism) TEMPLATE(pPublicKeyTemplate, ulPublicKeyAttributeCount)       \
          NUM(ulPublicKeyAttributeCount) TEMPLATE(pPrivateKeyTemplate, ulPrivateKeyAttributeCount) \
              NUM(ulPrivateKeyAttributeCount),                                                     \
      OK_AT(phPublicKey) OK_AT(phPrivateKey))                                                      \
    X(WrapKey, mock_C_WrapKey,                                                                     \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,     \
       CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),             \
      (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen),                   \
      NUM(hSession) MECH(pMechanism) NUM(hWrappingKey) NUM(hKey) NULL_IF(pWrappedKey)              \
          AT(pulWrappedKeyLen),                                                                    \
      LENGTH_OUT(pulWrappedKeyLen))                                                                \
    X(UnwrapKey, mock_C_UnwrapKey,                                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,   \
       CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,              \
       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),                                     \
      (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,              \
       ulAttributeCount, phKey),                                                                   \
      NUM(hSession) MECH(pMechanism) NUM(hUnwrappingKey) NUM(ulWrappedKeyLen)                      \
          TEMPLATE(pTemplate, ulAttributeCount) NUM(ulAttributeCount),                             \
      OK_AT(phKey))                                                                                \
    X(DeriveKey, mock_C_DeriveKey,                                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,         \
       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),         \
      (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey),                        \
      NUM(hSession) MECH(pMechanism) NUM(hBaseKey) TEMPLATE(pTemplate, ulAttributeCount)           \
          NUM(ulAttributeCount),                                                                   \
      OK_AT(phKey))                                                                                \
    X(SeedRandom, mock_C_SeedRandom,                                                               \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen),                         \
      (hSession, pSeed, ulSeedLen), NUM(hSession) NUM(ulSeedLen), )                                \
    X(GenerateRandom, mock_C_GenerateRandom,                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen),                  \
      (hSession, RandomData, ulRandomLen), NUM(hSession) NUM(ulRandomLen), )                       \
    X(GetFunctionStatus, mock_C_GetFunctionStatus, (CK_SESSION_HANDLE hSession), (hSession),       \
      NUM(hSession), )                                                                             \
    X(CancelFunction, mock_C_CancelFunction, (CK_SESSION_HANDLE hSession), (hSession),             \
      NUM(hSession), )                                                                             \
    X(WaitForSlotEvent, mock_C_WaitForSlotEvent,                                                   \
      (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved), (flags, pSlot, pReserved),    \
      NUM(flags), OK_AT(pSlot))

#endif /* TESSIK_MOCK_FUNCTIONS_H */
