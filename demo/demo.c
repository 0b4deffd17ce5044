/* demo: a PKCS #11 consumer in miniature.
 *
 * It takes the road every real consumer takes: load the module by its path,
 * fetch the function list through C_GetFunctionList, and drive the token
 * through that list only. Each call is printed with its result by name, so
 * the output shows a newcomer what the token answers:
 *
 *   tessik-demo path/to/libtessik-mock-module.so
 *
 * The walk: initialize (with the "initialize-arg" text the token checks
 * for), open a session on slot 52, log in with the default PIN, find the
 * public keys, encrypt "abc" with the capitalize mechanism, sign "abc" with
 * the prefix mechanism (answering the token's context-specific login),
 * verify that signature, close the session and finalize. Output buffers are
 * sized the way consumers size them: ask for the length first, then call
 * again with a buffer of that length.
 *
 * The demo knows the token's fixed answers. When a call returns another code
 * or other data than the token promises, the demo says so on standard error
 * and exits with status 1. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pkcs11.h"

/* What the token answers for the walk below. */
#define SLOT_WITH_TOKEN 52UL
#define USER_PIN "tiwa"
#define PUBLIC_CAPITALIZE_KEY 4UL
#define PRIVATE_PREFIX_KEY 5UL
#define PUBLIC_PREFIX_KEY 6UL
#define PLAINTEXT "abc"
#define CIPHERTEXT "ABC"
/* The default signing prefix, the prefix keys' value "plumb", then the
 * number of bytes signed. The prefix holds a zero byte. */
static const CK_BYTE SIGNATURE_OF_PLAINTEXT[] = "fqxbfg-gvomwl:\0plumb3";
#define SIGNATURE_LEN (sizeof SIGNATURE_OF_PLAINTEXT - 1)

struct rv_name {
    CK_RV rv;
    const char *name;
};

/* One table entry: the code and its name. */
#define RV_NAME(rv) rv, #rv

/* The codes a consumer of this token can meet on the demo's road. */
static const struct rv_name RV_NAMES[] = {
    {RV_NAME(CKR_OK)},
    {RV_NAME(CKR_HOST_MEMORY)},
    {RV_NAME(CKR_GENERAL_ERROR)},
    {RV_NAME(CKR_ARGUMENTS_BAD)},
    {RV_NAME(CKR_CANT_LOCK)},
    {RV_NAME(CKR_DATA_INVALID)},
    {RV_NAME(CKR_FUNCTION_NOT_SUPPORTED)},
    {RV_NAME(CKR_KEY_HANDLE_INVALID)},
    {RV_NAME(CKR_KEY_TYPE_INCONSISTENT)},
    {RV_NAME(CKR_MECHANISM_INVALID)},
    {RV_NAME(CKR_OBJECT_HANDLE_INVALID)},
    {RV_NAME(CKR_OPERATION_NOT_INITIALIZED)},
    {RV_NAME(CKR_PIN_INCORRECT)},
    {RV_NAME(CKR_SESSION_HANDLE_INVALID)},
    {RV_NAME(CKR_SESSION_PARALLEL_NOT_SUPPORTED)},
    {RV_NAME(CKR_SIGNATURE_INVALID)},
    {RV_NAME(CKR_SIGNATURE_LEN_RANGE)},
    {RV_NAME(CKR_SLOT_ID_INVALID)},
    {RV_NAME(CKR_TOKEN_NOT_PRESENT)},
    {RV_NAME(CKR_USER_ALREADY_LOGGED_IN)},
    {RV_NAME(CKR_USER_NOT_LOGGED_IN)},
    {RV_NAME(CKR_USER_TYPE_INVALID)},
    {RV_NAME(CKR_BUFFER_TOO_SMALL)},
    {RV_NAME(CKR_CRYPTOKI_NOT_INITIALIZED)},
    {RV_NAME(CKR_CRYPTOKI_ALREADY_INITIALIZED)},
};

/* rv_text: the code's name, or its number in hex for a code the table does
 * not know. The text lives in a static buffer until the next call. */
static const char *rv_text(CK_RV rv)
{
    static char unknown[32];
    for (size_t i = 0; i < sizeof RV_NAMES / sizeof RV_NAMES[0]; i++) {
        if (RV_NAMES[i].rv == rv) return RV_NAMES[i].name;
    }
    snprintf(unknown, sizeof unknown, "0x%08lX", rv);
    return unknown;
}

/* quote: writes the bytes as a double-quoted text into out (always
 * terminated, cut short when out is too small). Bytes outside printable
 * ASCII, and the quote and backslash, are escaped, so a signature's zero
 * byte shows as \x00. */
