/* mock: the mock PKCS #11 token, for test programs that link it directly.
 *
 * A consumer that loads the module reaches all of this through the one
 * exported function, C_GetFunctionList. A test program that links the
 * token library (tessik-mock) instead uses the list `mock_module` and the
 * entry points below directly, and calls mock_module_init() before anything
 * else.
 *
 * The token's picture is fixed: slot MOCK_SLOT_ONE_ID (52) holds the token,
 * slot MOCK_SLOT_TWO_ID (134) is empty; the default objects have the
 * handles 2 to 6; every session and every new object takes the next handle
 * of one module-wide counter (the first is 101), which never resets while
 * the library stays loaded. The user PIN after C_Initialize is "tiwa"; one
 * login (CKU_USER or CKU_SO) counts for every session.
 *
 * Every function here, the exported C_GetFunctionList and the lists' entry
 * points may be called from several threads at once: each call holds one
 * module-wide lock for its whole run, so concurrent callers get the answers
 * the same calls made one after another would give. The login is still one
 * flag for every session, and so for every thread.
 *
 * WARNING: `mock_module` is one writable list shared by every caller; the
 * exported C_GetFunctionList writes its C_Initialize slot (the checking
 * override) and its C_GetFunctionList slot each time it is called. A test
 * that wants to change entries copies the list first.
 *
 * Nothing that these functions hand out is to be freed by the caller.
 * Everything a caller passes in is copied. */
#ifndef TESSIK_MOCK_H
#define TESSIK_MOCK_H

#include <stdbool.h>

#include "mock-functions.h"
#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points never let an exception out; C++ sees them as noexcept, and
 * a definition must say so too. */
#ifdef __cplusplus
#define MOCK_NOEXCEPT noexcept
#else
#define MOCK_NOEXCEPT
#endif

/* The slot that holds the token, and the removable slot without one. */
#define MOCK_SLOT_ONE_ID ((CK_SLOT_ID)52)
#define MOCK_SLOT_TWO_ID ((CK_SLOT_ID)134)

/* The handles of the default objects, restored by every C_Initialize.
 * Objects 3 and 5 are private (CKA_PRIVATE true): while no user is logged
 * in, lookups answer CKR_USER_NOT_LOGGED_IN and searches skip them. */
#define MOCK_LABELLED_DATA ((CK_OBJECT_HANDLE)2)          /* CKO_DATA "HTBP DNVYB" */
#define MOCK_PRIVATE_KEY_CAPITALIZE ((CK_OBJECT_HANDLE)3) /* decrypt, wrap, derive */
#define MOCK_PUBLIC_KEY_CAPITALIZE ((CK_OBJECT_HANDLE)4)  /* encrypt */
#define MOCK_PRIVATE_KEY_PREFIX ((CK_OBJECT_HANDLE)5)     /* sign, always authenticate */
#define MOCK_PUBLIC_KEY_PREFIX ((CK_OBJECT_HANDLE)6)      /* verify */

/* The PINs: the user PIN after every C_Initialize, and the one PIN that
 * C_InitToken, C_InitPIN and C_SetPIN accept and install. No NUL is part of
 * either PIN; pass the lengths 4 and 8. */
#define MOCK_DEFAULT_PIN "tiwa"
#define MOCK_SPECIFIC_PIN "MINT JAR"
/* The label C_InitToken accepts, read as a NUL-terminated text. */
#define MOCK_TOKEN_LABEL "HTBP DNVYB"

/* The initialization argument that the exported list's C_Initialize
 * insists on: pass it as pReserved of CK_C_INITIALIZE_ARGS. */
#define MOCK_INITIALIZE_ARG "initialize-arg"

/* mock_module: the token's PKCS #11 2.40 function list, with the working
 * entry points below in the standard order. Reached directly, its
 * C_Initialize slot holds mock_C_Initialize, which does not check pReserved,
 * until the exported C_GetFunctionList has been called once in the process.
 * Not to be freed. */
extern CK_FUNCTION_LIST mock_module;

/* mock_module_init: creates the module's initialization mutex and
 * registers the fork handlers (a fork waits for the call in progress; the
 * child starts with the token's locks free) the first time it is called;
 * later calls do nothing. Call it before anything else when linking the
 * token directly. Safe to call from any thread. */
void mock_module_init(void) MOCK_NOEXCEPT;

/* mock_module_initialized: true while the module is initialized (after a
 * successful C_Initialize and before C_Finalize). */
