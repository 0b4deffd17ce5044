/* A consumer that makes one mistake of those the misuse checks find, and
 * otherwise uses the module as PKCS #11 asks:
 *
 *   mistakes MODULE CODE      CODE: a finding's code, or "none"
 *
 * Loads the module with dlopen, initializes it (with CKF_OS_LOCKING_OK,
 * except for concurrent-calls), makes the mistake, cleans up (closes its
 * sessions, C_Finalize, dlclose) and exits 0; an answer of the token other
 * than the one expected on the way exits 1 with a line naming the call.
 * tests/consumers_check.cmake runs it with TESSIK_CHECK set and compares
 * the codes of the findings with the one the case is named after. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "pkcs11.h"

#define SLOT 52
#define PRIVATE_CAPITALIZE_KEY 3
#define PUBLIC_CAPITALIZE_KEY 4
#define PUBLIC_PREFIX_KEY 6

static void *module;
static CK_FUNCTION_LIST_PTR f;
static int failed;

/* Checks one answer; a wrong one is reported and fails the run. */
static void expect(const char *call, CK_RV got, CK_RV want)
{
    if (got == want) return;
    fprintf(stderr, "mistakes: %s answered 0x%lx, expected 0x%lx\n", call, got, want);
    failed = 1;
}

static void load(const char *path)
{
    CK_C_GetFunctionList get;
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "mistakes: %s\n", dlerror());
        exit(2);
    }
    *(void **)&get = dlsym(module, "C_GetFunctionList");
    if (get == NULL || get(&f) != CKR_OK) exit(2);
}

static void initialize(int with_args)
{
    CK_C_INITIALIZE_ARGS args;
    memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = (CK_VOID_PTR) "initialize-arg";
    expect("C_Initialize", f->C_Initialize(with_args ? &args : NULL), CKR_OK);
}

static CK_SESSION_HANDLE open_session(CK_FLAGS flags)
{
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    expect("C_OpenSession",
           f->C_OpenSession(SLOT, CKF_SERIAL_SESSION | flags, NULL, NULL, &session), CKR_OK);
    return session;
}

static void finish(void)
{
    expect("C_Finalize", f->C_Finalize(NULL), CKR_OK);
    dlclose(module);
}

static CK_MECHANISM count_digest = {CKM_MOCK_COUNT, NULL, 0};
static CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, NULL, 0};
static CK_UTF8CHAR user_pin[] = "tiwa";

/* A digest of "ab" through the count digest, whole. */
static void digest(CK_SESSION_HANDLE session)
{
    CK_BYTE data[] = "ab", out[16];
    CK_ULONG n = sizeof out;
    expect("C_Digest", f->C_Digest(session, data, 2, out, &n), CKR_OK);
}

/* --- The mistakes -------------------------------------------------------- */

static void session_leak(void)
{
    initialize(1);
    open_session(0);
    finish();
}

/* An operation left running is found only in a session left open. */
static void operation_leak(void)
{
    initialize(1);
    expect("C_DigestInit", f->C_DigestInit(open_session(0), &count_digest), CKR_OK);
    finish();
}

static void search_leak(void)
{
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_FindObjectsInit", f->C_FindObjectsInit(s, NULL, 0), CKR_OK);
    expect("C_FindObjects", f->C_FindObjects(s, found, 4, &n), CKR_OK);
    finish();
}

static void finalize_missed(void)
{
    initialize(1);
    dlclose(module);
}

