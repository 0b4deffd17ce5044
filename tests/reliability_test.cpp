/* The token inside a consumer's process over its whole life: memory that
 * does not grow over many initialize/finalize cycles with everything left
 * open, and a forked child that initializes again while its parent's state
 * stays as it was. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/* The sanitizer runtime's own count; g++ installs no header for it. */
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#define RELIABILITY_SANITIZER_HEAP 1
#endif

namespace
{

using module_test::os_locking_args;
using module_test::scratch_folder;
using module_test::text;

/* Bytes the heap holds for the program right now: the sanitizer's count in
 * a sanitizer build (which replaces malloc), the C library's otherwise. */
size_t heap_in_use()
{
#ifdef RELIABILITY_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/* One consumer's life between C_Initialize and C_Finalize, leaving behind
 * everything a careless consumer leaves: open sessions with session
 * objects, token objects, a running search, running cipher, digest and
 * signing operations, a login and a changed PIN. */
void busy_life(CK_FUNCTION_LIST *f)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
    CK_SESSION_HANDLE sessions[3];
    for (CK_SESSION_HANDLE &session : sessions)
        ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                           nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, f->C_Login(sessions[0], CKU_USER, text(MOCK_DEFAULT_PIN), 4));

    char label[] = "a label that takes some room in every object";
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE session_object[] = {{CKA_LABEL, label, sizeof label}, {CKA_TOKEN, &no, 1}};
    CK_ATTRIBUTE token_object[] = {{CKA_LABEL, label, sizeof label}, {CKA_TOKEN, &yes, 1}};
    for (CK_SESSION_HANDLE session : sessions) {
        CK_OBJECT_HANDLE object = 0;
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(CKR_OK, f->C_CreateObject(session, session_object, 2, &object));
            ASSERT_EQ(CKR_OK, f->C_CreateObject(session, token_object, 2, &object));
        }
        ASSERT_EQ(CKR_OK, f->C_CopyObject(session, object, session_object, 1, &object));
        ASSERT_EQ(CKR_OK, f->C_FindObjectsInit(session, nullptr, 0));
    }

    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};
    ASSERT_EQ(CKR_OK, f->C_EncryptInit(sessions[0], &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE));
    ASSERT_EQ(CKR_OK, f->C_DigestInit(sessions[0], &count));
    CK_BYTE part[] = "part";
    CK_BYTE out[16];
    CK_ULONG out_len = sizeof out;
    ASSERT_EQ(CKR_OK, f->C_EncryptUpdate(sessions[0], part, 4, out, &out_len));
    ASSERT_EQ(CKR_OK, f->C_DecryptInit(sessions[1], &capitalize, MOCK_PRIVATE_KEY_CAPITALIZE));
    ASSERT_EQ(CKR_OK, f->C_SignInit(sessions[1], &prefix, MOCK_PRIVATE_KEY_PREFIX));
    ASSERT_EQ(CKR_OK, f->C_VerifyInit(sessions[2], &prefix, MOCK_PUBLIC_KEY_PREFIX));
    ASSERT_EQ(CKR_OK, f->C_InitPIN(sessions[2], text(MOCK_SPECIFIC_PIN), 8));
    ASSERT_EQ(CKR_OK, f->C_Finalize(nullptr));
}

TEST(LeakTest, ThousandLivesLeaveTheHeapAsTheyFoundIt)
{
    mock_module_init();
    CK_FUNCTION_LIST *f = &mock_module;

    /* The first lives grow the C library's and the dictionary's own
     * bookkeeping to its working size; what follows must stay there. */
    for (int i = 0; i < 50; i++) {
        ASSERT_NO_FATAL_FAILURE(busy_life(f));
    }
    const size_t before = heap_in_use();
    for (int i = 0; i < 1000; i++) {
        ASSERT_NO_FATAL_FAILURE(busy_life(f));
    }
    const size_t after = heap_in_use();

    /* One life allocates well over 2 KiB (three sessions, 25 objects with
     * their values, three search arrays); a leak of any one of those pieces
     * per life would add far more than this bound over 1000 lives. */
    const size_t bound = 16 * 1024;
    EXPECT_LE(after, before + bound) << "heap grew from " << before << " to " << after
                                     << " bytes over 1000 initialize/finalize cycles";
    RecordProperty("heap_before", std::to_string(before));
    RecordProperty("heap_after", std::to_string(after));
    mock_module_reset();
}

