/* pkcs11: the Cryptoki 2.40 interface of this token — types, structures,
 * function lists and constants — plus the token's own vendor mechanisms.
 *
 * This is the only PKCS #11 header of the project; every unit and every test
 * includes this one. It compiles as C (C99 and later) and as C++, uses the
 * compiler's default alignment (no packing: on Linux the published ABI is
 * the natural one) and holds no function definitions.
 *
 * WARNING: CK_ULONG is `unsigned long`, so it is 64 bits wide on 64-bit
 * Linux. Every count, length, handle, type and flag word below has that
 * width; casting a CK_ULONG pointer to an `unsigned int` pointer corrupts
 * data.
 *
 * WARNING: the text fields of the information structures (labels,
 * descriptions, manufacturer ids, serial numbers, times) are blank-padded to
 * their full size and carry no terminating NUL. Never hand them to a
 * function that expects a C string. */
#ifndef TESSIK_PKCS11_H
#define TESSIK_PKCS11_H

#ifdef __cplusplus
extern "C" {
#endif

/* The interface revision, split the way a CK_VERSION splits it: 2.40 is major 2 and minor 40.
   These are plain int constants, so they fit the one-byte fields of CK_VERSION without loss.
   Changing them only changes the number that is reported, not the layout of any structure below. */
#define CRYPTOKI_VERSION_MAJOR 2
#define CRYPTOKI_VERSION_MINOR 40
#define CRYPTOKI_VERSION_AMENDMENT 0

/* ---- Basic types ------------------------------------------------------ */

typedef unsigned char CK_BYTE;
/* CK_CHAR, CK_UTF8CHAR and CK_BBOOL are the same C type as CK_BYTE, so the compiler does not
   notice when one is passed for another. The names only tell a reader how to take the bytes. As
   the base is unsigned char, a text field needs a cast before it goes to a function that takes
   char pointers. */
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
/* One byte wide, unlike C int. The value of a boolean attribute such as CKA_TOKEN therefore has
   ulValueLen 1, and pointing pValue at an int with length 4 gives a malformed attribute. */
typedef CK_BYTE CK_BBOOL;
/* The base of nearly every number in this interface. It follows the platform's unsigned long: 8
   bytes on 64-bit Linux and 4 on 32-bit Linux, so structures that contain it differ in size
   between the two, and a dump of one cannot be read on the other. */
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
/* A set of bits whose meaning depends on the structure or call it belongs to. The same bit recurs
   with other meanings: 0x2 is CKF_REMOVABLE_DEVICE for a slot, CKF_WRITE_PROTECTED for a token,
   CKF_RW_SESSION for a session and CKF_OS_LOCKING_OK for C_Initialize. */
typedef CK_ULONG CK_FLAGS;

typedef CK_BYTE *CK_BYTE_PTR;
typedef CK_CHAR *CK_CHAR_PTR;
typedef CK_UTF8CHAR *CK_UTF8CHAR_PTR;
typedef CK_ULONG *CK_ULONG_PTR;
typedef void *CK_VOID_PTR;
/* A pointer to a pointer, needed where a callee hands back an opaque pointer. CK_CREATEMUTEX uses
   it to return the new mutex, while the other mutex callbacks take that mutex as a plain
   CK_VOID_PTR. */
typedef CK_VOID_PTR *CK_VOID_PTR_PTR;

/* CK_FALSE and CK_TRUE are int constants, not CK_BBOOL objects. For an attribute value, store them
   in a CK_BBOOL variable first and take its address and size: sizeof(CK_TRUE) is the size of an
   int, 4 on Linux, where an attribute needs 1. */
#define CK_FALSE 0
#define CK_TRUE 1
#ifndef NULL_PTR
/* The guard lets an including program bring its own definition. The value is a bare 0, which
   converts to any pointer type in C and C++, but in a variadic call it is passed as an int, so
   such a call needs an explicit pointer cast. */
#define NULL_PTR 0
#endif

/* "Not known" in a CK_ULONG field of an information structure. */
#define CK_UNAVAILABLE_INFORMATION (~0UL)
/* "No limit" in a session or PIN-length count of CK_TOKEN_INFO. */
#define CK_EFFECTIVELY_INFINITE 0UL
/* No object or session has this handle. */
#define CK_INVALID_HANDLE 0UL

/* Holds a CKR_ code. CKR_OK is zero, so any nonzero value means that the call did not succeed in
   full. It is unsigned, so a test such as "less than zero" can never be true. */
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_NOTIFICATION;
/* An identifier, not an index: the values come from C_GetSlotList and need not be consecutive.
   Zero can be a real slot, in contrast to a session or object handle, where zero is
   CK_INVALID_HANDLE. */
typedef CK_ULONG CK_SLOT_ID;
typedef CK_SLOT_ID *CK_SLOT_ID_PTR;
/* Session handles, object handles, slot ids and plain counts are all aliases of CK_ULONG. The
   compiler accepts them in any order, so swapped arguments, for example a session handle given
   where an object handle belongs, show up only as an error code at run time. */
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_SESSION_HANDLE *CK_SESSION_HANDLE_PTR;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_OBJECT_HANDLE *CK_OBJECT_HANDLE_PTR;
/* The class, key type, certificate type, attribute type and mechanism type each have a number
   space of their own. The value 1 is CKO_CERTIFICATE, CKK_DSA, CKC_X_509_ATTR_CERT, CKA_TOKEN or
   CKM_RSA_PKCS depending on the field it sits in, so a bare number cannot be named without knowing
   its kind. */
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_OBJECT_CLASS *CK_OBJECT_CLASS_PTR;
typedef CK_ULONG CK_HW_FEATURE_TYPE;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_CERTIFICATE_TYPE;
typedef CK_ULONG CK_CERTIFICATE_CATEGORY;
typedef CK_ULONG CK_JAVA_MIDP_SECURITY_DOMAIN;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_MECHANISM_TYPE *CK_MECHANISM_TYPE_PTR;
typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;
typedef CK_ULONG CK_EC_KDF_TYPE;
typedef CK_ULONG CK_X9_42_DH_KDF_TYPE;
typedef CK_ULONG CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE;
typedef CK_ULONG CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE;

/* ---- Structures ------------------------------------------------------- */

typedef struct CK_VERSION {
    /* The minor part counts hundredths in the standard's convention: version 2.40 has minor 40,
       and version 2.1 would have minor 10, not 1. Compare major first and then minor as numbers.
       The two bytes are not a 16-bit integer in host order on a little-endian machine. */
    CK_BYTE major;
    CK_BYTE minor;
} CK_VERSION;
typedef CK_VERSION *CK_VERSION_PTR;

/* On 64-bit Linux the version takes bytes 0 to 1 and the manufacturer bytes 2 to 33. Six bytes of
   padding then bring flags to offset 40, the description follows at 48 and the library version at
   80, for a total of 88. Clear the whole structure before filling it, or the padding carries old
   memory to the caller. */
typedef struct CK_INFO {
    /* The revision of the interface, in contrast to libraryVersion, which numbers the
       implementation behind it. A caller that decides which functions it may use looks at this
       one. */
    CK_VERSION cryptokiVersion;
    /* The size counts bytes, not characters. A UTF-8 letter can take several bytes, so text that
       is cut to 32 bytes has to be cut between characters, with blanks filling whatever is left. */
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
} CK_INFO;
typedef CK_INFO *CK_INFO_PTR;

/* The two text fields fill 96 bytes, so flags falls on an 8-byte boundary with no gap before it.
   The two versions end at byte 108, and the size is rounded up to 112 on 64-bit Linux. */
typedef struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
} CK_SLOT_INFO;
typedef CK_SLOT_INFO *CK_SLOT_INFO_PTR;

/* The four text fields fill exactly 96 bytes, followed by the flag word and ten CK_ULONG values up
   to byte 184. Two versions and the time bring it to 204, and tail padding to 208 on 64-bit Linux.
   Inserting or reordering a field shifts everything behind it and breaks callers that were built
   against the standard layout. */
typedef struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_CHAR serialNumber[16];
    CK_FLAGS flags;
    /* Two special values apply to the session limits: CK_EFFECTIVELY_INFINITE, which is 0, means
       no limit, and CK_UNAVAILABLE_INFORMATION means unknown. Code that compares a count with the
       limit must handle both first, since a plain "count >= 0" would report a token without a
       limit as full. */
    CK_ULONG ulMaxSessionCount;
    /* Sessions that the calling application has open now, read-only and read/write together.
       ulRwSessionCount is the read/write share of it, so that number cannot be the larger one when
       both are known. */
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    /* PIN lengths are counted in bytes, like the ulPinLen argument of C_Login. Note the order: the
       maximum comes before the minimum, and as both are CK_ULONG a positional initializer with the
       two swapped compiles without complaint. */
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    /* The four memory figures are in bytes. A token that does not track its memory reports
       CK_UNAVAILABLE_INFORMATION, which is the largest CK_ULONG, so adding or subtracting these
       values before testing for it gives nonsense. */
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    /* Sixteen digits, YYYYMMDDhhmmss and then two reserved '0' characters. It has a meaning only
       when CKF_CLOCK_ON_TOKEN is set in flags. */
    CK_CHAR utcTime[16];
} CK_TOKEN_INFO;
typedef CK_TOKEN_INFO *CK_TOKEN_INFO_PTR;

typedef struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    /* One of the CKS_ values. It combines two facts, whether the session is read/write and who is
       logged in, so a login or logout changes it for sessions that are already open. */
    CK_STATE state;
    /* Repeats how the session was opened. A read/write session has CKF_RW_SESSION |
       CKF_SERIAL_SESSION, which is 0x6, and a read-only one has just 0x4. */
    CK_FLAGS flags;
    /* A code defined by the device, outside the CKR_ numbering. It must not be compared with
       return values. */
    CK_ULONG ulDeviceError;
} CK_SESSION_INFO;
typedef CK_SESSION_INFO *CK_SESSION_INFO_PTR;

/* An attribute of an object or template. A NULL pValue asks for the length;
 * ulValueLen is in bytes, also for CK_ULONG-valued attributes (8 on 64-bit
 * Linux). */