static void quote(char *out, size_t size, const CK_BYTE *bytes, CK_ULONG len)
{
    size_t at = 0;
    out[at++] = '"';
    for (CK_ULONG i = 0; i < len && at + 6 < size; i++) {
        CK_BYTE b = bytes[i];
        if (b == '"' || b == '\\')
            at += (size_t)snprintf(out + at, size - at, "\\%c", b);
        else if (b >= 0x20 && b < 0x7F)
            out[at++] = (char)b;
        else
            at += (size_t)snprintf(out + at, size - at, "\\x%02X", b);
    }
    out[at++] = '"';
    out[at] = '\0';
}

/* answered: prints one line "<call> = <code>[, <detail>]" and tells whether
 * the code is the expected one. The detail is shown only for CKR_OK. */
static bool answered(const char *call, CK_RV rv, CK_RV expected, const char *detail)
{
    printf("%s = %s", call, rv_text(rv));
    if (rv == CKR_OK && detail != NULL && detail[0] != '\0') printf(", %s", detail);
    printf("\n");
    if (rv == expected) return true;
    fprintf(stderr, "demo: %s answered %s,", call, rv_text(rv));
    fprintf(stderr, " the token promises %s\n", rv_text(expected));
    return false;
}

/* gave: tells whether the call handed out the promised bytes; says on
 * standard error what came instead. */
static bool gave(const char *call, const CK_BYTE *got, CK_ULONG got_len, const CK_BYTE *want,
                 CK_ULONG want_len)
{
    if (got_len == want_len && memcmp(got, want, want_len) == 0) return true;
    char got_text[160], want_text[160];
    quote(got_text, sizeof got_text, got, got_len);
    quote(want_text, sizeof want_text, want, want_len);
    fprintf(stderr, "demo: %s gave %s, the token promises %s\n", call, got_text, want_text);
    return false;
}

/* find_public_keys: a search by class, as consumers look up keys. */
static bool find_public_keys(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session)
{
    CK_OBJECT_CLASS klass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE by_class = {CKA_CLASS, &klass, sizeof klass};
    if (!answered("C_FindObjectsInit(CKA_CLASS = CKO_PUBLIC_KEY)",
                  f->C_FindObjectsInit(session, &by_class, 1), CKR_OK, NULL))
        return false;

    CK_OBJECT_HANDLE found[8];
    CK_ULONG n_found = 0;
    CK_RV rv = f->C_FindObjects(session, found, 8, &n_found);
    char detail[160];
    int at = snprintf(detail, sizeof detail, "%lu object%s:", n_found, n_found == 1 ? "" : "s");
    for (CK_ULONG i = 0; i < n_found && at > 0 && (size_t)at < sizeof detail; i++)
        at += snprintf(detail + at, sizeof detail - (size_t)at, " %lu", found[i]);
    if (!answered("C_FindObjects(room for 8)", rv, CKR_OK, detail)) return false;
    bool ok = n_found == 2 && found[0] == PUBLIC_CAPITALIZE_KEY && found[1] == PUBLIC_PREFIX_KEY;
    if (!ok)
        fprintf(stderr, "demo: C_FindObjects gave %s, the token promises the keys 4 6\n", detail);

    return answered("C_FindObjectsFinal", f->C_FindObjectsFinal(session), CKR_OK, NULL) && ok;
}

/* encrypt_plaintext: capitalize "abc", sizing the output with a length query. */
static bool encrypt_plaintext(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session)
{
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, NULL, 0};
    if (!answered("C_EncryptInit(CKM_MOCK_CAPITALIZE, key 4)",
                  f->C_EncryptInit(session, &capitalize, PUBLIC_CAPITALIZE_KEY), CKR_OK, NULL))
        return false;

    CK_BYTE plain[] = PLAINTEXT;
    CK_ULONG len = 0;
    char detail[160];
    CK_RV rv = f->C_Encrypt(session, plain, sizeof plain - 1, NULL, &len);
    snprintf(detail, sizeof detail, "length %lu", len);
    if (!answered("C_Encrypt(\"" PLAINTEXT "\", no buffer)", rv, CKR_OK, detail)) return false;

    CK_BYTE *out = malloc(len != 0 ? len : 1);
    if (out == NULL) {
        fprintf(stderr, "demo: out of memory\n");
        return false;
    }
    char call[64];
    snprintf(call, sizeof call, "C_Encrypt(\"" PLAINTEXT "\", %lu-byte buffer)", len);
    rv = f->C_Encrypt(session, plain, sizeof plain - 1, out, &len);
    quote(detail, sizeof detail, out, rv == CKR_OK ? len : 0);
    bool ok = answered(call, rv, CKR_OK, detail) &&
              gave("C_Encrypt", out, len, (const CK_BYTE *)CIPHERTEXT, sizeof CIPHERTEXT - 1);
    free(out);
    return ok;
}

/* sign_and_verify: sign "abc" with the private prefix key, which asks for a
 * context-specific login between C_SignInit and C_Sign, then verify the
 * signature with the public prefix key. */