/* The built module, loaded as a consumer loads it. */
class ModuleHandle
{
  public:
    ModuleHandle()
    {
        handle_ = dlopen(TESSIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
        if (get != nullptr && get(&list_) != CKR_OK) list_ = nullptr;
    }
    ModuleHandle(const ModuleHandle &) = delete;
    ModuleHandle &operator=(const ModuleHandle &) = delete;
    ~ModuleHandle()
    {
        if (handle_ != nullptr) dlclose(handle_);
    }

    CK_FUNCTION_LIST *list() const { return list_; }

  private:
    void *handle_ = nullptr;
    CK_FUNCTION_LIST *list_ = nullptr;
};

std::string label_of(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                     CK_RV *rv)
{
    char value[64];
    CK_ATTRIBUTE attr = {CKA_LABEL, value, sizeof value};
    *rv = f->C_GetAttributeValue(session, object, &attr, 1);
    return *rv == CKR_OK ? std::string(value, attr.ulValueLen) : std::string();
}

/* The child's part: each step that goes wrong gives its own exit status,
 * so the parent can say which one. Nothing here may return into the test
 * framework. */
int child_life(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE parent_session,
               CK_OBJECT_HANDLE parent_object)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    /* The parent's initialization was by another process. */
    if (f->C_Initialize(&args) != CKR_OK) return 10;
    /* ...but this process may initialize only once. */
    if (f->C_Initialize(&args) != CKR_CRYPTOKI_ALREADY_INITIALIZED) return 11;
    /* The inherited sessions and objects went with the re-initialization. */
    CK_SESSION_INFO info;
    if (f->C_GetSessionInfo(parent_session, &info) != CKR_SESSION_HANDLE_INVALID) return 12;
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
        CKR_OK)
        return 13;
    CK_RV rv = CKR_OK;
    label_of(f, session, parent_object, &rv);
    if (rv != CKR_OBJECT_HANDLE_INVALID) return 14;
    /* The PIN is the default again, though the parent changed it. The
     * login flag is not among what initialization resets, so the child
     * may have inherited the parent's login: end it first. */
    (void)f->C_Logout(session);
    if (f->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4) != CKR_OK) return 15;
    CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
    CK_BYTE data[] = "abc";
    CK_BYTE out[8];
    CK_ULONG out_len = sizeof out;
    if (f->C_EncryptInit(session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE) != CKR_OK ||
        f->C_Encrypt(session, data, 3, out, &out_len) != CKR_OK || out_len != 3 ||
        memcmp(out, "ABC", 3) != 0)
        return 16;
    if (label_of(f, session, MOCK_PRIVATE_KEY_PREFIX, &rv) != "Private prefix key") return 17;
    if (f->C_Finalize(nullptr) != CKR_OK) return 18;
    return 0;
}

TEST(ForkTest, ChildInitializesAgainAndParentKeepsItsState)
{
    ModuleHandle module;
    CK_FUNCTION_LIST *f = module.list();
    ASSERT_NE(nullptr, f) << "cannot load " << TESSIK_MODULE_PATH << ": " << dlerror();

    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                       nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, f->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4));
    char label[] = "parent's own";
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, label, sizeof label - 1}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, f->C_CreateObject(session, templ, 2, &object));
    ASSERT_EQ(CKR_OK, f->C_InitPIN(session, text(MOCK_SPECIFIC_PIN), 8));
    CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
    ASSERT_EQ(CKR_OK, f->C_DigestInit(session, &count));
    CK_BYTE part[] = "12345";
    ASSERT_EQ(CKR_OK, f->C_DigestUpdate(session, part, 5));

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) _exit(child_life(f, session, object));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit normally: " << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child failed at step " << WEXITSTATUS(status);

    /* The parent is still initialized, by itself, with everything it had. */
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, f->C_Initialize(&args));
    CK_SESSION_INFO info;
    ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(session, &info));
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
    CK_RV rv = CKR_OK;
    EXPECT_EQ("parent's own", label_of(f, session, object, &rv));
    EXPECT_EQ(CKR_OK, rv);
    CK_BYTE digest[8];
    CK_ULONG digest_len = sizeof digest;
    ASSERT_EQ(CKR_OK, f->C_DigestFinal(session, digest, &digest_len));
    EXPECT_EQ("5", std::string(reinterpret_cast<char *>(digest), digest_len));
    /* The PIN it set survives the child's initialization. */
    EXPECT_EQ(CKR_OK, f->C_Logout(session));
    EXPECT_EQ(CKR_PIN_INCORRECT, f->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4));
    EXPECT_EQ(CKR_OK, f->C_Login(session, CKU_USER, text(MOCK_SPECIFIC_PIN), 8));
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
}

/* The module's fork handlers leave with the module: a host that forks
 * after unloading it must not jump into code that is no longer mapped. In
 * a child of its own, so that a crash is seen as one. */