typedef struct CK_ATTRIBUTE {
    /* The type alone settles how pValue is read: as one byte for a CK_BBOOL, as a CK_ULONG, as raw
       bytes, or as a nested array when CKF_ARRAY_ATTRIBUTE is part of a standard type. Nothing in
       the structure itself records the choice. */
    CK_ATTRIBUTE_TYPE type;
    CK_VOID_PTR pValue;
    /* Input and output at once in C_GetAttributeValue: it holds the buffer size before the call
       and the real length after it. For an attribute that cannot be given out it becomes
       CK_UNAVAILABLE_INFORMATION, so check for that value before allocating or copying that many
       bytes. Reset it to the buffer size before reusing a template. */
    CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE *CK_ATTRIBUTE_PTR;

/* Eight digit characters with no separators and no NUL, so 5 March 2031 is "2031", "03", "05".
   Since the members are all byte arrays there is no padding, and the structure is exactly 8 bytes,
   the length of a CKA_START_DATE value. A date that is not set is an attribute of length 0. */
typedef struct CK_DATE {
    CK_CHAR year[4];
    CK_CHAR month[2];
    CK_CHAR day[2];
} CK_DATE;

typedef struct CK_MECHANISM {
    /* Decides which parameter block pParameter has to point at. The pointer is untyped, so a
       mismatch is not caught when compiling; the length is the one thing a callee can check, with
       CKR_MECHANISM_PARAM_INVALID as the standard answer. */
    CK_MECHANISM_TYPE mechanism;
    CK_VOID_PTR pParameter;
    /* In bytes. A mechanism without a parameter takes a null pointer together with length 0. An
       AES CBC mechanism takes the 16-byte initialization vector itself, so the length is 16 and
       not the size of some structure. */
    CK_ULONG ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM *CK_MECHANISM_PTR;

typedef struct CK_MECHANISM_INFO {
    /* The unit depends on the mechanism: RSA sizes are given in bits and AES sizes in bytes. A
       range of 16 to 32 for AES therefore means 128 to 256 bits. The numbers carry no meaning for
       mechanisms that use no key, such as digests. */
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
} CK_MECHANISM_INFO;
typedef CK_MECHANISM_INFO *CK_MECHANISM_INFO_PTR;

/* The callback an application may pass to C_OpenSession. */
typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                           CK_VOID_PTR pApplication);

/* The mutex callbacks an application may pass to C_Initialize. */
typedef CK_RV (*CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
/* Takes the pointer that the create callback stored, by value, so it cannot clear the caller's
   copy. The locking pair works on the same pointer and reports misuse through CKR_MUTEX_BAD and
   CKR_MUTEX_NOT_LOCKED. */
typedef CK_RV (*CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

/* The argument block of C_Initialize. pReserved ends the block in 2.40; a
 * module must not read past it. */
typedef struct CK_C_INITIALIZE_ARGS {
    /* The four callbacks stand or fall together: the standard allows all of them or none, and a
       partial set is answered with CKR_ARGUMENTS_BAD. A lock made by one set cannot be handed to
       operating system functions, so a module has to pick one kind and keep it until C_Finalize. */
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    /* Read together with the callbacks. No callbacks and CKF_OS_LOCKING_OK clear means that the
       application will not call from several threads at once. No callbacks with the flag set asks
       for the system's own locks. With callbacks and the flag both present, the module may choose. */
    CK_FLAGS flags;
    /* Must be null on input in this revision of the interface. */
    CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;
typedef CK_C_INITIALIZE_ARGS *CK_C_INITIALIZE_ARGS_PTR;

/* ---- The standard function list -------------------------------------- */

typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
/* The table is named before it is defined because CK_C_GetFunctionList returns a pointer to it
   while the table itself has a slot of that type. The forward declaration breaks the circle. */
typedef CK_FUNCTION_LIST *CK_FUNCTION_LIST_PTR;
/* The output argument of C_GetFunctionList. The callee stores the address of a table that it owns,
   so the caller neither allocates nor frees the table and must not use it after unloading the
   module. */
typedef CK_FUNCTION_LIST_PTR *CK_FUNCTION_LIST_PTR_PTR;

/* The argument is a CK_C_INITIALIZE_ARGS pointer passed as void, or null for a single-threaded
   caller. It comes before the other calls, except for C_GetFunctionList, and a second call without
   C_Finalize between gets CKR_CRYPTOKI_ALREADY_INITIALIZED. */
typedef CK_RV (*CK_C_Initialize)(CK_VOID_PTR pInitArgs);
/* The reserved argument has to be null. The call ends the sessions of the application, so handles
   from before it must not be used after a new C_Initialize, even if the same numbers turn up
   again. */
typedef CK_RV (*CK_C_Finalize)(CK_VOID_PTR pReserved);
typedef CK_RV (*CK_C_GetInfo)(CK_INFO_PTR pInfo);
/* Works before C_Initialize, which has to be so: a consumer gets the address of C_Initialize from
   the very table that this call returns. */
typedef CK_RV (*CK_C_GetFunctionList)(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
/* Asked twice as a rule. With pSlotList null, pulCount receives the number of slots; then the
   caller allocates and calls again with pulCount set to the capacity in entries, not bytes. The
   set can grow between the two calls, so CKR_BUFFER_TOO_SMALL on the second one calls for another
   try rather than failure. */
typedef CK_RV (*CK_C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                                  CK_ULONG_PTR pulCount);
typedef CK_RV (*CK_C_GetSlotInfo)(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
typedef CK_RV (*CK_C_GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
/* The same two-call pattern as the slot list, with the count in entries. For 10 mechanisms on
   64-bit Linux the caller needs 80 bytes and passes 10. */
typedef CK_RV (*CK_C_GetMechanismList)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                       CK_ULONG_PTR pulCount);
typedef CK_RV (*CK_C_GetMechanismInfo)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                       CK_MECHANISM_INFO_PTR pInfo);
/* The label has no length argument: the callee reads exactly 32 bytes, so the caller must pass a
   full blank-padded buffer and not a short C string. The PIN is that of the security officer. The
   call wipes the token's objects and is refused with CKR_SESSION_EXISTS while a session is open. */
typedef CK_RV (*CK_C_InitToken)(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                CK_UTF8CHAR_PTR pLabel);
/* Sets the normal user's PIN and is meant for a session in which the security officer is logged
   in, state CKS_RW_SO_FUNCTIONS. C_SetPIN is the one for changing a PIN whose old value is known. */
typedef CK_RV (*CK_C_InitPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
/* Carries two pointer and length pairs, old before new. Both lengths are in bytes and no NUL is
   expected, so a PIN can contain any byte. With CKF_PROTECTED_AUTHENTICATION_PATH the pointers are
   null and the PINs are entered on the device. */
typedef CK_RV (*CK_C_SetPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                             CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen);
/* CKF_SERIAL_SESSION has to be in flags, a leftover from a time of parallel sessions; leaving it
   out gives CKR_SESSION_PARALLEL_NOT_SUPPORTED. Notify may be null, and pApplication is passed
   back to it untouched. The handle is valid only if the call returns CKR_OK. */
typedef CK_RV (*CK_C_OpenSession)(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                  CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession);
typedef CK_RV (*CK_C_CloseSession)(CK_SESSION_HANDLE hSession);
/* Takes a slot, not a session, although both are CK_ULONG. When an application's last session with
   a token closes it is logged out as well, and its session objects are gone. */
typedef CK_RV (*CK_C_CloseAllSessions)(CK_SLOT_ID slotID);
typedef CK_RV (*CK_C_GetSessionInfo)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
/* Follows the length query pattern: a null buffer asks for the size. The saved bytes describe an
   operation in progress and leave out the key, which is why the restoring call takes key handles. */
typedef CK_RV (*CK_C_GetOperationState)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                        CK_ULONG_PTR pulOperationStateLen);
/* hEncryptionKey serves a saved encryption or decryption and hAuthenticationKey a saved signing or
   verification. Pass CK_INVALID_HANDLE where no key applies. The CKR_KEY_NEEDED,
   CKR_KEY_NOT_NEEDED and CKR_KEY_CHANGED codes exist for wrong choices here. */
typedef CK_RV (*CK_C_SetOperationState)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                        CK_ULONG ulOperationStateLen,
                                        CK_OBJECT_HANDLE hEncryptionKey,
                                        CK_OBJECT_HANDLE hAuthenticationKey);
/* The login belongs to the application's use of the token, not to the one session: it also changes
   the state of the other sessions open on that token. A null pPin is for tokens with
   CKF_PROTECTED_AUTHENTICATION_PATH, where the PIN does not pass through the caller. */
typedef CK_RV (*CK_C_Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                            CK_ULONG ulPinLen);
/* Like login, it affects the application's other sessions on the token. Handles to private objects
   stop being valid, and after a new login the objects have to be looked up again. */
typedef CK_RV (*CK_C_Logout)(CK_SESSION_HANDLE hSession);
/* Makes an object from given values, in contrast to C_GenerateKey, where the token makes the key
   value itself. ulCount is the number of CK_ATTRIBUTE entries, not their size in bytes. */
typedef CK_RV (*CK_C_CreateObject)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject);
/* The template holds only what should differ from the source. A typical use is making a token
   object out of a session object by giving CKA_TOKEN as the one entry. */
typedef CK_RV (*CK_C_CopyObject)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                 CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                 CK_OBJECT_HANDLE_PTR phNewObject);
typedef CK_RV (*CK_C_DestroyObject)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
typedef CK_RV (*CK_C_GetObjectSize)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ULONG_PTR pulSize);
/* One failing entry does not stop the others. The standard has the call go through the whole
   template, mark the entries it cannot deliver in their ulValueLen, and return one code such as
   CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID or CKR_BUFFER_TOO_SMALL. So after those
   codes the remaining entries can still be used. */
typedef CK_RV (*CK_C_GetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
typedef CK_RV (*CK_C_SetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
/* Begins a search that stays active in the session until C_FindObjectsFinal. Entries are combined
   with AND, and an exact match of the bytes is needed; a count of 0 matches every object visible
   to the session. */
typedef CK_RV (*CK_C_FindObjectsInit)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                      CK_ULONG ulCount);
/* Called repeatedly. Each call gives up to ulMaxObjectCount handles and the number really stored;
   a result of 0 with CKR_OK is the end of the search. With 5 matches and a maximum of 2 the counts
   are 2, 2, 1 and then 0. */
typedef CK_RV (*CK_C_FindObjects)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                  CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
/* Needed even when the search ran to its end or was given up early. Without it the next
   C_FindObjectsInit in the same session gets CKR_OPERATION_ACTIVE. */
typedef CK_RV (*CK_C_FindObjectsFinal)(CK_SESSION_HANDLE hSession);
/* Sets up the mechanism and key for the session, after which the caller goes one of two ways: a
   single C_Encrypt, or any number of updates followed by the final call. The two ways must not be
   mixed within one operation. */
typedef CK_RV (*CK_C_EncryptInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_OBJECT_HANDLE hKey);
/* A null output pointer asks for the length and leaves the operation active, as
   CKR_BUFFER_TOO_SMALL does. Other results end it, so a further message needs a new init call. The
   length argument is in and out: capacity before, bytes written after. */
typedef CK_RV (*CK_C_Encrypt)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                              CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen);
/* The amount written need not equal the amount given, since a block cipher holds back an
   incomplete block. With a 16-byte block, feeding 10 bytes can yield 0 and the next 10 bytes can
   yield 16, with 4 still waiting for the final call. */
typedef CK_RV (*CK_C_EncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                    CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                    CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_C_EncryptFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                   CK_ULONG_PTR pulLastEncryptedPartLen);
typedef CK_RV (*CK_C_DecryptInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_OBJECT_HANDLE hKey);
/* For a padded mechanism the length query may give more than the real plaintext, as the padding is
   not known before decrypting. Use the length from the call that filled the buffer, not the one
   from the query. */
typedef CK_RV (*CK_C_Decrypt)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                              CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,
                              CK_ULONG_PTR pulDataLen);
typedef CK_RV (*CK_C_DecryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                    CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                    CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_C_DecryptFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                                   CK_ULONG_PTR pulLastPartLen);
/* No key argument, since a plain digest needs none. The other init calls of this family take a key
   handle as well. */
typedef CK_RV (*CK_C_DigestInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
typedef CK_RV (*CK_C_Digest)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                             CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
typedef CK_RV (*CK_C_DigestUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                   CK_ULONG ulPartLen);
/* Feeds the value of a secret key into a running digest without the value leaving the token. It
   stands in the place of a C_DigestUpdate, and a key that may not be used this way is answered
   with CKR_KEY_INDIGESTIBLE. */
typedef CK_RV (*CK_C_DigestKey)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_DigestFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                                  CK_ULONG_PTR pulDigestLen);
typedef CK_RV (*CK_C_SignInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hKey);
/* Single-part signing, with the same rule as C_Encrypt: only a length query or a too small buffer
   leaves the operation active. pData is the message or its hash depending on the mechanism chosen
   in the init call. */
typedef CK_RV (*CK_C_Sign)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_C_SignUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_C_SignFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                CK_ULONG_PTR pulSignatureLen);
/* For mechanisms in which the data can be got back from the signature. There is no update call in
   this group, because the data has to fit into a single operation. */
typedef CK_RV (*CK_C_SignRecoverInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                      CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_SignRecover)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                  CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_C_VerifyInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_OBJECT_HANDLE hKey);
/* The signature length is passed by value, not by pointer as in C_Sign, because the signature is
   input here. A wrong signature is reported as CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE,
   and either ends the operation just like success, so there is no second attempt without a new
   init. */
typedef CK_RV (*CK_C_Verify)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                             CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
typedef CK_RV (*CK_C_VerifyUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                   CK_ULONG ulPartLen);
typedef CK_RV (*CK_C_VerifyFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                  CK_ULONG ulSignatureLen);
typedef CK_RV (*CK_C_VerifyRecoverInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                        CK_OBJECT_HANDLE hKey);
/* The signature goes in and the data comes out, so the buffer order is the reverse of C_Verify.
   The output buffer follows the usual length query rule. */
typedef CK_RV (*CK_C_VerifyRecover)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                    CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                                    CK_ULONG_PTR pulDataLen);
/* Combines two operations that were both started beforehand, here a digest and an encryption, and
   hashes the plaintext while encrypting it. Afterwards each operation is closed with its own final
   call. Tokens that can do this announce CKF_DUAL_CRYPTO_OPERATIONS. */
typedef CK_RV (*CK_C_DigestEncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                          CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                          CK_ULONG_PTR pulEncryptedPartLen);
/* The counterpart for the receiving side: the input is decrypted first and the resulting plaintext
   is hashed. With a padded mechanism the last plaintext bytes come out of C_DecryptFinal, so the
   caller has to add those to the digest before closing it. */
