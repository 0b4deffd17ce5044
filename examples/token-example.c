/* token-example: a TAP test program that links the mock token directly and
 * walks through a typical PKCS #11 request, one step per test.
 *
 * Every test starts from a freshly initialized token and leaves it reset
 * (the fixture), so the tests can run alone or in any selection:
 *
 *     ./token-example                         # all tests
 *     ./token-example /encrypt/capitalize     # just one
 *     prove -v ./token-example                # through a TAP consumer
 *
 * Copy it as the start of your own test program. */
#include "mock.h"
#include "pkcs11.h"
#include "test.h"

#include <string.h>

/* The token as every test finds it: initialized through its function list,
 * as a consumer would, with the initialization argument that the exported
 * list insists on. */
static void setup(void *arg)
{
    CK_C_INITIALIZE_ARGS args;
    (void)arg;
    memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = (CK_VOID_PTR)MOCK_INITIALIZE_ARG;
    TESSIK_CHECK_NUM(mock_module.C_Initialize(&args), ==, CKR_OK);
}

/* Whatever a test left behind (sessions, objects, a login, even a failed
 * check halfway through) is dropped here. */
static void teardown(void *arg)
{
    (void)arg;
    mock_module_reset();
}

/* A read-only session on the token's slot with the user logged in. */
static CK_SESSION_HANDLE open_user_session(void)
{
    CK_SESSION_HANDLE session = 0;
    TESSIK_CHECK_NUM(
        mock_module.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, NULL, NULL, &session), ==,
        CKR_OK);
    TESSIK_CHECK_NUM(mock_module.C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)MOCK_DEFAULT_PIN,
                                         strlen(MOCK_DEFAULT_PIN)),
                     ==, CKR_OK);
    return session;
}

static void test_slot_list(void *arg)
{
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    (void)arg;
    TESSIK_CHECK_NUM(mock_module.C_GetSlotList(CK_TRUE, slots, &count), ==, CKR_OK);
    TESSIK_CHECK_NUM(count, ==, 1);
    TESSIK_CHECK_NUM(slots[0], ==, MOCK_SLOT_ONE_ID);
}

static void test_open_session_and_login(void *arg)
{
    CK_SESSION_HANDLE session = open_user_session();
    CK_SESSION_INFO info;
    (void)arg;
    TESSIK_CHECK_NUM(mock_module.C_GetSessionInfo(session, &info), ==, CKR_OK);
    TESSIK_CHECK_NUM(info.slotID, ==, MOCK_SLOT_ONE_ID);
    TESSIK_CHECK_NUM(info.state, ==, CKS_RO_USER_FUNCTIONS);
    TESSIK_CHECK_NUM(mock_module.C_CloseSession(session), ==, CKR_OK);
}

static void test_find_public_keys(void *arg)
{
    CK_OBJECT_CLASS klass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE match[] = {{CKA_CLASS, &klass, sizeof klass}};
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n_found = 0;
    CK_SESSION_HANDLE session = open_user_session();
    (void)arg;

    TESSIK_CHECK_NUM(mock_module.C_FindObjectsInit(session, match, 1), ==, CKR_OK);
    TESSIK_CHECK_NUM(mock_module.C_FindObjects(session, found, 8, &n_found), ==, CKR_OK);
    TESSIK_CHECK_NUM(mock_module.C_FindObjectsFinal(session), ==, CKR_OK);
    TESSIK_CHECK_NUM(n_found, ==, 2);
    TESSIK_CHECK_NUM(found[0], ==, MOCK_PUBLIC_KEY_CAPITALIZE);
    TESSIK_CHECK_NUM(found[1], ==, MOCK_PUBLIC_KEY_PREFIX);
}

static void test_encrypt_capitalize(void *arg)
{
    CK_MECHANISM mechanism = {CKM_MOCK_CAPITALIZE, NULL, 0};
    CK_BYTE plain[] = "abc";
    CK_BYTE encrypted[16];
    CK_ULONG n_encrypted = sizeof encrypted;
    CK_SESSION_HANDLE session = open_user_session();
    (void)arg;

    TESSIK_CHECK_NUM(mock_module.C_EncryptInit(session, &mechanism, MOCK_PUBLIC_KEY_CAPITALIZE), ==,
                     CKR_OK);
    TESSIK_CHECK_NUM(mock_module.C_Encrypt(session, plain, 3, encrypted, &n_encrypted), ==, CKR_OK);
    TESSIK_CHECK_NUM(n_encrypted, ==, 3);
    TESSIK_CHECK(memcmp(encrypted, "ABC", 3) == 0);
}

static void test_close_and_finalize(void *arg)
{
    CK_SESSION_HANDLE session = open_user_session();
    (void)arg;
    TESSIK_CHECK_NUM(mock_module.C_CloseSession(session), ==, CKR_OK);
    TESSIK_CHECK_NUM(mock_module.C_Finalize(NULL), ==, CKR_OK);
    TESSIK_CHECK(!mock_module_initialized());
}

int main(int argc, char *argv[])
{
    mock_module_init();

    tessik_fixture(setup, teardown);
    tessik_test(test_slot_list, "/token/slot-list");
    tessik_test(test_open_session_and_login, "/session/open-and-login");
    tessik_test(test_find_public_keys, "/objects/find-public-keys");
    tessik_test(test_encrypt_capitalize, "/encrypt/capitalize");
    tessik_test(test_close_and_finalize, "/session/close-and-finalize");

    return tessik_test_run(argc, argv);
}