static bool sign_and_verify(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session)
{
    CK_MECHANISM prefix = {CKM_MOCK_PREFIX, NULL, 0};
    if (!answered("C_SignInit(CKM_MOCK_PREFIX, key 5)",
                  f->C_SignInit(session, &prefix, PRIVATE_PREFIX_KEY), CKR_OK, NULL))
        return false;
    CK_UTF8CHAR pin[] = USER_PIN;
    if (!answered("C_Login(CKU_CONTEXT_SPECIFIC, PIN \"" USER_PIN "\")",
                  f->C_Login(session, CKU_CONTEXT_SPECIFIC, pin, sizeof pin - 1), CKR_OK, NULL))
        return false;

    CK_BYTE data[] = PLAINTEXT;
    CK_ULONG len = 0;
    char detail[160];
    CK_RV rv = f->C_Sign(session, data, sizeof data - 1, NULL, &len);
    snprintf(detail, sizeof detail, "length %lu", len);
    if (!answered("C_Sign(\"" PLAINTEXT "\", no buffer)", rv, CKR_OK, detail)) return false;

    CK_BYTE *signature = malloc(len != 0 ? len : 1);
    if (signature == NULL) {
        fprintf(stderr, "demo: out of memory\n");
        return false;
    }
    char call[256];
    snprintf(call, sizeof call, "C_Sign(\"" PLAINTEXT "\", %lu-byte buffer)", len);
    rv = f->C_Sign(session, data, sizeof data - 1, signature, &len);
    quote(detail, sizeof detail, signature, rv == CKR_OK ? len : 0);
    bool ok = answered(call, rv, CKR_OK, detail) &&
              gave("C_Sign", signature, len, SIGNATURE_OF_PLAINTEXT, SIGNATURE_LEN);

    if (ok)
        ok = answered("C_VerifyInit(CKM_MOCK_PREFIX, key 6)",
                      f->C_VerifyInit(session, &prefix, PUBLIC_PREFIX_KEY), CKR_OK, NULL);
    if (ok) {
        char quoted[160];
        quote(quoted, sizeof quoted, signature, len);
        snprintf(call, sizeof call, "C_Verify(\"" PLAINTEXT "\", %s)", quoted);
        ok = answered(call, f->C_Verify(session, data, sizeof data - 1, signature, len), CKR_OK,
                      NULL);
    }
    free(signature);
    return ok;
}

/* in_session: everything between C_OpenSession and C_CloseSession. */
static bool in_session(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session)
{
    CK_UTF8CHAR pin[] = USER_PIN;
    return answered("C_Login(CKU_USER, PIN \"" USER_PIN "\")",
                    f->C_Login(session, CKU_USER, pin, sizeof pin - 1), CKR_OK, NULL) &&
           find_public_keys(f, session) && encrypt_plaintext(f, session) &&
           sign_and_verify(f, session);
}

/* walk: from C_Initialize to C_Finalize. A failed step still closes the
 * session and finalizes, as a careful consumer does. */
static bool walk(CK_FUNCTION_LIST_PTR f)
{
    CK_C_INITIALIZE_ARGS args;
    memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = (CK_VOID_PTR) "initialize-arg";
    if (!answered("C_Initialize(pReserved \"initialize-arg\", CKF_OS_LOCKING_OK)",
                  f->C_Initialize(&args), CKR_OK, NULL))
        return false;

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    char detail[64];
    CK_RV rv = f->C_OpenSession(SLOT_WITH_TOKEN, CKF_SERIAL_SESSION, NULL, NULL, &session);
    snprintf(detail, sizeof detail, "session %lu", session);
    bool ok = answered("C_OpenSession(slot 52, CKF_SERIAL_SESSION)", rv, CKR_OK, detail);
    if (ok) {
        ok = in_session(f, session);
        char call[64];
        snprintf(call, sizeof call, "C_CloseSession(%lu)", session);
        ok = answered(call, f->C_CloseSession(session), CKR_OK, NULL) && ok;
    }
    return answered("C_Finalize", f->C_Finalize(NULL), CKR_OK, NULL) && ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argc > 0 ? argv[0] : "tessik-demo");
        fprintf(stderr, "Drives the PKCS #11 module at the path MODULE through a typical "
                        "request and prints each call.\n");
        return 2;
    }

    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "demo: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    CK_C_GetFunctionList get_function_list =
        (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    if (get_function_list == NULL) {
        fprintf(stderr, "demo: %s has no C_GetFunctionList: %s\n", argv[1], dlerror());
        dlclose(module);
        return 1;
    }

    CK_FUNCTION_LIST_PTR f = NULL;
    CK_RV rv = get_function_list(&f);
    char detail[32] = "";
    if (rv == CKR_OK && f != NULL)
        snprintf(detail, sizeof detail, "version %u.%u", f->version.major, f->version.minor);
    bool ok = answered("C_GetFunctionList", rv, CKR_OK, detail) && f != NULL && walk(f);

    fflush(stdout);
    dlclose(module);
    return ok ? 0 : 1;
}