typedef CK_RV (*CK_C_DecryptDigestUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                          CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                          CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_C_SignEncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                        CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                        CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_C_DecryptVerifyUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                          CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                          CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_C_GenerateKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE_PTR phKey);
/* The public template and its count come first, the private ones second, and the handles follow
   the same order. As the types are identical, swapped templates compile. Both keys are made or
   neither is, so a failure leaves no half pair to delete. */
typedef CK_RV (*CK_C_GenerateKeyPair)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                      CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                                      CK_ULONG ulPublicKeyAttributeCount,
                                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                      CK_ULONG ulPrivateKeyAttributeCount,
                                      CK_OBJECT_HANDLE_PTR phPublicKey,
                                      CK_OBJECT_HANDLE_PTR phPrivateKey);
/* The wrapping key comes before the key to be wrapped. Both are object handles, and swapping them
   would ask for the wrong key to be exported. The key to be wrapped needs CKA_EXTRACTABLE true,
   otherwise the standard answer is CKR_KEY_UNEXTRACTABLE. */
typedef CK_RV (*CK_C_WrapKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                              CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen);
/* Turns wrapped bytes into a new key object. The wrapped form holds the key value but not its
   usage rights, so the template supplies the class, the type and the permitted uses. */
typedef CK_RV (*CK_C_UnwrapKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
/* There is no key input besides hBaseKey; a peer's public value or further data travels in the
   mechanism parameter. Some key exchange mechanisms return further handles through that parameter
   as well. */
typedef CK_RV (*CK_C_DeriveKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
/* Adds to the generator's state and does not replace it, so the same seed does not promise the
   same output. A token can refuse with CKR_RANDOM_SEED_NOT_SUPPORTED, which a caller can usually
   ignore. */
typedef CK_RV (*CK_C_SeedRandom)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
typedef CK_RV (*CK_C_GenerateRandom)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                     CK_ULONG ulRandomLen);
/* This and C_CancelFunction are remains of parallel function execution. The standard keeps the
   slots and lets both answer CKR_FUNCTION_NOT_PARALLEL. */
typedef CK_RV (*CK_C_GetFunctionStatus)(CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_C_CancelFunction)(CK_SESSION_HANDLE hSession);
/* With CKF_DONT_BLOCK it returns CKR_NO_EVENT at once if nothing has happened; without the flag it
   waits. There is no session argument, as the event can concern a slot with no token in it. The
   reserved pointer has to be null. */
typedef CK_RV (*CK_C_WaitForSlotEvent)(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);

/* The 68 entry points in the standard's slot order. A consumer reaches
 * every one of them through this table, never by symbol. */
struct CK_FUNCTION_LIST {
    /* Comes first so that it can be read before anything else in the table. Padding follows the 2
       bytes, so on 64-bit Linux the first function pointer is at offset 8, and the 68 pointers
       make the table 552 bytes. Members are never moved: callers have the offsets compiled in. */
    CK_VERSION version;
    CK_C_Initialize C_Initialize;
    CK_C_Finalize C_Finalize;
    CK_C_GetInfo C_GetInfo;
    /* The table contains the function that returns it. This fourth slot, at offset 32 on 64-bit
       Linux, is also where the layout parts from CK_X_FUNCTION_LIST, which has C_GetSlotList
       there. */
    CK_C_GetFunctionList C_GetFunctionList;
    CK_C_GetSlotList C_GetSlotList;
    CK_C_GetSlotInfo C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    CK_C_GetMechanismList C_GetMechanismList;
    CK_C_GetMechanismInfo C_GetMechanismInfo;
    CK_C_InitToken C_InitToken;
    CK_C_InitPIN C_InitPIN;
    CK_C_SetPIN C_SetPIN;
    CK_C_OpenSession C_OpenSession;
    CK_C_CloseSession C_CloseSession;
    CK_C_CloseAllSessions C_CloseAllSessions;
    CK_C_GetSessionInfo C_GetSessionInfo;
    CK_C_GetOperationState C_GetOperationState;
    CK_C_SetOperationState C_SetOperationState;
    CK_C_Login C_Login;
    CK_C_Logout C_Logout;
    CK_C_CreateObject C_CreateObject;
    CK_C_CopyObject C_CopyObject;
    CK_C_DestroyObject C_DestroyObject;
    CK_C_GetObjectSize C_GetObjectSize;
    CK_C_GetAttributeValue C_GetAttributeValue;
    CK_C_SetAttributeValue C_SetAttributeValue;
    CK_C_FindObjectsInit C_FindObjectsInit;
    CK_C_FindObjects C_FindObjects;
    CK_C_FindObjectsFinal C_FindObjectsFinal;
    CK_C_EncryptInit C_EncryptInit;
    CK_C_Encrypt C_Encrypt;
    CK_C_EncryptUpdate C_EncryptUpdate;
    CK_C_EncryptFinal C_EncryptFinal;
    CK_C_DecryptInit C_DecryptInit;
    CK_C_Decrypt C_Decrypt;
    CK_C_DecryptUpdate C_DecryptUpdate;
    CK_C_DecryptFinal C_DecryptFinal;
    CK_C_DigestInit C_DigestInit;
    CK_C_Digest C_Digest;
    CK_C_DigestUpdate C_DigestUpdate;
    CK_C_DigestKey C_DigestKey;
    CK_C_DigestFinal C_DigestFinal;
    CK_C_SignInit C_SignInit;
    CK_C_Sign C_Sign;
    CK_C_SignUpdate C_SignUpdate;
    CK_C_SignFinal C_SignFinal;
    CK_C_SignRecoverInit C_SignRecoverInit;
    CK_C_SignRecover C_SignRecover;
    CK_C_VerifyInit C_VerifyInit;
    CK_C_Verify C_Verify;
    CK_C_VerifyUpdate C_VerifyUpdate;
    CK_C_VerifyFinal C_VerifyFinal;
    CK_C_VerifyRecoverInit C_VerifyRecoverInit;
    CK_C_VerifyRecover C_VerifyRecover;
    CK_C_DigestEncryptUpdate C_DigestEncryptUpdate;
    CK_C_DecryptDigestUpdate C_DecryptDigestUpdate;
    CK_C_SignEncryptUpdate C_SignEncryptUpdate;
    CK_C_DecryptVerifyUpdate C_DecryptVerifyUpdate;
    CK_C_GenerateKey C_GenerateKey;
    CK_C_GenerateKeyPair C_GenerateKeyPair;
    CK_C_WrapKey C_WrapKey;
    CK_C_UnwrapKey C_UnwrapKey;
    CK_C_DeriveKey C_DeriveKey;
    CK_C_SeedRandom C_SeedRandom;
    CK_C_GenerateRandom C_GenerateRandom;
    CK_C_GetFunctionStatus C_GetFunctionStatus;
    CK_C_CancelFunction C_CancelFunction;
    CK_C_WaitForSlotEvent C_WaitForSlotEvent;
};

/* A module exports C_GetFunctionList alone; a consumer finds it with dlsym
 * and calls it through a CK_C_GetFunctionList pointer. This header declares
 * no entry point itself, so that the module may define it with the linkage
 * and visibility it needs. */

/* ---- The self-passing function list ------------------------------------
 * Like CK_FUNCTION_LIST, but each entry point takes the list it was reached
 * through as an extra first argument, so that one set of entry points can
 * serve several lists (a wrapper finds its own state from `self`). It has 65
 * entry points: C_Initialize to C_GenerateRandom in the standard order,
 * then C_WaitForSlotEvent. C_GetFunctionList, C_GetFunctionStatus and
 * C_CancelFunction have no slot here.
 *
 * WARNING: the member names are the standard ones, but the offsets are not:
 * a CK_X_FUNCTION_LIST can never be cast to a CK_FUNCTION_LIST. */

typedef struct CK_X_FUNCTION_LIST CK_X_FUNCTION_LIST;

/* Apart from the leading self, the arguments and the return value match CK_C_Initialize, and the
   same holds for the other types of this group. The extra argument changes the signature, so a
   function written for one kind of table cannot be stored in the other through a cast; a small
   adapter that adds or drops self is needed. */
typedef CK_RV (*CK_X_Initialize)(CK_X_FUNCTION_LIST *self, CK_VOID_PTR pInitArgs);
typedef CK_RV (*CK_X_Finalize)(CK_X_FUNCTION_LIST *self, CK_VOID_PTR pReserved);
typedef CK_RV (*CK_X_GetInfo)(CK_X_FUNCTION_LIST *self, CK_INFO_PTR pInfo);
typedef CK_RV (*CK_X_GetSlotList)(CK_X_FUNCTION_LIST *self, CK_BBOOL tokenPresent,
                                  CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
typedef CK_RV (*CK_X_GetSlotInfo)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID,
                                  CK_SLOT_INFO_PTR pInfo);
typedef CK_RV (*CK_X_GetTokenInfo)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID,
                                   CK_TOKEN_INFO_PTR pInfo);
typedef CK_RV (*CK_X_GetMechanismList)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID,
                                       CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
typedef CK_RV (*CK_X_GetMechanismInfo)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID,
                                       CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
typedef CK_RV (*CK_X_InitToken)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin,
                                CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel);
typedef CK_RV (*CK_X_InitPIN)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                              CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
typedef CK_RV (*CK_X_SetPIN)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                             CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                             CK_ULONG ulNewLen);
/* The Notify callback keeps its standard signature without self. A wrapper that has to find its
   own state inside the callback must carry it through pApplication. */
typedef CK_RV (*CK_X_OpenSession)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID, CK_FLAGS flags,
                                  CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                  CK_SESSION_HANDLE_PTR phSession);
typedef CK_RV (*CK_X_CloseSession)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_X_CloseAllSessions)(CK_X_FUNCTION_LIST *self, CK_SLOT_ID slotID);
typedef CK_RV (*CK_X_GetSessionInfo)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                     CK_SESSION_INFO_PTR pInfo);
typedef CK_RV (*CK_X_GetOperationState)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                        CK_BYTE_PTR pOperationState,
                                        CK_ULONG_PTR pulOperationStateLen);
typedef CK_RV (*CK_X_SetOperationState)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                        CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,
                                        CK_OBJECT_HANDLE hEncryptionKey,
                                        CK_OBJECT_HANDLE hAuthenticationKey);
typedef CK_RV (*CK_X_Login)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                            CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
typedef CK_RV (*CK_X_Logout)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_X_CreateObject)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                   CK_OBJECT_HANDLE_PTR phObject);
typedef CK_RV (*CK_X_CopyObject)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                 CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject);
typedef CK_RV (*CK_X_DestroyObject)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                    CK_OBJECT_HANDLE hObject);
typedef CK_RV (*CK_X_GetObjectSize)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                    CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
typedef CK_RV (*CK_X_GetAttributeValue)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                        CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                        CK_ULONG ulCount);
typedef CK_RV (*CK_X_SetAttributeValue)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                        CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                        CK_ULONG ulCount);
typedef CK_RV (*CK_X_FindObjectsInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                      CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
typedef CK_RV (*CK_X_FindObjects)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                  CK_ULONG_PTR pulObjectCount);
typedef CK_RV (*CK_X_FindObjectsFinal)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_X_EncryptInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_Encrypt)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                              CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                              CK_ULONG_PTR pulEncryptedDataLen);
typedef CK_RV (*CK_X_EncryptUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                    CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                    CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_X_EncryptFinal)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                   CK_BYTE_PTR pLastEncryptedPart,
                                   CK_ULONG_PTR pulLastEncryptedPartLen);
typedef CK_RV (*CK_X_DecryptInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_Decrypt)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                              CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                              CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
typedef CK_RV (*CK_X_DecryptUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                    CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                    CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_X_DecryptFinal)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                   CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
typedef CK_RV (*CK_X_DigestInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                 CK_MECHANISM_PTR pMechanism);
typedef CK_RV (*CK_X_Digest)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                             CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                             CK_ULONG_PTR pulDigestLen);
typedef CK_RV (*CK_X_DigestUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                   CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_X_DigestKey)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_DigestFinal)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
typedef CK_RV (*CK_X_SignInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                               CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_Sign)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                           CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                           CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_X_SignUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                 CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_X_SignFinal)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_X_SignRecoverInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                      CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_SignRecover)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                  CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_X_VerifyInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                 CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_Verify)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                             CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                             CK_ULONG ulSignatureLen);
typedef CK_RV (*CK_X_VerifyUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                   CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_X_VerifyFinal)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
typedef CK_RV (*CK_X_VerifyRecoverInit)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                        CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_X_VerifyRecover)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                    CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                                    CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
typedef CK_RV (*CK_X_DigestEncryptUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                          CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                          CK_BYTE_PTR pEncryptedPart,
                                          CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_X_DecryptDigestUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                          CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                          CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_X_SignEncryptUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                        CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                        CK_BYTE_PTR pEncryptedPart,
                                        CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_X_DecryptVerifyUpdate)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                          CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                          CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_X_GenerateKey)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                  CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                                  CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV (*CK_X_GenerateKeyPair)(
    CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
    CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
    CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
    CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
typedef CK_RV (*CK_X_WrapKey)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                              CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                              CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                              CK_ULONG_PTR pulWrappedKeyLen);
typedef CK_RV (*CK_X_UnwrapKey)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                                CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen,
                                CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                                CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV (*CK_X_DeriveKey)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                                CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                                CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV (*CK_X_SeedRandom)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                 CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