static void stale_handle(void)
{
    CK_SESSION_INFO info;
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    expect("C_GetSessionInfo", f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    finish();
}

static void unknown_handle(void)
{
    CK_ATTRIBUTE label = {CKA_LABEL, NULL, 0};
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_GetAttributeValue", f->C_GetAttributeValue(s, 77, &label, 1),
           CKR_OBJECT_HANDLE_INVALID);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

static void operation_active(void)
{
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_DigestInit", f->C_DigestInit(s, &count_digest), CKR_OK);
    expect("C_DigestInit", f->C_DigestInit(s, &count_digest), CKR_OK);
    digest(s);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

static void search_active(void)
{
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_FindObjectsInit", f->C_FindObjectsInit(s, NULL, 0), CKR_OK);
    expect("C_FindObjectsInit", f->C_FindObjectsInit(s, NULL, 0), CKR_OK);
    expect("C_FindObjectsFinal", f->C_FindObjectsFinal(s), CKR_OK);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* A digest, then a verification in the same session: this token ends the
 * digest. */
static void operation_replaced(void)
{
    CK_MECHANISM prefix = {CKM_MOCK_PREFIX, NULL, 0};
    CK_BYTE data[] = "ab", signature[] = "not a signature";
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_DigestInit", f->C_DigestInit(s, &count_digest), CKR_OK);
    expect("C_VerifyInit", f->C_VerifyInit(s, &prefix, PUBLIC_PREFIX_KEY), CKR_OK);
    expect("C_Verify", f->C_Verify(s, data, 2, signature, sizeof signature - 1),
           CKR_SIGNATURE_LEN_RANGE);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

static void login_active(void)
{
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_Login", f->C_Login(s, CKU_USER, user_pin, 4), CKR_OK);
    expect("C_Login", f->C_Login(s, CKU_USER, user_pin, 4), CKR_USER_ALREADY_LOGGED_IN);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* CKA_CLASS as a 4-byte number, as a binding that takes CK_ULONG for an
 * unsigned int writes it. */
static void attribute_length(void)
{
    unsigned int data_class = CKO_DATA;
    CK_ATTRIBUTE templ = {CKA_CLASS, &data_class, sizeof data_class};
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_FindObjectsInit", f->C_FindObjectsInit(s, &templ, 1), CKR_OK);
    expect("C_FindObjects", f->C_FindObjects(s, found, 4, &n), CKR_OK);
    expect("C_FindObjectsFinal", f->C_FindObjectsFinal(s), CKR_OK);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* A retry that ignores the length CKR_BUFFER_TOO_SMALL told. */
static void length_ignored(void)
{
    CK_BYTE data[] = "abcdefghijklmnop", out[32];
    CK_ULONG n = 1;
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_DigestInit", f->C_DigestInit(s, &count_digest), CKR_OK);
    expect("C_Digest", f->C_Digest(s, data, 16, out, &n), CKR_BUFFER_TOO_SMALL);
    n = 1;
    expect("C_Digest", f->C_Digest(s, data, 16, out, &n), CKR_BUFFER_TOO_SMALL);
    n = sizeof out;
    expect("C_Digest", f->C_Digest(s, data, 16, out, &n), CKR_OK);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* Two threads after C_Initialize(NULL), until the findings file (the
 * TESSIK_CHECK path) shows that the module saw them inside at once, or
 * five seconds have passed. */
static atomic_int stop;

static void *call_in_loop(void *unused)
{
    CK_INFO info;
    (void)unused;
    while (!atomic_load(&stop))
        f->C_GetInfo(&info);
    return NULL;
}

static void concurrent_calls(void)
{
    const char *path = getenv("TESSIK_CHECK");
    pthread_t one, two;
    struct stat st;
    int i;
    initialize(0);
    pthread_create(&one, NULL, call_in_loop, NULL);
    pthread_create(&two, NULL, call_in_loop, NULL);
    for (i = 0; i < 500; i++) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        if (path != NULL && stat(path, &st) == 0 && st.st_size > 0) break;
        nanosleep(&pause, NULL);
    }
    atomic_store(&stop, 1);
    pthread_join(one, NULL);
    pthread_join(two, NULL);
    finish();
}

/* The child of a fork asks for the slot list before initializing. */
static void fork_uninitialized(void)
{
    CK_ULONG n = 0;
    int status = 0;
    pid_t child;
    initialize(1);
    child = fork();
    if (child == 0) {
        CK_INFO info;
        /* C_GetInfo is allowed before C_Initialize; C_GetSlotList is not. */
        f->C_GetInfo(&info);
        f->C_GetSlotList(CK_TRUE, NULL, &n);
        _exit(0);
    }
    waitpid(child, &status, 0);
    finish();
}

/* The label as a C text, not the 32-byte field padded with blanks. */
static void label_not_padded(void)
{
    CK_UTF8CHAR so_pin[] = "MINT JAR";
    CK_UTF8CHAR label[] = "HTBP DNVYB";
    initialize(1);
    expect("C_InitToken", f->C_InitToken(SLOT, so_pin, 8, label), CKR_OK);
    finish();
}

static void pin_empty(void)
{
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_Login", f->C_Login(s, CKU_USER, user_pin, 0), CKR_PIN_INCORRECT);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* A token object made through a session opened without CKF_RW_SESSION. */
static void session_read_only(void)
{
    CK_OBJECT_CLASS data_class = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &data_class, sizeof data_class},
        {CKA_TOKEN, &yes, sizeof yes},
    };
    CK_OBJECT_HANDLE object;
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_CreateObject", f->C_CreateObject(s, templ, 2, &object), CKR_OK);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* The private decryption key, taken by its number, without a login. */
static void not_logged_in(void)
{
    CK_BYTE out[8];
    CK_ULONG n = sizeof out;
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(0);
    expect("C_DecryptInit", f->C_DecryptInit(s, &capitalize, PRIVATE_CAPITALIZE_KEY), CKR_OK);
    expect("C_DecryptFinal", f->C_DecryptFinal(s, out, &n), CKR_OK);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

/* No mistake: a little of everything, as PKCS #11 asks. */
static void none(void)
{
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    CK_BYTE out[16];
    CK_SESSION_HANDLE s;
    initialize(1);
    s = open_session(CKF_RW_SESSION);
    expect("C_Login", f->C_Login(s, CKU_USER, user_pin, 4), CKR_OK);
    expect("C_FindObjectsInit", f->C_FindObjectsInit(s, NULL, 0), CKR_OK);
    expect("C_FindObjects", f->C_FindObjects(s, found, 8, &n), CKR_OK);
    expect("C_FindObjectsFinal", f->C_FindObjectsFinal(s), CKR_OK);
    expect("C_DigestInit", f->C_DigestInit(s, &count_digest), CKR_OK);
    n = 0;
    expect("C_DigestFinal", f->C_DigestFinal(s, NULL, &n), CKR_OK);
    expect("C_DigestFinal", f->C_DigestFinal(s, out, &n), CKR_OK);
    expect("C_DecryptInit", f->C_DecryptInit(s, &capitalize, PRIVATE_CAPITALIZE_KEY), CKR_OK);
    n = sizeof out;
    expect("C_DecryptFinal", f->C_DecryptFinal(s, out, &n), CKR_OK);
    expect("C_DigestInit", f->C_DigestInit(s, &count_digest), CKR_OK);
    digest(s);
    expect("C_Logout", f->C_Logout(s), CKR_OK);
    expect("C_CloseSession", f->C_CloseSession(s), CKR_OK);
    finish();
}

struct mistake {
    const char *code;
    void (*make)(void);
};

static const struct mistake MISTAKES[] = {
    {"none", none},
    {"session-leak", session_leak},
    {"operation-leak", operation_leak},
    {"search-leak", search_leak},
    {"finalize-missed", finalize_missed},
    {"stale-handle", stale_handle},
    {"unknown-handle", unknown_handle},
    {"operation-active", operation_active},
    {"search-active", search_active},
    {"operation-replaced", operation_replaced},
    {"login-active", login_active},
    {"attribute-length", attribute_length},
    {"length-ignored", length_ignored},
    {"concurrent-calls", concurrent_calls},
    {"fork-uninitialized", fork_uninitialized},
    {"label-not-padded", label_not_padded},
    {"pin-empty", pin_empty},
    {"session-read-only", session_read_only},
    {"not-logged-in", not_logged_in},
};

int main(int argc, char **argv)
{
    size_t i;
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE CODE\n", argv[0]);
        return 2;
    }
    for (i = 0; i < sizeof MISTAKES / sizeof MISTAKES[0]; i++) {
        if (strcmp(argv[2], MISTAKES[i].code) != 0) continue;
        load(argv[1]);
        MISTAKES[i].make();
        return failed;
    }
    fprintf(stderr, "mistakes: no mistake named %s\n", argv[2]);
    return 2;
}