bool mock_module_initialized(void) MOCK_NOEXCEPT;

/* mock_module_reset: tears the module down as C_Finalize does (sessions,
 * session objects, token objects, PIN, login) and puts the default token
 * objects back. Afterwards the module is not initialized; a test fixture
 * calls it between tests so that no test depends on another. */
void mock_module_reset(void) MOCK_NOEXCEPT;

/* mock_module_set_fail_rules: makes calls through mock_module (and through
 * the list the exported C_GetFunctionList hands out, which is the same
 * list) fail by rule, as TESSIK_FAIL does for a consumer that loads the
 * module; see docs/environment.md for the grammar. `rules` replaces the
 * rules in force at once, without re-initializing, and the calls of every
 * entry point are counted afresh from the next one. C_Initialize leaves
 * these rules and their counts alone and does not read TESSIK_FAIL while
 * they are set; an empty text sets no rule. NULL drops them and hands the
 * rules back to TESSIK_FAIL, read at the next C_Initialize.
 * CKR_OK; CKR_ARGUMENTS_BAD for a malformed text, after one line on
 * standard error that names this function, the rule and what is wrong with
 * it; the rules in force are then unchanged. The text is not kept.
 * WARNING: while rules (or a trace) are active, the list's slots hold
 * generated entries instead of the mock_C_ entry points below. */
CK_RV mock_module_set_fail_rules(const char *rules) MOCK_NOEXCEPT;

/* mock_module_get_findings: the findings of the misuse checks that
 * TESSIK_CHECK turns on (see docs/checks.md), since the module was loaded
 * or the last mock_module_reset: *count gets their number and, when
 * `lines` is not NULL, *lines a NUL-terminated text of their lines, each
 * the "tessik: check: ..." line of one finding ended by a line feed (the
 * hints left out), which the caller frees with free(). The first 1 MiB of
 * lines is kept; findings after it are counted only. The checks see calls
 * through the list (mock_module, and the list C_GetFunctionList hands
 * out), not direct calls of the mock_C_ entry points. CKR_OK;
 * CKR_ARGUMENTS_BAD for a null `count`; CKR_HOST_MEMORY when the copy
 * cannot be made (nothing is written then). */
CK_RV mock_module_get_findings(CK_ULONG *count, char **lines) MOCK_NOEXCEPT;

/* mock_module_set_mechanisms: chooses the mechanism profile of the next
 * C_Initialize and of every one after it, as TESSIK_MECHANISMS does for a
 * consumer that loads the module (see docs/mechanisms.md): "standard"
 * adds the standard mechanisms to the two vendor ones, the empty text
 * keeps the vendor mechanisms only. The running initialization keeps its
 * profile until C_Finalize. C_Initialize does not read TESSIK_MECHANISMS
 * while a profile is chosen here; NULL hands the choice back to it.
 * CKR_OK; CKR_ARGUMENTS_BAD for any other text, after one line on standard
 * error that names this function and the accepted values; the choice in
 * force is then unchanged. The text is not kept. */
CK_RV mock_module_set_mechanisms(const char *profile) MOCK_NOEXCEPT;

/* mock_module_enumerate_func: called for each object by
 * mock_module_enumerate_objects with its handle, its attribute array
 * (borrowed, ended by a record of type CKA_ARRAY_END; do not keep or free
 * it) and the caller's context; returns true to go on, false to stop. */
typedef bool (*mock_module_enumerate_func)(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs,
                                           void *user_data);

/* mock_module_enumerate_objects: walks every token object, then, when
 * `session` names an open session, that session's objects, calling `func`
 * for each until it returns false. Private objects are visited too, logged
 * in or not. An unknown session handle (or 0) walks the token objects only.
 * WARNING: the token object table must exist (after C_Initialize or
 * mock_module_reset) and `func` must not be null; either violation stops
 * the process with an assertion failure. `func` must not create, destroy
 * or change objects. It runs while the walk holds the token's lock: other
 * threads' calls into the token wait until the walk ends. */
void mock_module_enumerate_objects(CK_SESSION_HANDLE session, mock_module_enumerate_func func,
                                   void *user_data) MOCK_NOEXCEPT;

/* mock_module_add_object: adds a copy of `attrs` (an array ended by a
 * record of type CKA_ARRAY_END) to the token in slot 52 as a token object
 * under the next handle, which is not reported. The caller keeps and frees
 * its own array. A slot other than 52, a null array or a failed copy is
 * reported on standard error and adds nothing. */