typedef CK_RV (*CK_X_GenerateRandom)(CK_X_FUNCTION_LIST *self, CK_SESSION_HANDLE hSession,
                                     CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen);
/* There is no session from which state could be found here, so self is the only link between the
   call and the list it came through. The same goes for the calls that take just a slot id. */
typedef CK_RV (*CK_X_WaitForSlotEvent)(CK_X_FUNCTION_LIST *self, CK_FLAGS flags,
                                       CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);

struct CK_X_FUNCTION_LIST {
    /* Same type and place as in CK_FUNCTION_LIST, and the first three pointers after it also sit
       at the same offsets, 8, 16 and 24 on 64-bit Linux. The agreement ends there, so reading the
       version through the wrong table type works and proves nothing about the rest. */
    CK_VERSION version;
    CK_X_Initialize C_Initialize;
    CK_X_Finalize C_Finalize;
    CK_X_GetInfo C_GetInfo;
    /* Takes offset 32 here, but 40 in the standard table on 64-bit Linux. Calling it through a
       wrongly cast pointer would reach C_GetFunctionList with unsuitable arguments. */
    CK_X_GetSlotList C_GetSlotList;
    CK_X_GetSlotInfo C_GetSlotInfo;
    CK_X_GetTokenInfo C_GetTokenInfo;
    CK_X_GetMechanismList C_GetMechanismList;
    CK_X_GetMechanismInfo C_GetMechanismInfo;
    CK_X_InitToken C_InitToken;
    CK_X_InitPIN C_InitPIN;
    CK_X_SetPIN C_SetPIN;
    CK_X_OpenSession C_OpenSession;
    CK_X_CloseSession C_CloseSession;
    CK_X_CloseAllSessions C_CloseAllSessions;
    CK_X_GetSessionInfo C_GetSessionInfo;
    CK_X_GetOperationState C_GetOperationState;
    CK_X_SetOperationState C_SetOperationState;
    CK_X_Login C_Login;
    CK_X_Logout C_Logout;
    CK_X_CreateObject C_CreateObject;
    CK_X_CopyObject C_CopyObject;
    CK_X_DestroyObject C_DestroyObject;
    CK_X_GetObjectSize C_GetObjectSize;
    CK_X_GetAttributeValue C_GetAttributeValue;
    CK_X_SetAttributeValue C_SetAttributeValue;
    CK_X_FindObjectsInit C_FindObjectsInit;
    CK_X_FindObjects C_FindObjects;
    CK_X_FindObjectsFinal C_FindObjectsFinal;
    CK_X_EncryptInit C_EncryptInit;
    CK_X_Encrypt C_Encrypt;
    CK_X_EncryptUpdate C_EncryptUpdate;
    CK_X_EncryptFinal C_EncryptFinal;
    CK_X_DecryptInit C_DecryptInit;
    CK_X_Decrypt C_Decrypt;
    CK_X_DecryptUpdate C_DecryptUpdate;
    CK_X_DecryptFinal C_DecryptFinal;
    CK_X_DigestInit C_DigestInit;
    CK_X_Digest C_Digest;
    CK_X_DigestUpdate C_DigestUpdate;
    CK_X_DigestKey C_DigestKey;
    CK_X_DigestFinal C_DigestFinal;
    CK_X_SignInit C_SignInit;
    CK_X_Sign C_Sign;
    CK_X_SignUpdate C_SignUpdate;
    CK_X_SignFinal C_SignFinal;
    CK_X_SignRecoverInit C_SignRecoverInit;
    CK_X_SignRecover C_SignRecover;
    CK_X_VerifyInit C_VerifyInit;
    CK_X_Verify C_Verify;
    CK_X_VerifyUpdate C_VerifyUpdate;
    CK_X_VerifyFinal C_VerifyFinal;
    CK_X_VerifyRecoverInit C_VerifyRecoverInit;
    CK_X_VerifyRecover C_VerifyRecover;
    CK_X_DigestEncryptUpdate C_DigestEncryptUpdate;
    CK_X_DecryptDigestUpdate C_DecryptDigestUpdate;
    CK_X_SignEncryptUpdate C_SignEncryptUpdate;
    CK_X_DecryptVerifyUpdate C_DecryptVerifyUpdate;
    CK_X_GenerateKey C_GenerateKey;
    CK_X_GenerateKeyPair C_GenerateKeyPair;
    CK_X_WrapKey C_WrapKey;
    CK_X_UnwrapKey C_UnwrapKey;
    CK_X_DeriveKey C_DeriveKey;
    CK_X_SeedRandom C_SeedRandom;
    CK_X_GenerateRandom C_GenerateRandom;
    /* Follows C_GenerateRandom directly, at offset 520 on 64-bit Linux instead of 544. The whole
       structure is 528 bytes, three pointers less than the standard one. */
    CK_X_WaitForSlotEvent C_WaitForSlotEvent;
};

/* ---- Flags ------------------------------------------------------------ */

/* CK_SLOT_INFO.flags */
#define CKF_TOKEN_PRESENT 0x00000001UL
#define CKF_REMOVABLE_DEVICE 0x00000002UL
#define CKF_HW_SLOT 0x00000004UL

/* CK_TOKEN_INFO.flags */
#define CKF_RNG 0x00000001UL
#define CKF_WRITE_PROTECTED 0x00000002UL
#define CKF_LOGIN_REQUIRED 0x00000004UL
#define CKF_USER_PIN_INITIALIZED 0x00000008UL
#define CKF_RESTORE_KEY_NOT_NEEDED 0x00000020UL
#define CKF_CLOCK_ON_TOKEN 0x00000040UL
#define CKF_PROTECTED_AUTHENTICATION_PATH 0x00000100UL
#define CKF_DUAL_CRYPTO_OPERATIONS 0x00000200UL
#define CKF_TOKEN_INITIALIZED 0x00000400UL
#define CKF_SECONDARY_AUTHENTICATION 0x00000800UL
#define CKF_USER_PIN_COUNT_LOW 0x00010000UL
#define CKF_USER_PIN_FINAL_TRY 0x00020000UL
#define CKF_USER_PIN_LOCKED 0x00040000UL
#define CKF_USER_PIN_TO_BE_CHANGED 0x00080000UL
#define CKF_SO_PIN_COUNT_LOW 0x00100000UL
#define CKF_SO_PIN_FINAL_TRY 0x00200000UL
#define CKF_SO_PIN_LOCKED 0x00400000UL
#define CKF_SO_PIN_TO_BE_CHANGED 0x00800000UL
#define CKF_ERROR_STATE 0x01000000UL

/* CK_SESSION_INFO.flags and C_OpenSession */
#define CKF_RW_SESSION 0x00000002UL
#define CKF_SERIAL_SESSION 0x00000004UL

/* Attribute types whose value is an array of CK_ATTRIBUTE */
#define CKF_ARRAY_ATTRIBUTE 0x40000000UL

/* CK_MECHANISM_INFO.flags */
#define CKF_HW 0x00000001UL
#define CKF_ENCRYPT 0x00000100UL
#define CKF_DECRYPT 0x00000200UL
#define CKF_DIGEST 0x00000400UL
#define CKF_SIGN 0x00000800UL
#define CKF_SIGN_RECOVER 0x00001000UL
#define CKF_VERIFY 0x00002000UL
#define CKF_VERIFY_RECOVER 0x00004000UL
#define CKF_GENERATE 0x00008000UL
#define CKF_GENERATE_KEY_PAIR 0x00010000UL
#define CKF_WRAP 0x00020000UL
#define CKF_UNWRAP 0x00040000UL
#define CKF_DERIVE 0x00080000UL
#define CKF_EC_F_P 0x00100000UL
#define CKF_EC_F_2M 0x00200000UL
#define CKF_EC_ECPARAMETERS 0x00400000UL
#define CKF_EC_NAMEDCURVE 0x00800000UL
#define CKF_EC_UNCOMPRESS 0x01000000UL
#define CKF_EC_COMPRESS 0x02000000UL
#define CKF_EXTENSION 0x80000000UL

/* CK_C_INITIALIZE_ARGS.flags */
#define CKF_LIBRARY_CANT_CREATE_OS_THREADS 0x00000001UL
#define CKF_OS_LOCKING_OK 0x00000002UL

/* C_WaitForSlotEvent */
#define CKF_DONT_BLOCK 1UL

/* One-time-password parameter flags */
#define CKF_NEXT_OTP 0x00000001UL
#define CKF_EXCLUDE_TIME 0x00000002UL
#define CKF_EXCLUDE_COUNTER 0x00000004UL
#define CKF_EXCLUDE_CHALLENGE 0x00000008UL
#define CKF_EXCLUDE_PIN 0x00000010UL
#define CKF_USER_FRIENDLY_OTP 0x00000020UL

/* ---- Notifications, users, session states ----------------------------- */

#define CKN_SURRENDER 0UL
#define CKN_OTP_CHANGED 1UL

#define CKU_SO 0UL
#define CKU_USER 1UL
#define CKU_CONTEXT_SPECIFIC 2UL

#define CKS_RO_PUBLIC_SESSION 0UL
#define CKS_RO_USER_FUNCTIONS 1UL
#define CKS_RW_PUBLIC_SESSION 2UL
#define CKS_RW_USER_FUNCTIONS 3UL
#define CKS_RW_SO_FUNCTIONS 4UL

/* ---- Object classes, hardware features, key and certificate types ----- */

#define CKO_DATA 0x00000000UL
#define CKO_CERTIFICATE 0x00000001UL
#define CKO_PUBLIC_KEY 0x00000002UL
#define CKO_PRIVATE_KEY 0x00000003UL
#define CKO_SECRET_KEY 0x00000004UL
#define CKO_HW_FEATURE 0x00000005UL
#define CKO_DOMAIN_PARAMETERS 0x00000006UL
#define CKO_MECHANISM 0x00000007UL
#define CKO_OTP_KEY 0x00000008UL
#define CKO_VENDOR_DEFINED 0x80000000UL

#define CKH_MONOTONIC_COUNTER 0x00000001UL
#define CKH_CLOCK 0x00000002UL
#define CKH_USER_INTERFACE 0x00000003UL
#define CKH_VENDOR_DEFINED 0x80000000UL

#define CKK_RSA 0x00000000UL
#define CKK_DSA 0x00000001UL
#define CKK_DH 0x00000002UL
#define CKK_ECDSA 0x00000003UL /* older name of CKK_EC */
#define CKK_EC 0x00000003UL
#define CKK_X9_42_DH 0x00000004UL
#define CKK_KEA 0x00000005UL
#define CKK_GENERIC_SECRET 0x00000010UL
#define CKK_RC2 0x00000011UL
#define CKK_RC4 0x00000012UL
#define CKK_DES 0x00000013UL
#define CKK_DES2 0x00000014UL
#define CKK_DES3 0x00000015UL
#define CKK_CAST 0x00000016UL
#define CKK_CAST3 0x00000017UL
#define CKK_CAST5 0x00000018UL /* older name of CKK_CAST128 */
#define CKK_CAST128 0x00000018UL
#define CKK_RC5 0x00000019UL
#define CKK_IDEA 0x0000001AUL
#define CKK_SKIPJACK 0x0000001BUL
#define CKK_BATON 0x0000001CUL
#define CKK_JUNIPER 0x0000001DUL
#define CKK_CDMF 0x0000001EUL
#define CKK_AES 0x0000001FUL
#define CKK_BLOWFISH 0x00000020UL
#define CKK_TWOFISH 0x00000021UL
#define CKK_SECURID 0x00000022UL
#define CKK_HOTP 0x00000023UL
#define CKK_ACTI 0x00000024UL
#define CKK_CAMELLIA 0x00000025UL
#define CKK_ARIA 0x00000026UL
#define CKK_MD5_HMAC 0x00000027UL
#define CKK_SHA_1_HMAC 0x00000028UL
#define CKK_RIPEMD128_HMAC 0x00000029UL
#define CKK_RIPEMD160_HMAC 0x0000002AUL
#define CKK_SHA256_HMAC 0x0000002BUL
#define CKK_SHA384_HMAC 0x0000002CUL
#define CKK_SHA512_HMAC 0x0000002DUL
#define CKK_SHA224_HMAC 0x0000002EUL
#define CKK_SEED 0x0000002FUL
#define CKK_GOSTR3410 0x00000030UL
#define CKK_GOSTR3411 0x00000031UL
#define CKK_GOST28147 0x00000032UL
#define CKK_VENDOR_DEFINED 0x80000000UL