TEST(ForkTest, ForkAfterUnloadingCallsNothingOfTheModule)
{
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        {
            ModuleHandle module;
            CK_FUNCTION_LIST *f = module.list();
            if (f == nullptr) _exit(2);
            CK_C_INITIALIZE_ARGS args = os_locking_args();
            if (f->C_Initialize(&args) != CKR_OK || f->C_Finalize(nullptr) != CKR_OK) _exit(3);
        }
        const pid_t grandchild = fork();
        if (grandchild < 0) _exit(4);
        if (grandchild == 0) _exit(0);
        int status = 0;
        _exit(waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0
                  ? 0
                  : 5);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the fork after unloading was killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "step " << WEXITSTATUS(status);
}

/* Descriptors this process has open. */
int open_descriptors()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') n++;
    closedir(dir);
    return n - 1; /* the directory's own */
}

/* Hosts that unload the module without C_Finalize, each load living as
 * one of these: fully initialized and busy (the objects file read, the
 * trace open, sessions, objects, a login, a search, a changed PIN), or
 * only C_InitToken before any C_Initialize (which installs a PIN). */
void initialized_life(CK_FUNCTION_LIST *f)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
    CK_SESSION_HANDLE session = 0;
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                           nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, f->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4));
    char label[] = "left behind";
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, label, sizeof label}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, f->C_CreateObject(session, templ, 1, &object));
    ASSERT_EQ(CKR_OK, f->C_CreateObject(session, templ, 2, &object));
    ASSERT_EQ(CKR_OK, f->C_FindObjectsInit(session, nullptr, 0));
    ASSERT_EQ(CKR_OK, f->C_InitPIN(session, text(MOCK_SPECIFIC_PIN), 8));
}

void init_token_life(CK_FUNCTION_LIST *f)
{
    ASSERT_EQ(CKR_OK,
              f->C_InitToken(MOCK_SLOT_ONE_ID, text(MOCK_SPECIFIC_PIN), 8, text(MOCK_TOKEN_LABEL)));
}

TEST(UnloadTest, LoadsWithoutFinalizeLeaveNothingBehind)
{
    const std::string dir = scratch_folder("unload");
    /* An objects file with a 64 KiB value, which a lost table would show
     * at once. */
    const std::string blob(65536, 'x');
    tessik_test_file_write(dir.c_str(), "blob", blob.data(), blob.size());
    const std::string objects =
        "[{\"class\": \"data\", \"label\": \"big\", \"value\": {\"file\": \"blob\"}}]";
    tessik_test_file_write(dir.c_str(), "objects.json", objects.data(), objects.size());
    setenv("TESSIK_OBJECTS", (dir + "/objects.json").c_str(), 1);
    setenv("TESSIK_TRACE", "/dev/null", 1);

    /* Under a sanitizer the leak check at exit judges the heap: memory
     * that only the unloaded module pointed at is lost then, so fewer loads
     * do. The sanitizer's count would grow anyway: it adds an exit handler
     * of its own behind each one the module registers, which keeps the C
     * library's list of them from reusing the module's slot. */
#ifdef RELIABILITY_SANITIZER_HEAP
    constexpr bool HEAP_COUNTS = false;
    constexpr int LOADS = 100;
#else
    constexpr bool HEAP_COUNTS = true;
    constexpr int LOADS = 1000;
#endif
    struct Life {
        const char *name;
        void (*live)(CK_FUNCTION_LIST *);
    };
    constexpr Life LIVES[] = {{"initialized", initialized_life},
                              {"C_InitToken before C_Initialize", init_token_life}};
    for (const Life &life : LIVES) {
        SCOPED_TRACE(life.name);
        const auto cycle = [&] {
            ModuleHandle module;
            ASSERT_NE(nullptr, module.list()) << dlerror();
            life.live(module.list());
        };
        /* The first loads grow the C library's own bookkeeping (the
         * loader's, the heap's) to its working size. */
        for (int i = 0; i < 20; i++)
            ASSERT_NO_FATAL_FAILURE(cycle());
        const int descriptors = open_descriptors();
        const size_t before = heap_in_use();
        for (int i = 0; i < LOADS; i++)
            ASSERT_NO_FATAL_FAILURE(cycle());
        EXPECT_EQ(descriptors, open_descriptors());
        /* A load that keeps its tables loses at least the 64 KiB value
         * (or, before C_Initialize, the PIN) each time. */
        const size_t after = heap_in_use();
        if (HEAP_COUNTS) {
            EXPECT_LE(after, before + 16 * 1024) << "heap grew from " << before << " to " << after
                                                 << " bytes over " << LOADS << " loads";
        }
    }
    unsetenv("TESSIK_OBJECTS");
    unsetenv("TESSIK_TRACE");
    tessik_test_directory_delete(dir.c_str());
}

} // namespace