void mock_module_add_object(CK_SLOT_ID slot_id, const CK_ATTRIBUTE *attrs) MOCK_NOEXCEPT;

/* mock_module_take_object: as mock_module_add_object, but the token takes
 * the array itself, which must be an attribute array of the attrs unit
 * (tessik_attrs_*): the caller must not use or free it afterwards. When the
 * call is refused (slot other than 52, or the table cannot take it), the
 * array is freed. */
void mock_module_take_object(CK_SLOT_ID slot_id, CK_ATTRIBUTE *attrs) MOCK_NOEXCEPT;

/* The working entry points, one for each slot of the function list, in its
 * order; they are declared together at the end of this header, from the
 * list of mock-functions.h. Each takes the arguments of the PKCS #11
 * function of its slot, under the standard's names. Entry points that take
 * a session answer CKR_CRYPTOKI_NOT_INITIALIZED while the module has no
 * session table (before C_Initialize, after C_Finalize or
 * mock_module_reset) and touch nothing. */

/* mock_C_Initialize: validates the argument block (mutex functions all or none,
 * CKF_OS_LOCKING_OK), refuses a second initialization by the same process, resets the PIN, the
 * sessions and the token objects, then adds the objects of the file that TESSIK_OBJECTS names.
 * CKR_OK, CKR_ARGUMENTS_BAD, CKR_CANT_LOCK, CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_HOST_MEMORY,
 * or CKR_GENERAL_ERROR for a refused TESSIK_OBJECTS file (with its line on standard error).
 * Does not look at pReserved (override_initialize does). */

/* mock_C_Finalize: tears the module down: every session, session object and token object and the
 * PIN. CKR_OK, CKR_CRYPTOKI_NOT_INITIALIZED, or CKR_ARGUMENTS_BAD for a non-null argument. */

/* mock_C_GetInfo: copies the library information. CKR_OK or CKR_ARGUMENTS_BAD; works before
 * initialization. */

/* mock_C_GetFunctionList_not_supported: the list's placeholder for C_GetFunctionList (the
 * exported function replaces it); reports and returns CKR_FUNCTION_NOT_SUPPORTED. */

/* mock_C_GetSlotList: slot 52, and slot 134 too when tokenPresent is false. CKR_OK,
 * CKR_BUFFER_TOO_SMALL (the needed count written back) or CKR_ARGUMENTS_BAD. */

/* mock_C_GetSlotInfo: the fixed information of slot 52 or 134. CKR_OK, CKR_SLOT_ID_INVALID or
 * CKR_ARGUMENTS_BAD. */

/* mock_C_GetTokenInfo: the fixed information of the token in slot 52. CKR_OK,
 * CKR_TOKEN_NOT_PRESENT (134), CKR_SLOT_ID_INVALID or CKR_ARGUMENTS_BAD. */

/* mock_C_GetMechanismList: CKM_MOCK_CAPITALIZE then CKM_MOCK_PREFIX. CKR_OK,
 * CKR_BUFFER_TOO_SMALL (the needed count written back), CKR_TOKEN_NOT_PRESENT, CKR_SLOT_ID_INVALID
 * or CKR_ARGUMENTS_BAD. */

/* mock_C_GetMechanismInfo: the fixed record of an advertised mechanism. CKR_OK,
 * CKR_MECHANISM_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_SLOT_ID_INVALID or CKR_ARGUMENTS_BAD. */

/* mock_C_InitToken__specific_args: succeeds only for slot 52, the PIN "MINT JAR" (length 8) and
 * the NUL-terminated label "HTBP DNVYB"; the PIN then becomes "MINT JAR". CKR_OK,
 * CKR_ARGUMENTS_BAD, CKR_TOKEN_NOT_PRESENT, CKR_SLOT_ID_INVALID, CKR_PIN_INVALID or
 * CKR_HOST_MEMORY (old PIN kept). */