#define CKC_X_509 0x00000000UL
#define CKC_X_509_ATTR_CERT 0x00000001UL
#define CKC_WTLS 0x00000002UL
#define CKC_VENDOR_DEFINED 0x80000000UL

/* Values of CKA_CERTIFICATE_CATEGORY */
#define CK_CERTIFICATE_CATEGORY_UNSPECIFIED 0UL
#define CK_CERTIFICATE_CATEGORY_TOKEN_USER 1UL
#define CK_CERTIFICATE_CATEGORY_AUTHORITY 2UL
#define CK_CERTIFICATE_CATEGORY_OTHER_ENTITY 3UL

/* Values of CKA_JAVA_MIDP_SECURITY_DOMAIN */
#define CK_SECURITY_DOMAIN_UNSPECIFIED 0UL
#define CK_SECURITY_DOMAIN_MANUFACTURER 1UL
#define CK_SECURITY_DOMAIN_OPERATOR 2UL
#define CK_SECURITY_DOMAIN_THIRD_PARTY 3UL

/* ---- Attribute types ---------------------------------------------------- */

#define CKA_CLASS 0x00000000UL
#define CKA_TOKEN 0x00000001UL
#define CKA_PRIVATE 0x00000002UL
#define CKA_LABEL 0x00000003UL
#define CKA_APPLICATION 0x00000010UL
#define CKA_VALUE 0x00000011UL
#define CKA_OBJECT_ID 0x00000012UL
#define CKA_CERTIFICATE_TYPE 0x00000080UL
#define CKA_ISSUER 0x00000081UL
#define CKA_SERIAL_NUMBER 0x00000082UL
#define CKA_AC_ISSUER 0x00000083UL
#define CKA_OWNER 0x00000084UL
#define CKA_ATTR_TYPES 0x00000085UL
#define CKA_TRUSTED 0x00000086UL
#define CKA_CERTIFICATE_CATEGORY 0x00000087UL
#define CKA_JAVA_MIDP_SECURITY_DOMAIN 0x00000088UL
#define CKA_URL 0x00000089UL
#define CKA_HASH_OF_SUBJECT_PUBLIC_KEY 0x0000008AUL
#define CKA_HASH_OF_ISSUER_PUBLIC_KEY 0x0000008BUL
#define CKA_NAME_HASH_ALGORITHM 0x0000008CUL
#define CKA_CHECK_VALUE 0x00000090UL
#define CKA_KEY_TYPE 0x00000100UL
#define CKA_SUBJECT 0x00000101UL
#define CKA_ID 0x00000102UL
#define CKA_SENSITIVE 0x00000103UL
#define CKA_ENCRYPT 0x00000104UL
#define CKA_DECRYPT 0x00000105UL
#define CKA_WRAP 0x00000106UL
#define CKA_UNWRAP 0x00000107UL
#define CKA_SIGN 0x00000108UL
#define CKA_SIGN_RECOVER 0x00000109UL
#define CKA_VERIFY 0x0000010AUL
#define CKA_VERIFY_RECOVER 0x0000010BUL
#define CKA_DERIVE 0x0000010CUL
#define CKA_START_DATE 0x00000110UL
#define CKA_END_DATE 0x00000111UL
#define CKA_MODULUS 0x00000120UL
#define CKA_MODULUS_BITS 0x00000121UL
#define CKA_PUBLIC_EXPONENT 0x00000122UL
#define CKA_PRIVATE_EXPONENT 0x00000123UL
#define CKA_PRIME_1 0x00000124UL
#define CKA_PRIME_2 0x00000125UL
#define CKA_EXPONENT_1 0x00000126UL
#define CKA_EXPONENT_2 0x00000127UL
#define CKA_COEFFICIENT 0x00000128UL
#define CKA_PUBLIC_KEY_INFO 0x00000129UL
#define CKA_PRIME 0x00000130UL
#define CKA_SUBPRIME 0x00000131UL
#define CKA_BASE 0x00000132UL
#define CKA_PRIME_BITS 0x00000133UL
#define CKA_SUBPRIME_BITS 0x00000134UL
#define CKA_SUB_PRIME_BITS CKA_SUBPRIME_BITS
#define CKA_VALUE_BITS 0x00000160UL
#define CKA_VALUE_LEN 0x00000161UL
#define CKA_EXTRACTABLE 0x00000162UL
#define CKA_LOCAL 0x00000163UL
#define CKA_NEVER_EXTRACTABLE 0x00000164UL
#define CKA_ALWAYS_SENSITIVE 0x00000165UL
#define CKA_KEY_GEN_MECHANISM 0x00000166UL
#define CKA_MODIFIABLE 0x00000170UL
#define CKA_COPYABLE 0x00000171UL
#define CKA_DESTROYABLE 0x00000172UL
#define CKA_ECDSA_PARAMS 0x00000180UL /* older name of CKA_EC_PARAMS */
#define CKA_EC_PARAMS 0x00000180UL
#define CKA_EC_POINT 0x00000181UL
#define CKA_SECONDARY_AUTH 0x00000200UL
#define CKA_AUTH_PIN_FLAGS 0x00000201UL
#define CKA_ALWAYS_AUTHENTICATE 0x00000202UL
#define CKA_WRAP_WITH_TRUSTED 0x00000210UL
#define CKA_WRAP_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000211UL)
#define CKA_UNWRAP_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000212UL)
#define CKA_DERIVE_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000213UL)
#define CKA_OTP_FORMAT 0x00000220UL
#define CKA_OTP_LENGTH 0x00000221UL
#define CKA_OTP_TIME_INTERVAL 0x00000222UL
#define CKA_OTP_USER_FRIENDLY_MODE 0x00000223UL
#define CKA_OTP_CHALLENGE_REQUIREMENT 0x00000224UL
#define CKA_OTP_TIME_REQUIREMENT 0x00000225UL
#define CKA_OTP_COUNTER_REQUIREMENT 0x00000226UL
#define CKA_OTP_PIN_REQUIREMENT 0x00000227UL
#define CKA_OTP_COUNTER 0x0000022EUL
#define CKA_OTP_TIME 0x0000022FUL
#define CKA_OTP_USER_IDENTIFIER 0x0000022AUL
#define CKA_OTP_SERVICE_IDENTIFIER 0x0000022BUL
#define CKA_OTP_SERVICE_LOGO 0x0000022CUL
#define CKA_OTP_SERVICE_LOGO_TYPE 0x0000022DUL
#define CKA_GOSTR3410_PARAMS 0x00000250UL
#define CKA_GOSTR3411_PARAMS 0x00000251UL
#define CKA_GOST28147_PARAMS 0x00000252UL
#define CKA_HW_FEATURE_TYPE 0x00000300UL
#define CKA_RESET_ON_INIT 0x00000301UL
#define CKA_HAS_RESET 0x00000302UL
#define CKA_PIXEL_X 0x00000400UL
#define CKA_PIXEL_Y 0x00000401UL
#define CKA_RESOLUTION 0x00000402UL
#define CKA_CHAR_ROWS 0x00000403UL
#define CKA_CHAR_COLUMNS 0x00000404UL
#define CKA_COLOR 0x00000405UL
#define CKA_BITS_PER_PIXEL 0x00000406UL
#define CKA_CHAR_SETS 0x00000480UL
#define CKA_ENCODING_METHODS 0x00000481UL
#define CKA_MIME_TYPES 0x00000482UL
#define CKA_MECHANISM_TYPE 0x00000500UL
#define CKA_REQUIRED_CMS_ATTRIBUTES 0x00000501UL
#define CKA_DEFAULT_CMS_ATTRIBUTES 0x00000502UL
#define CKA_SUPPORTED_CMS_ATTRIBUTES 0x00000503UL
#define CKA_ALLOWED_MECHANISMS (CKF_ARRAY_ATTRIBUTE | 0x00000600UL)
#define CKA_VENDOR_DEFINED 0x80000000UL

/* ---- Mechanism types ---------------------------------------------------- */

#define CKM_RSA_PKCS_KEY_PAIR_GEN 0x00000000UL
#define CKM_RSA_PKCS 0x00000001UL
#define CKM_RSA_9796 0x00000002UL
#define CKM_RSA_X_509 0x00000003UL
#define CKM_MD2_RSA_PKCS 0x00000004UL
#define CKM_MD5_RSA_PKCS 0x00000005UL
#define CKM_SHA1_RSA_PKCS 0x00000006UL
#define CKM_RIPEMD128_RSA_PKCS 0x00000007UL
#define CKM_RIPEMD160_RSA_PKCS 0x00000008UL
#define CKM_RSA_PKCS_OAEP 0x00000009UL
#define CKM_RSA_X9_31_KEY_PAIR_GEN 0x0000000AUL
#define CKM_RSA_X9_31 0x0000000BUL
#define CKM_SHA1_RSA_X9_31 0x0000000CUL
#define CKM_RSA_PKCS_PSS 0x0000000DUL
#define CKM_SHA1_RSA_PKCS_PSS 0x0000000EUL
#define CKM_DSA_KEY_PAIR_GEN 0x00000010UL
#define CKM_DSA 0x00000011UL
#define CKM_DSA_SHA1 0x00000012UL
#define CKM_DSA_SHA224 0x00000013UL
#define CKM_DSA_SHA256 0x00000014UL
#define CKM_DSA_SHA384 0x00000015UL
#define CKM_DSA_SHA512 0x00000016UL
#define CKM_DH_PKCS_KEY_PAIR_GEN 0x00000020UL
#define CKM_DH_PKCS_DERIVE 0x00000021UL
#define CKM_X9_42_DH_KEY_PAIR_GEN 0x00000030UL
#define CKM_X9_42_DH_DERIVE 0x00000031UL
#define CKM_X9_42_DH_HYBRID_DERIVE 0x00000032UL
#define CKM_X9_42_MQV_DERIVE 0x00000033UL
#define CKM_SHA256_RSA_PKCS 0x00000040UL
#define CKM_SHA384_RSA_PKCS 0x00000041UL
#define CKM_SHA512_RSA_PKCS 0x00000042UL
#define CKM_SHA256_RSA_PKCS_PSS 0x00000043UL
#define CKM_SHA384_RSA_PKCS_PSS 0x00000044UL
#define CKM_SHA512_RSA_PKCS_PSS 0x00000045UL
#define CKM_SHA224_RSA_PKCS 0x00000046UL
#define CKM_SHA224_RSA_PKCS_PSS 0x00000047UL
#define CKM_SHA512_224 0x00000048UL
#define CKM_SHA512_224_HMAC 0x00000049UL
#define CKM_SHA512_224_HMAC_GENERAL 0x0000004AUL
#define CKM_SHA512_224_KEY_DERIVATION 0x0000004BUL
#define CKM_SHA512_256 0x0000004CUL
#define CKM_SHA512_256_HMAC 0x0000004DUL
#define CKM_SHA512_256_HMAC_GENERAL 0x0000004EUL
#define CKM_SHA512_256_KEY_DERIVATION 0x0000004FUL
#define CKM_SHA512_T 0x00000050UL
#define CKM_SHA512_T_HMAC 0x00000051UL
#define CKM_SHA512_T_HMAC_GENERAL 0x00000052UL
#define CKM_SHA512_T_KEY_DERIVATION 0x00000053UL
#define CKM_RC2_KEY_GEN 0x00000100UL
#define CKM_RC2_ECB 0x00000101UL
#define CKM_RC2_CBC 0x00000102UL
#define CKM_RC2_MAC 0x00000103UL
#define CKM_RC2_MAC_GENERAL 0x00000104UL
#define CKM_RC2_CBC_PAD 0x00000105UL
#define CKM_RC4_KEY_GEN 0x00000110UL
#define CKM_RC4 0x00000111UL
#define CKM_DES_KEY_GEN 0x00000120UL
#define CKM_DES_ECB 0x00000121UL
#define CKM_DES_CBC 0x00000122UL
#define CKM_DES_MAC 0x00000123UL
#define CKM_DES_MAC_GENERAL 0x00000124UL
#define CKM_DES_CBC_PAD 0x00000125UL
#define CKM_DES2_KEY_GEN 0x00000130UL
#define CKM_DES3_KEY_GEN 0x00000131UL
#define CKM_DES3_ECB 0x00000132UL
#define CKM_DES3_CBC 0x00000133UL
#define CKM_DES3_MAC 0x00000134UL
#define CKM_DES3_MAC_GENERAL 0x00000135UL
#define CKM_DES3_CBC_PAD 0x00000136UL
#define CKM_DES3_CMAC_GENERAL 0x00000137UL
#define CKM_DES3_CMAC 0x00000138UL
#define CKM_CDMF_KEY_GEN 0x00000140UL
#define CKM_CDMF_ECB 0x00000141UL
#define CKM_CDMF_CBC 0x00000142UL
#define CKM_CDMF_MAC 0x00000143UL
#define CKM_CDMF_MAC_GENERAL 0x00000144UL
#define CKM_CDMF_CBC_PAD 0x00000145UL
#define CKM_DES_OFB64 0x00000150UL
#define CKM_DES_OFB8 0x00000151UL
#define CKM_DES_CFB64 0x00000152UL
#define CKM_DES_CFB8 0x00000153UL
#define CKM_MD2 0x00000200UL
#define CKM_MD2_HMAC 0x00000201UL
#define CKM_MD2_HMAC_GENERAL 0x00000202UL
#define CKM_MD5 0x00000210UL
#define CKM_MD5_HMAC 0x00000211UL
#define CKM_MD5_HMAC_GENERAL 0x00000212UL
#define CKM_SHA_1 0x00000220UL
#define CKM_SHA_1_HMAC 0x00000221UL
#define CKM_SHA_1_HMAC_GENERAL 0x00000222UL
#define CKM_RIPEMD128 0x00000230UL
#define CKM_RIPEMD128_HMAC 0x00000231UL
#define CKM_RIPEMD128_HMAC_GENERAL 0x00000232UL
#define CKM_RIPEMD160 0x00000240UL
#define CKM_RIPEMD160_HMAC 0x00000241UL
#define CKM_RIPEMD160_HMAC_GENERAL 0x00000242UL
#define CKM_SHA256 0x00000250UL
#define CKM_SHA256_HMAC 0x00000251UL
#define CKM_SHA256_HMAC_GENERAL 0x00000252UL
#define CKM_SHA224 0x00000255UL
#define CKM_SHA224_HMAC 0x00000256UL
#define CKM_SHA224_HMAC_GENERAL 0x00000257UL
#define CKM_SHA384 0x00000260UL
#define CKM_SHA384_HMAC 0x00000261UL
#define CKM_SHA384_HMAC_GENERAL 0x00000262UL
#define CKM_SHA512 0x00000270UL
#define CKM_SHA512_HMAC 0x00000271UL
#define CKM_SHA512_HMAC_GENERAL 0x00000272UL
#define CKM_SECURID_KEY_GEN 0x00000280UL
#define CKM_SECURID 0x00000282UL
#define CKM_HOTP_KEY_GEN 0x00000290UL
#define CKM_HOTP 0x00000291UL
#define CKM_ACTI 0x000002A0UL
#define CKM_ACTI_KEY_GEN 0x000002A1UL
#define CKM_CAST_KEY_GEN 0x00000300UL
#define CKM_CAST_ECB 0x00000301UL
#define CKM_CAST_CBC 0x00000302UL
#define CKM_CAST_MAC 0x00000303UL
#define CKM_CAST_MAC_GENERAL 0x00000304UL
#define CKM_CAST_CBC_PAD 0x00000305UL
#define CKM_CAST3_KEY_GEN 0x00000310UL
#define CKM_CAST3_ECB 0x00000311UL
#define CKM_CAST3_CBC 0x00000312UL
#define CKM_CAST3_MAC 0x00000313UL
#define CKM_CAST3_MAC_GENERAL 0x00000314UL
#define CKM_CAST3_CBC_PAD 0x00000315UL
#define CKM_CAST5_KEY_GEN 0x00000320UL /* older name of CKM_CAST128_KEY_GEN */
#define CKM_CAST128_KEY_GEN 0x00000320UL
#define CKM_CAST5_ECB 0x00000321UL /* older name of CKM_CAST128_ECB */
#define CKM_CAST128_ECB 0x00000321UL
#define CKM_CAST5_CBC 0x00000322UL /* older name of CKM_CAST128_CBC */
#define CKM_CAST128_CBC 0x00000322UL
#define CKM_CAST5_MAC 0x00000323UL /* older name of CKM_CAST128_MAC */
#define CKM_CAST128_MAC 0x00000323UL
#define CKM_CAST5_MAC_GENERAL 0x00000324UL /* older name of CKM_CAST128_MAC_GENERAL */
#define CKM_CAST128_MAC_GENERAL 0x00000324UL
#define CKM_CAST5_CBC_PAD 0x00000325UL /* older name of CKM_CAST128_CBC_PAD */
#define CKM_CAST128_CBC_PAD 0x00000325UL
#define CKM_RC5_KEY_GEN 0x00000330UL
#define CKM_RC5_ECB 0x00000331UL
#define CKM_RC5_CBC 0x00000332UL
#define CKM_RC5_MAC 0x00000333UL
#define CKM_RC5_MAC_GENERAL 0x00000334UL
#define CKM_RC5_CBC_PAD 0x00000335UL
#define CKM_IDEA_KEY_GEN 0x00000340UL
#define CKM_IDEA_ECB 0x00000341UL
#define CKM_IDEA_CBC 0x00000342UL
#define CKM_IDEA_MAC 0x00000343UL
#define CKM_IDEA_MAC_GENERAL 0x00000344UL
#define CKM_IDEA_CBC_PAD 0x00000345UL
#define CKM_GENERIC_SECRET_KEY_GEN 0x00000350UL
#define CKM_CONCATENATE_BASE_AND_KEY 0x00000360UL
#define CKM_CONCATENATE_BASE_AND_DATA 0x00000362UL
#define CKM_CONCATENATE_DATA_AND_BASE 0x00000363UL
#define CKM_XOR_BASE_AND_DATA 0x00000364UL
#define CKM_EXTRACT_KEY_FROM_KEY 0x00000365UL
#define CKM_SSL3_PRE_MASTER_KEY_GEN 0x00000370UL
#define CKM_SSL3_MASTER_KEY_DERIVE 0x00000371UL
#define CKM_SSL3_KEY_AND_MAC_DERIVE 0x00000372UL
#define CKM_SSL3_MASTER_KEY_DERIVE_DH 0x00000373UL
#define CKM_TLS_PRE_MASTER_KEY_GEN 0x00000374UL
#define CKM_TLS_MASTER_KEY_DERIVE 0x00000375UL
#define CKM_TLS_KEY_AND_MAC_DERIVE 0x00000376UL
#define CKM_TLS_MASTER_KEY_DERIVE_DH 0x00000377UL
#define CKM_TLS_PRF 0x00000378UL
#define CKM_SSL3_MD5_MAC 0x00000380UL
#define CKM_SSL3_SHA1_MAC 0x00000381UL
#define CKM_MD5_KEY_DERIVATION 0x00000390UL
#define CKM_MD2_KEY_DERIVATION 0x00000391UL
#define CKM_SHA1_KEY_DERIVATION 0x00000392UL
#define CKM_SHA256_KEY_DERIVATION 0x00000393UL
#define CKM_SHA384_KEY_DERIVATION 0x00000394UL
#define CKM_SHA512_KEY_DERIVATION 0x00000395UL
#define CKM_SHA224_KEY_DERIVATION 0x00000396UL
#define CKM_PBE_MD2_DES_CBC 0x000003A0UL
#define CKM_PBE_MD5_DES_CBC 0x000003A1UL
#define CKM_PBE_MD5_CAST_CBC 0x000003A2UL
#define CKM_PBE_MD5_CAST3_CBC 0x000003A3UL
#define CKM_PBE_MD5_CAST5_CBC 0x000003A4UL /* older name of CKM_PBE_MD5_CAST128_CBC */
#define CKM_PBE_MD5_CAST128_CBC 0x000003A4UL
#define CKM_PBE_SHA1_CAST5_CBC 0x000003A5UL /* older name of CKM_PBE_SHA1_CAST128_CBC */
#define CKM_PBE_SHA1_CAST128_CBC 0x000003A5UL
#define CKM_PBE_SHA1_RC4_128 0x000003A6UL
#define CKM_PBE_SHA1_RC4_40 0x000003A7UL
#define CKM_PBE_SHA1_DES3_EDE_CBC 0x000003A8UL
#define CKM_PBE_SHA1_DES2_EDE_CBC 0x000003A9UL
#define CKM_PBE_SHA1_RC2_128_CBC 0x000003AAUL
#define CKM_PBE_SHA1_RC2_40_CBC 0x000003ABUL
#define CKM_PKCS5_PBKD2 0x000003B0UL
#define CKM_PBA_SHA1_WITH_SHA1_HMAC 0x000003C0UL
#define CKM_WTLS_PRE_MASTER_KEY_GEN 0x000003D0UL
#define CKM_WTLS_MASTER_KEY_DERIVE 0x000003D1UL
#define CKM_WTLS_MASTER_KEY_DERIVE_DH_ECC 0x000003D2UL
#define CKM_WTLS_PRF 0x000003D3UL
#define CKM_WTLS_SERVER_KEY_AND_MAC_DERIVE 0x000003D4UL
#define CKM_WTLS_CLIENT_KEY_AND_MAC_DERIVE 0x000003D5UL
#define CKM_TLS10_MAC_SERVER 0x000003D6UL
#define CKM_TLS10_MAC_CLIENT 0x000003D7UL
#define CKM_TLS12_MAC 0x000003D8UL
#define CKM_TLS12_KDF 0x000003D9UL
#define CKM_TLS12_MASTER_KEY_DERIVE 0x000003E0UL
#define CKM_TLS12_KEY_AND_MAC_DERIVE 0x000003E1UL
#define CKM_TLS12_MASTER_KEY_DERIVE_DH 0x000003E2UL
#define CKM_TLS12_KEY_SAFE_DERIVE 0x000003E3UL
#define CKM_TLS_MAC 0x000003E4UL
#define CKM_TLS_KDF 0x000003E5UL
#define CKM_KEY_WRAP_LYNKS 0x00000400UL
#define CKM_KEY_WRAP_SET_OAEP 0x00000401UL
#define CKM_CMS_SIG 0x00000500UL
#define CKM_KIP_DERIVE 0x00000510UL
#define CKM_KIP_WRAP 0x00000511UL
#define CKM_KIP_MAC 0x00000512UL
#define CKM_CAMELLIA_KEY_GEN 0x00000550UL
#define CKM_CAMELLIA_ECB 0x00000551UL
#define CKM_CAMELLIA_CBC 0x00000552UL
#define CKM_CAMELLIA_MAC 0x00000553UL
#define CKM_CAMELLIA_MAC_GENERAL 0x00000554UL
#define CKM_CAMELLIA_CBC_PAD 0x00000555UL
#define CKM_CAMELLIA_ECB_ENCRYPT_DATA 0x00000556UL
#define CKM_CAMELLIA_CBC_ENCRYPT_DATA 0x00000557UL
#define CKM_CAMELLIA_CTR 0x00000558UL
#define CKM_ARIA_KEY_GEN 0x00000560UL
#define CKM_ARIA_ECB 0x00000561UL
#define CKM_ARIA_CBC 0x00000562UL
#define CKM_ARIA_MAC 0x00000563UL
#define CKM_ARIA_MAC_GENERAL 0x00000564UL
#define CKM_ARIA_CBC_PAD 0x00000565UL
#define CKM_ARIA_ECB_ENCRYPT_DATA 0x00000566UL
#define CKM_ARIA_CBC_ENCRYPT_DATA 0x00000567UL
#define CKM_SEED_KEY_GEN 0x00000650UL
#define CKM_SEED_ECB 0x00000651UL
#define CKM_SEED_CBC 0x00000652UL
#define CKM_SEED_MAC 0x00000653UL
#define CKM_SEED_MAC_GENERAL 0x00000654UL
#define CKM_SEED_CBC_PAD 0x00000655UL
#define CKM_SEED_ECB_ENCRYPT_DATA 0x00000656UL
#define CKM_SEED_CBC_ENCRYPT_DATA 0x00000657UL
#define CKM_SKIPJACK_KEY_GEN 0x00001000UL
#define CKM_SKIPJACK_ECB64 0x00001001UL
#define CKM_SKIPJACK_CBC64 0x00001002UL
#define CKM_SKIPJACK_OFB64 0x00001003UL
#define CKM_SKIPJACK_CFB64 0x00001004UL
#define CKM_SKIPJACK_CFB32 0x00001005UL
#define CKM_SKIPJACK_CFB16 0x00001006UL
#define CKM_SKIPJACK_CFB8 0x00001007UL
#define CKM_SKIPJACK_WRAP 0x00001008UL
#define CKM_SKIPJACK_PRIVATE_WRAP 0x00001009UL
#define CKM_SKIPJACK_RELAYX 0x0000100AUL
#define CKM_KEA_KEY_PAIR_GEN 0x00001010UL
#define CKM_KEA_KEY_DERIVE 0x00001011UL
#define CKM_KEA_DERIVE 0x00001012UL
#define CKM_FORTEZZA_TIMESTAMP 0x00001020UL
#define CKM_BATON_KEY_GEN 0x00001030UL
#define CKM_BATON_ECB128 0x00001031UL
#define CKM_BATON_ECB96 0x00001032UL
#define CKM_BATON_CBC128 0x00001033UL
#define CKM_BATON_COUNTER 0x00001034UL
#define CKM_BATON_SHUFFLE 0x00001035UL
#define CKM_BATON_WRAP 0x00001036UL
#define CKM_ECDSA_KEY_PAIR_GEN 0x00001040UL /* older name of CKM_EC_KEY_PAIR_GEN */
#define CKM_EC_KEY_PAIR_GEN 0x00001040UL
#define CKM_ECDSA 0x00001041UL
#define CKM_ECDSA_SHA1 0x00001042UL
#define CKM_ECDSA_SHA224 0x00001043UL
#define CKM_ECDSA_SHA256 0x00001044UL
#define CKM_ECDSA_SHA384 0x00001045UL
#define CKM_ECDSA_SHA512 0x00001046UL
#define CKM_ECDH1_DERIVE 0x00001050UL
#define CKM_ECDH1_COFACTOR_DERIVE 0x00001051UL
#define CKM_ECMQV_DERIVE 0x00001052UL
#define CKM_ECDH_AES_KEY_WRAP 0x00001053UL
#define CKM_RSA_AES_KEY_WRAP 0x00001054UL
#define CKM_JUNIPER_KEY_GEN 0x00001060UL
#define CKM_JUNIPER_ECB128 0x00001061UL
#define CKM_JUNIPER_CBC128 0x00001062UL
#define CKM_JUNIPER_COUNTER 0x00001063UL
#define CKM_JUNIPER_SHUFFLE 0x00001064UL
#define CKM_JUNIPER_WRAP 0x00001065UL
#define CKM_FASTHASH 0x00001070UL
#define CKM_AES_KEY_GEN 0x00001080UL
#define CKM_AES_ECB 0x00001081UL
#define CKM_AES_CBC 0x00001082UL
#define CKM_AES_MAC 0x00001083UL
#define CKM_AES_MAC_GENERAL 0x00001084UL
#define CKM_AES_CBC_PAD 0x00001085UL
#define CKM_AES_CTR 0x00001086UL
#define CKM_AES_GCM 0x00001087UL
#define CKM_AES_CCM 0x00001088UL
#define CKM_AES_CTS 0x00001089UL
#define CKM_AES_CMAC 0x0000108AUL
#define CKM_AES_CMAC_GENERAL 0x0000108BUL
#define CKM_AES_XCBC_MAC 0x0000108CUL
#define CKM_AES_XCBC_MAC_96 0x0000108DUL
#define CKM_AES_GMAC 0x0000108EUL
#define CKM_BLOWFISH_KEY_GEN 0x00001090UL
#define CKM_BLOWFISH_CBC 0x00001091UL
#define CKM_TWOFISH_KEY_GEN 0x00001092UL
#define CKM_TWOFISH_CBC 0x00001093UL
#define CKM_BLOWFISH_CBC_PAD 0x00001094UL
#define CKM_TWOFISH_CBC_PAD 0x00001095UL
#define CKM_DES_ECB_ENCRYPT_DATA 0x00001100UL
#define CKM_DES_CBC_ENCRYPT_DATA 0x00001101UL
#define CKM_DES3_ECB_ENCRYPT_DATA 0x00001102UL
#define CKM_DES3_CBC_ENCRYPT_DATA 0x00001103UL
#define CKM_AES_ECB_ENCRYPT_DATA 0x00001104UL
#define CKM_AES_CBC_ENCRYPT_DATA 0x00001105UL
#define CKM_GOSTR3410_KEY_PAIR_GEN 0x00001200UL
#define CKM_GOSTR3410 0x00001201UL
#define CKM_GOSTR3410_WITH_GOSTR3411 0x00001202UL
#define CKM_GOSTR3410_KEY_WRAP 0x00001203UL
#define CKM_GOSTR3410_DERIVE 0x00001204UL
#define CKM_GOSTR3411 0x00001210UL
#define CKM_GOSTR3411_HMAC 0x00001211UL
#define CKM_GOST28147_KEY_GEN 0x00001220UL
#define CKM_GOST28147_ECB 0x00001221UL
#define CKM_GOST28147 0x00001222UL
#define CKM_GOST28147_MAC 0x00001223UL
#define CKM_GOST28147_KEY_WRAP 0x00001224UL
#define CKM_DSA_PARAMETER_GEN 0x00002000UL
#define CKM_DH_PKCS_PARAMETER_GEN 0x00002001UL
#define CKM_X9_42_DH_PARAMETER_GEN 0x00002002UL
#define CKM_DSA_PROBABLISTIC_PARAMETER_GEN 0x00002003UL
#define CKM_DSA_SHAWE_TAYLOR_PARAMETER_GEN 0x00002004UL
#define CKM_AES_OFB 0x00002104UL
#define CKM_AES_CFB64 0x00002105UL
#define CKM_AES_CFB8 0x00002106UL
#define CKM_AES_CFB128 0x00002107UL
#define CKM_AES_CFB1 0x00002108UL
#define CKM_AES_KEY_WRAP 0x00002109UL
#define CKM_AES_KEY_WRAP_PAD 0x0000210AUL
#define CKM_RSA_PKCS_TPM_1_1 0x00004001UL
#define CKM_RSA_PKCS_OAEP_TPM_1_1 0x00004002UL
#define CKM_VENDOR_DEFINED 0x80000000UL