/* mock_C_InitPIN__specific_args: sets the PIN to "MINT JAR", which is the only PIN it accepts;
 * no login needed. CKR_OK, CKR_ARGUMENTS_BAD, CKR_SESSION_HANDLE_INVALID, CKR_PIN_INVALID,
 * CKR_HOST_MEMORY or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_SetPIN__specific_args: changes the PIN from the current one (byte comparison) to "MINT
 * JAR", the only new PIN it accepts. CKR_OK, CKR_ARGUMENTS_BAD, CKR_SESSION_HANDLE_INVALID,
 * CKR_PIN_INCORRECT, CKR_PIN_INVALID, CKR_HOST_MEMORY or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_OpenSession: opens a session on slot 52 under the next handle; needs
 * CKF_SERIAL_SESSION. CKR_OK, CKR_ARGUMENTS_BAD, CKR_TOKEN_NOT_PRESENT, CKR_SLOT_ID_INVALID,
 * CKR_SESSION_PARALLEL_NOT_SUPPORTED, CKR_HOST_MEMORY or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_CloseSession: closes the session and destroys its session objects. CKR_OK,
 * CKR_SESSION_HANDLE_INVALID or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_CloseAllSessions: closes every session of slot 52; the login state stays. CKR_OK,
 * CKR_TOKEN_NOT_PRESENT, CKR_SLOT_ID_INVALID or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_GetSessionInfo: slot, state (from the module-wide login and the session's
 * CKF_RW_SESSION), flags as opened, device error 1414. CKR_OK, CKR_ARGUMENTS_BAD,
 * CKR_SESSION_HANDLE_INVALID or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_GetOperationState: the saved state is 8 bytes that name the session's record (nothing
 * of its operations). A null buffer asks for the length (8); a buffer shorter than 8 answers
 * CKR_BUFFER_TOO_SMALL and leaves the length as passed, unlike the other calls with output.
 * CKR_OK, CKR_ARGUMENTS_BAD, CKR_SESSION_HANDLE_INVALID or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_SetOperationState: accepts only the 8 bytes C_GetOperationState gave the same session,
 * with the encryption key 355 and the authentication key 455; restoring changes nothing. CKR_OK,
 * CKR_ARGUMENTS_BAD (null state or another length), CKR_KEY_HANDLE_INVALID (other keys),
 * CKR_SAVED_STATE_INVALID, CKR_SESSION_HANDLE_INVALID or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_Login: CKU_SO and CKU_USER log in the whole module with the one PIN;
 * CKU_CONTEXT_SPECIFIC settles the login owed by a signing operation. CKR_OK,
 * CKR_USER_TYPE_INVALID, CKR_SESSION_HANDLE_INVALID, CKR_USER_ALREADY_LOGGED_IN,
 * CKR_PIN_INCORRECT, CKR_OPERATION_NOT_INITIALIZED or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_Logout: ends the module-wide login. CKR_OK, CKR_SESSION_HANDLE_INVALID,
 * CKR_USER_NOT_LOGGED_IN or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_CreateObject: stores a copy of the template as a token object (CKA_TOKEN true) or a
 * session object under the next handle. CKR_OK, CKR_ARGUMENTS_BAD, CKR_ATTRIBUTE_VALUE_INVALID,
 * CKR_SESSION_HANDLE_INVALID, CKR_USER_NOT_LOGGED_IN, CKR_HOST_MEMORY or
 * CKR_CRYPTOKI_NOT_INITIALIZED; a failed call uses up no handle. */

/* mock_C_CopyObject: stores a copy of an object with the template merged in, under the next
 * handle. Results as C_CreateObject, plus CKR_OBJECT_HANDLE_INVALID. */

/* mock_C_DestroyObject: removes a token or session object. CKR_OK, CKR_SESSION_HANDLE_INVALID,
 * CKR_OBJECT_HANDLE_INVALID, CKR_USER_NOT_LOGGED_IN or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_GetObjectSize: the sum of the object's value lengths. CKR_OK, CKR_ARGUMENTS_BAD,
 * CKR_SESSION_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID, CKR_USER_NOT_LOGGED_IN or
 * CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_GetAttributeValue: fills every template entry by the PKCS #11 length convention; the
 * result is the code of the last entry that failed (CKR_ATTRIBUTE_TYPE_INVALID or
 * CKR_BUFFER_TOO_SMALL), else CKR_OK; or the session and object lookup codes. */

/* mock_C_SetAttributeValue: merges the template into the object; it stays in its store. CKR_OK,
 * CKR_ARGUMENTS_BAD, CKR_ATTRIBUTE_VALUE_INVALID, the lookup codes, or CKR_HOST_MEMORY (object
 * unchanged). */