/* ---- Mechanism parameter values ---------------------------------------- */

/* Mask generation functions (CK_RSA_PKCS_MGF_TYPE) */
#define CKG_MGF1_SHA1 0x00000001UL
#define CKG_MGF1_SHA256 0x00000002UL
#define CKG_MGF1_SHA384 0x00000003UL
#define CKG_MGF1_SHA512 0x00000004UL
#define CKG_MGF1_SHA224 0x00000005UL

/* OAEP encoding parameter sources (CK_RSA_PKCS_OAEP_SOURCE_TYPE) */
#define CKZ_DATA_SPECIFIED 0x00000001UL

/* Key derivation functions (CK_EC_KDF_TYPE, CK_X9_42_DH_KDF_TYPE) */
#define CKD_NULL 0x00000001UL
#define CKD_SHA1_KDF 0x00000002UL
#define CKD_SHA1_KDF_ASN1 0x00000003UL
#define CKD_SHA1_KDF_CONCATENATE 0x00000004UL
#define CKD_SHA224_KDF 0x00000005UL
#define CKD_SHA256_KDF 0x00000006UL
#define CKD_SHA384_KDF 0x00000007UL
#define CKD_SHA512_KDF 0x00000008UL
#define CKD_CPDIVERSIFY_KDF 0x00000009UL

/* ---- Mechanism parameter structures ------------------------------------
 * What pParameter of a CK_MECHANISM points to for the standard mechanisms
 * the token's "standard" profile runs; ulParameterLen is the structure's
 * size. */

/* CKM_RSA_PKCS_OAEP: the hash, the mask generation function and the
 * optional label (source CKZ_DATA_SPECIFIED with the label's bytes, or no
 * bytes at all). */
typedef struct CK_RSA_PKCS_OAEP_PARAMS {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
    CK_VOID_PTR pSourceData;
    CK_ULONG ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;
typedef CK_RSA_PKCS_OAEP_PARAMS *CK_RSA_PKCS_OAEP_PARAMS_PTR;

/* CKM_RSA_PKCS_PSS and CKM_SHA*_RSA_PKCS_PSS: the hash, the mask
 * generation function and the salt length in bytes. */
typedef struct CK_RSA_PKCS_PSS_PARAMS {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_ULONG sLen;
} CK_RSA_PKCS_PSS_PARAMS;
typedef CK_RSA_PKCS_PSS_PARAMS *CK_RSA_PKCS_PSS_PARAMS_PTR;

/* CKM_ECDH1_DERIVE: the key derivation function, its shared data, and the
 * other party's public value. */
typedef struct CK_ECDH1_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
} CK_ECDH1_DERIVE_PARAMS;
typedef CK_ECDH1_DERIVE_PARAMS *CK_ECDH1_DERIVE_PARAMS_PTR;

/* CKM_AES_CTR: how many low bits of the counter block count, and the
 * first counter block. */
typedef struct CK_AES_CTR_PARAMS {
    CK_ULONG ulCounterBits;
    CK_BYTE cb[16];
} CK_AES_CTR_PARAMS;
typedef CK_AES_CTR_PARAMS *CK_AES_CTR_PARAMS_PTR;

/* CKM_AES_GCM: the IV, its length in bits, the additional authenticated
 * data and the tag length in bits: 48 bytes on 64-bit Linux.
 * WARNING: consumers in the field also pass an older 40-byte layout
 * without ulIvBits (pIv, ulIvLen, pAAD, ulAADLen, ulTagBits), telling the
 * two apart only by ulParameterLen; the token reads either. */
typedef struct CK_GCM_PARAMS {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    CK_ULONG ulIvBits;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulTagBits;
} CK_GCM_PARAMS;
typedef CK_GCM_PARAMS *CK_GCM_PARAMS_PTR;

/* PBKDF2 pseudo-random functions and salt sources */
#define CKP_PKCS5_PBKD2_HMAC_SHA1 0x00000001UL
#define CKP_PKCS5_PBKD2_HMAC_GOSTR3411 0x00000002UL
#define CKP_PKCS5_PBKD2_HMAC_SHA224 0x00000003UL
#define CKP_PKCS5_PBKD2_HMAC_SHA256 0x00000004UL
#define CKP_PKCS5_PBKD2_HMAC_SHA384 0x00000005UL
#define CKP_PKCS5_PBKD2_HMAC_SHA512 0x00000006UL
#define CKP_PKCS5_PBKD2_HMAC_SHA512_224 0x00000007UL
#define CKP_PKCS5_PBKD2_HMAC_SHA512_256 0x00000008UL
#define CKZ_SALT_SPECIFIED 0x00000001UL

/* One-time-password parameter types, output formats and requirements */
#define CK_OTP_VALUE 0UL
#define CK_OTP_PIN 1UL
#define CK_OTP_CHALLENGE 2UL
#define CK_OTP_TIME 3UL
#define CK_OTP_COUNTER 4UL
#define CK_OTP_FLAGS 5UL
#define CK_OTP_OUTPUT_LENGTH 6UL
#define CK_OTP_OUTPUT_FORMAT 7UL
#define CK_OTP_FORMAT_DECIMAL 0UL
#define CK_OTP_FORMAT_HEXADECIMAL 1UL
#define CK_OTP_FORMAT_ALPHANUMERIC 2UL
#define CK_OTP_FORMAT_BINARY 3UL
#define CK_OTP_PARAM_IGNORED 0UL
#define CK_OTP_PARAM_OPTIONAL 1UL
#define CK_OTP_PARAM_MANDATORY 2UL

/* ---- Return values ------------------------------------------------------ */