/* mock_C_FindObjectsInit: collects the visible objects that match the template; ends a running
 * cipher, digest or signature operation. CKR_OK, CKR_ARGUMENTS_BAD, CKR_ATTRIBUTE_VALUE_INVALID,
 * CKR_SESSION_HANDLE_INVALID, CKR_HOST_MEMORY or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_FindObjects: hands out up to max_object_count found handles, smallest first. CKR_OK,
 * CKR_ARGUMENTS_BAD, CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_NOT_INITIALIZED or
 * CKR_CRYPTOKI_NOT_INITIALIZED. */

/* mock_C_FindObjectsFinal: ends the search. CKR_OK, CKR_SESSION_HANDLE_INVALID,
 * CKR_OPERATION_NOT_INITIALIZED or CKR_CRYPTOKI_NOT_INITIALIZED. */

/* The cryptographic entry points. Each takes the arguments and gives the results of the PKCS
 * #11 2.40 function of its name: after its pointer checks, the session lookup's codes, then
 * CKR_OPERATION_NOT_INITIALIZED for a step without its operation and CKR_MECHANISM_INVALID for
 * another mechanism. Calls with output follow the length convention: a null buffer asks for the
 * length, too small a buffer answers CKR_BUFFER_TOO_SMALL with the length needed, and either way
 * the operation stays running for the repeated call. A session runs one cipher operation and,
 * beside it, one digest or signature operation; a successful initialization replaces the running
 * one of its group, a refused one leaves it. The lines below say only what is particular to this
 * token. */

/* mock_C_EncryptInit: CKM_MOCK_CAPITALIZE with key 4 (MOCK_PUBLIC_KEY_CAPITALIZE) only, else
 * CKR_KEY_HANDLE_INVALID. Ends a running search once the session is found, even when refused. */

/* mock_C_Encrypt: capitalizes a-z, copies every other byte; the output is as long as the data
 * and may be the data's own buffer. Ends the encryption once the output is written. */

/* mock_C_EncryptUpdate: one part, capitalized as by mock_C_Encrypt; null part:
 * CKR_DATA_INVALID. */

/* mock_C_EncryptFinal: the last part is always empty; a null buffer keeps the encryption
 * running. */

/* mock_C_DecryptInit: CKM_MOCK_CAPITALIZE with key 3 (MOCK_PRIVATE_KEY_CAPITALIZE) only, else
 * CKR_KEY_HANDLE_INVALID. Ends a running search once the session is found, even when refused. */

/* mock_C_Decrypt: lower-cases A-Z, copies every other byte; the output is as long as the data
 * and may be the data's own buffer. Ends the decryption once the output is written. */

/* mock_C_DecryptUpdate: one part, lower-cased as by mock_C_Decrypt; null part:
 * CKR_ENCRYPTED_DATA_INVALID. */

/* mock_C_DecryptFinal: the last part is always empty; a null buffer keeps the decryption
 * running. */

/* mock_C_DigestInit: CKM_MOCK_COUNT, no key. Ends a running search once the session is found,
 * even when refused. */

/* mock_C_Digest: the digest is the decimal text of the byte count, no NUL. A call that does not
 * deliver it takes the data back out of the count. */

/* mock_C_DigestUpdate: counts the part's bytes; the part is never read. */

/* mock_C_DigestKey: adds the key handle's number to the count; the key is not looked up, so any
 * handle is accepted. */

/* mock_C_DigestFinal: the decimal text of the count so far; ends the digest once written. */

/* mock_C_SignInit: CKM_MOCK_PREFIX with key 5 (MOCK_PRIVATE_KEY_PREFIX) only, else
 * CKR_KEY_HANDLE_INVALID; the key is looked up (CKR_USER_NOT_LOGGED_IN while private and no user
 * is logged in). The signing prefix is the mechanism parameter, or "fqxbfg-gvomwl:" with its NUL,
 * then the key's CKA_VALUE (CKR_KEY_TYPE_INCONSISTENT without one), at most 128 bytes
 * (CKR_KEY_SIZE_RANGE). Only success ends a running search. Owes a context-specific login: every
 * later step answers CKR_USER_NOT_LOGGED_IN until C_Login with CKU_CONTEXT_SPECIFIC. */

/* mock_C_Sign: the prefix, then the decimal byte count. A call that does not deliver the
 * signature takes the data back out of the count. */

/* mock_C_SignUpdate: counts the part's bytes; the part is never read. */

/* mock_C_SignFinal: the prefix, then the decimal count so far; ends the signature once
 * written. */

/* mock_C_SignRecoverInit: as mock_C_SignInit (key 5, the context-specific login owed). */

/* mock_C_SignRecover: the prefix, then the data itself; the data may sit in the signature
 * buffer. Null data: CKR_DATA_INVALID. Ends the operation once written. */

/* mock_C_VerifyInit: CKM_MOCK_PREFIX with key 6 (MOCK_PUBLIC_KEY_PREFIX) only, else
 * CKR_KEY_HANDLE_INVALID; the prefix as for mock_C_SignInit; no login is owed. Only success ends
 * a running search. */

/* mock_C_Verify: the signature must be the prefix and the decimal byte count
 * (CKR_SIGNATURE_LEN_RANGE, CKR_SIGNATURE_INVALID); a failed comparison keeps the verification
 * running with the data counted. */

/* mock_C_VerifyUpdate: counts the part's bytes; the part is never read. */

/* mock_C_VerifyFinal: compares as mock_C_Verify with the count so far; ends the verification
 * only on a match. */

/* mock_C_VerifyRecoverInit: as mock_C_VerifyInit (key 6). */

/* mock_C_VerifyRecover: the signature must start with the prefix (CKR_SIGNATURE_LEN_RANGE,
 * CKR_SIGNATURE_INVALID); the data is the rest, and may be written over the signature. Never
 * ends: only another initialization replaces it. */

/* mock_C_DigestEncryptUpdate: the encryption step first; the digest counts the part unless that
 * step failed or only gave the length. */

/* mock_C_DecryptDigestUpdate: the decryption step first; the digest counts the plaintext that
 * came out, unless that step failed or only gave the length. */

/* mock_C_SignEncryptUpdate: the encryption step first; the signature counts the part unless that
 * step failed or only gave the length. */

/* mock_C_DecryptVerifyUpdate: the decryption step first; the verification counts the plaintext
 * that came out, unless that step failed or only gave the length. */

/* mock_C_GenerateKey: CKM_MOCK_GENERATE with the parameter "generate" and its NUL (9 bytes), else
 * CKR_MECHANISM_PARAM_INVALID; the key is the template with CKA_VALUE "quartzite". A refused call
 * stores nothing and uses up no handle. */

/* mock_C_GenerateKeyPair: as mock_C_GenerateKey for each template; both keys or neither. */

/* mock_C_WrapKey: CKM_MOCK_WRAP with the parameter "wrap" (4 bytes); any visible object serves
 * as the wrapping key (an unknown handle: CKR_WRAPPING_KEY_HANDLE_INVALID; an unknown key:
 * CKR_KEY_HANDLE_INVALID). The wrapped key is the key's CKA_VALUE, unchanged
 * (CKR_WRAPPED_KEY_INVALID without one). */

/* mock_C_UnwrapKey: CKM_MOCK_WRAP with "wrap"; any visible object serves as the unwrapping key
 * (an unknown handle: CKR_WRAPPING_KEY_HANDLE_INVALID). The key is the template with the wrapped
 * bytes as CKA_VALUE; an empty template: CKR_TEMPLATE_INCONSISTENT. */

/* mock_C_DeriveKey: CKM_MOCK_DERIVE with the parameter "derive" (6 bytes); any visible object
 * serves as the base key (an unknown handle: CKR_KEY_HANDLE_INVALID). The key is the template
 * with CKA_VALUE "mollusk". */

/* mock_C_SeedRandom: the seed (1 to 128 bytes, else CKR_RANDOM_SEED_NOT_SUPPORTED and the old
 * seed stays) replaces the session's; a session starts with "random". */

/* mock_C_GenerateRandom: the session's seed, repeated from its first byte on every call. */

/* mock_C_GetFunctionStatus: CKR_FUNCTION_NOT_PARALLEL for an open session,
 * CKR_SESSION_HANDLE_INVALID otherwise, CKR_CRYPTOKI_NOT_INITIALIZED without a session table. */

/* mock_C_CancelFunction: the same as mock_C_GetFunctionStatus. */

/* mock_C_WaitForSlotEvent: returns at once: CKR_NO_EVENT with CKF_DONT_BLOCK, otherwise CKR_OK
 * and slot 134; CKR_ARGUMENTS_BAD for a null slot pointer. */

#define MOCK_DECLARE_ENTRY(name, entry, params, ...) CK_RV entry params MOCK_NOEXCEPT;
MOCK_FUNCTIONS(MOCK_DECLARE_ENTRY)
#undef MOCK_DECLARE_ENTRY

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MOCK_H */