#define CKR_OK 0x00000000UL
#define CKR_CANCEL 0x00000001UL
#define CKR_HOST_MEMORY 0x00000002UL
#define CKR_SLOT_ID_INVALID 0x00000003UL
#define CKR_GENERAL_ERROR 0x00000005UL
#define CKR_FUNCTION_FAILED 0x00000006UL
#define CKR_ARGUMENTS_BAD 0x00000007UL
#define CKR_NO_EVENT 0x00000008UL
#define CKR_NEED_TO_CREATE_THREADS 0x00000009UL
#define CKR_CANT_LOCK 0x0000000AUL
#define CKR_ATTRIBUTE_READ_ONLY 0x00000010UL
#define CKR_ATTRIBUTE_SENSITIVE 0x00000011UL
#define CKR_ATTRIBUTE_TYPE_INVALID 0x00000012UL
#define CKR_ATTRIBUTE_VALUE_INVALID 0x00000013UL
#define CKR_ACTION_PROHIBITED 0x0000001BUL
#define CKR_DATA_INVALID 0x00000020UL
#define CKR_DATA_LEN_RANGE 0x00000021UL
#define CKR_DEVICE_ERROR 0x00000030UL
#define CKR_DEVICE_MEMORY 0x00000031UL
#define CKR_DEVICE_REMOVED 0x00000032UL
#define CKR_ENCRYPTED_DATA_INVALID 0x00000040UL
#define CKR_ENCRYPTED_DATA_LEN_RANGE 0x00000041UL
#define CKR_FUNCTION_CANCELED 0x00000050UL
#define CKR_FUNCTION_NOT_PARALLEL 0x00000051UL
#define CKR_FUNCTION_NOT_SUPPORTED 0x00000054UL
#define CKR_KEY_HANDLE_INVALID 0x00000060UL
#define CKR_KEY_SIZE_RANGE 0x00000062UL
#define CKR_KEY_TYPE_INCONSISTENT 0x00000063UL
#define CKR_KEY_NOT_NEEDED 0x00000064UL
#define CKR_KEY_CHANGED 0x00000065UL
#define CKR_KEY_NEEDED 0x00000066UL
#define CKR_KEY_INDIGESTIBLE 0x00000067UL
#define CKR_KEY_FUNCTION_NOT_PERMITTED 0x00000068UL
#define CKR_KEY_NOT_WRAPPABLE 0x00000069UL
#define CKR_KEY_UNEXTRACTABLE 0x0000006AUL
#define CKR_MECHANISM_INVALID 0x00000070UL
#define CKR_MECHANISM_PARAM_INVALID 0x00000071UL
#define CKR_OBJECT_HANDLE_INVALID 0x00000082UL
#define CKR_OPERATION_ACTIVE 0x00000090UL
#define CKR_OPERATION_NOT_INITIALIZED 0x00000091UL
#define CKR_PIN_INCORRECT 0x000000A0UL
#define CKR_PIN_INVALID 0x000000A1UL
#define CKR_PIN_LEN_RANGE 0x000000A2UL
#define CKR_PIN_EXPIRED 0x000000A3UL
#define CKR_PIN_LOCKED 0x000000A4UL
#define CKR_SESSION_CLOSED 0x000000B0UL
#define CKR_SESSION_COUNT 0x000000B1UL
#define CKR_SESSION_HANDLE_INVALID 0x000000B3UL
#define CKR_SESSION_PARALLEL_NOT_SUPPORTED 0x000000B4UL
#define CKR_SESSION_READ_ONLY 0x000000B5UL
#define CKR_SESSION_EXISTS 0x000000B6UL
#define CKR_SESSION_READ_ONLY_EXISTS 0x000000B7UL
#define CKR_SESSION_READ_WRITE_SO_EXISTS 0x000000B8UL
#define CKR_SIGNATURE_INVALID 0x000000C0UL
#define CKR_SIGNATURE_LEN_RANGE 0x000000C1UL
#define CKR_TEMPLATE_INCOMPLETE 0x000000D0UL
#define CKR_TEMPLATE_INCONSISTENT 0x000000D1UL
#define CKR_TOKEN_NOT_PRESENT 0x000000E0UL
#define CKR_TOKEN_NOT_RECOGNIZED 0x000000E1UL
#define CKR_TOKEN_WRITE_PROTECTED 0x000000E2UL
#define CKR_UNWRAPPING_KEY_HANDLE_INVALID 0x000000F0UL
#define CKR_UNWRAPPING_KEY_SIZE_RANGE 0x000000F1UL
#define CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT 0x000000F2UL
#define CKR_USER_ALREADY_LOGGED_IN 0x00000100UL
#define CKR_USER_NOT_LOGGED_IN 0x00000101UL
#define CKR_USER_PIN_NOT_INITIALIZED 0x00000102UL
#define CKR_USER_TYPE_INVALID 0x00000103UL
#define CKR_USER_ANOTHER_ALREADY_LOGGED_IN 0x00000104UL
#define CKR_USER_TOO_MANY_TYPES 0x00000105UL
#define CKR_WRAPPED_KEY_INVALID 0x00000110UL
#define CKR_WRAPPED_KEY_LEN_RANGE 0x00000112UL
#define CKR_WRAPPING_KEY_HANDLE_INVALID 0x00000113UL
#define CKR_WRAPPING_KEY_SIZE_RANGE 0x00000114UL
#define CKR_WRAPPING_KEY_TYPE_INCONSISTENT 0x00000115UL
#define CKR_RANDOM_SEED_NOT_SUPPORTED 0x00000120UL
#define CKR_RANDOM_NO_RNG 0x00000121UL
#define CKR_DOMAIN_PARAMS_INVALID 0x00000130UL
#define CKR_CURVE_NOT_SUPPORTED 0x00000140UL
#define CKR_BUFFER_TOO_SMALL 0x00000150UL
#define CKR_SAVED_STATE_INVALID 0x00000160UL
#define CKR_INFORMATION_SENSITIVE 0x00000170UL
#define CKR_STATE_UNSAVEABLE 0x00000180UL
#define CKR_CRYPTOKI_NOT_INITIALIZED 0x00000190UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x00000191UL
#define CKR_MUTEX_BAD 0x000001A0UL
#define CKR_MUTEX_NOT_LOCKED 0x000001A1UL
#define CKR_NEW_PIN_MODE 0x000001B0UL
#define CKR_NEXT_OTP 0x000001B1UL
#define CKR_EXCEEDED_MAX_ITERATIONS 0x000001B5UL
#define CKR_FIPS_SELF_TEST_FAILED 0x000001B6UL
#define CKR_LIBRARY_LOAD_FAILED 0x000001B7UL
#define CKR_PIN_TOO_WEAK 0x000001B8UL
#define CKR_PUBLIC_KEY_INVALID 0x000001B9UL
#define CKR_FUNCTION_REJECTED 0x00000200UL
#define CKR_VENDOR_DEFINED 0x80000000UL

/* ---- Vendor names this system shows by name -----------------------------
 * Not part of the standard: attribute, class, key and trust values that
 * other tokens and certificate stores define in the vendor range. The token
 * itself never uses them; the constant tables name them so that such values
 * can be printed and parsed. */

/* Netscape/NSS attribute types */
#define CKA_NSS_URL 0xCE534351UL
#define CKA_NSS_EMAIL 0xCE534352UL
#define CKA_NSS_SMIME_INFO 0xCE534353UL
#define CKA_NSS_SMIME_TIMESTAMP 0xCE534354UL
#define CKA_NSS_PKCS8_SALT 0xCE534355UL
#define CKA_NSS_PASSWORD_CHECK 0xCE534356UL
#define CKA_NSS_EXPIRES 0xCE534357UL
#define CKA_NSS_KRL 0xCE534358UL
#define CKA_NSS_PQG_COUNTER 0xCE534364UL
#define CKA_NSS_PQG_SEED 0xCE534365UL
#define CKA_NSS_PQG_H 0xCE534366UL
#define CKA_NSS_PQG_SEED_BITS 0xCE534367UL
#define CKA_NSS_MODULE_SPEC 0xCE534368UL
#define CKA_NSS_MOZILLA_CA_POLICY 0xCE534372UL
#define CKA_NSS_SERVER_DISTRUST_AFTER 0xCE534373UL
#define CKA_NSS_EMAIL_DISTRUST_AFTER 0xCE534374UL

/* Netscape/NSS trust-object attribute types */
#define CKA_TRUST_DIGITAL_SIGNATURE 0xCE536351UL
#define CKA_TRUST_NON_REPUDIATION 0xCE536352UL
#define CKA_TRUST_KEY_ENCIPHERMENT 0xCE536353UL
#define CKA_TRUST_DATA_ENCIPHERMENT 0xCE536354UL
#define CKA_TRUST_KEY_AGREEMENT 0xCE536355UL
#define CKA_TRUST_KEY_CERT_SIGN 0xCE536356UL
#define CKA_TRUST_CRL_SIGN 0xCE536357UL
#define CKA_TRUST_SERVER_AUTH 0xCE536358UL
#define CKA_TRUST_CLIENT_AUTH 0xCE536359UL
#define CKA_TRUST_CODE_SIGNING 0xCE53635AUL
#define CKA_TRUST_EMAIL_PROTECTION 0xCE53635BUL
#define CKA_TRUST_IPSEC_END_SYSTEM 0xCE53635CUL
#define CKA_TRUST_IPSEC_TUNNEL 0xCE53635DUL
#define CKA_TRUST_IPSEC_USER 0xCE53635EUL
#define CKA_TRUST_TIME_STAMPING 0xCE53635FUL
#define CKA_TRUST_STEP_UP_APPROVED 0xCE536360UL
#define CKA_CERT_SHA1_HASH 0xCE5363B4UL
#define CKA_CERT_MD5_HASH 0xCE5363B5UL

/* Netscape/NSS object classes */
#define CKO_NSS_CRL 0xCE534351UL
#define CKO_NSS_SMIME 0xCE534352UL
#define CKO_NSS_TRUST 0xCE534353UL
#define CKO_NSS_BUILTIN_ROOT_LIST 0xCE534354UL
#define CKO_NSS_NEWSLOT 0xCE534355UL
#define CKO_NSS_DELSLOT 0xCE534356UL

/* Netscape/NSS key type */
#define CKK_NSS_PKCS8 0xCE534351UL

/* Netscape/NSS trust values (the values of the CKA_TRUST_ attributes) */
#define CKT_NSS_TRUSTED 0xCE534351UL
#define CKT_NSS_TRUSTED_DELEGATOR 0xCE534352UL
#define CKT_NSS_MUST_VERIFY_TRUST 0xCE534353UL
#define CKT_NSS_TRUST_UNKNOWN 0xCE534355UL
#define CKT_NSS_NOT_TRUSTED 0xCE53435AUL
#define CKT_NSS_VALID_DELEGATOR 0xCE53435BUL

/* Trust assertions and certificate extensions of the "X" vendor range */
#define CKA_X_ASSERTION_TYPE 0xD8444701UL
#define CKA_X_CERTIFICATE_VALUE 0xD8444702UL
#define CKA_X_PURPOSE 0xD8444703UL
#define CKA_X_PEER 0xD8444704UL
#define CKA_X_DISTRUSTED 0xD8444764UL
#define CKA_X_CRITICAL 0xD8444765UL
#define CKO_X_TRUST_ASSERTION 0xD8444764UL
#define CKO_X_CERTIFICATE_EXTENSION 0xD84447C8UL
/* Values of CKA_X_ASSERTION_TYPE */
#define CKT_X_DISTRUSTED_CERTIFICATE 1UL
#define CKT_X_PINNED_CERTIFICATE 2UL
#define CKT_X_ANCHORED_CERTIFICATE 3UL

/* ---- This token's vendor mechanisms -------------------------------------
 * CKM_VENDOR_DEFINED + n, so that no real mechanism number is taken.
 * Only CKM_MOCK_CAPITALIZE and CKM_MOCK_PREFIX appear in the token's
 * mechanism list; the others are accepted where their entry points take
 * them. */
#define CKM_MOCK_CAPITALIZE (CKM_VENDOR_DEFINED | 1UL)
#define CKM_MOCK_PREFIX (CKM_VENDOR_DEFINED | 2UL)
#define CKM_MOCK_GENERATE (CKM_VENDOR_DEFINED | 3UL)
#define CKM_MOCK_WRAP (CKM_VENDOR_DEFINED | 4UL)
#define CKM_MOCK_DERIVE (CKM_VENDOR_DEFINED | 5UL)
#define CKM_MOCK_COUNT (CKM_VENDOR_DEFINED | 6UL)

/* The key type of the default keys 3 to 6 while the "standard" mechanism
 * profile is on (TESSIK_MECHANISMS=standard), so that consumers which read
 * every key's CKA_KEY_TYPE see a type they can skip. Without the profile
 * those keys carry no CKA_KEY_TYPE. */
#define CKK_MOCK (CKK_VENDOR_DEFINED | 1UL)

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_PKCS11_H */
