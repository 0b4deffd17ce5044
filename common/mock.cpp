/* mock: the token's lifecycle, its function list and the module-wide
 * state that every unit of the token shares. */
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "attrs.h"
#include "compat.h"
#include "debug.h"
#include "dict.h"
#include "mock-check.hpp"
#include "mock-ossl.h"
#include "mock-private.h"
#include "mock.h"

namespace
{

using mock::pad_field;

constexpr CK_INFO make_info()
{
    CK_INFO info{};
    info.cryptokiVersion = {2, 40};
    pad_field(info.manufacturerID, "MOCK MANUFACTURER");
    info.flags = 0;
    pad_field(info.libraryDescription, "MOCK LIBRARY");
    info.libraryVersion = {45, 145};
    return info;
}

constexpr CK_INFO MOCK_INFO = make_info();

/* The rows of mock-functions.h are the slots of CK_FUNCTION_LIST after its
 * version, each in its place and none left out: a slot that the structure
 * gains without a row (or a row the structure lacks) fails the build here,
 * before anything can forget to trace it or to let a rule answer it. */
enum FunctionRow : size_t {
#define MOCK_ROW(name, ...) ROW_##name,
    MOCK_FUNCTIONS(MOCK_ROW)
#undef MOCK_ROW
        ROW_COUNT
};
constexpr size_t FIRST_SLOT = offsetof(CK_FUNCTION_LIST, C_Initialize);
static_assert(sizeof(CK_FUNCTION_LIST) == FIRST_SLOT + ROW_COUNT * sizeof(void *),
              "one row of mock-functions.h for each slot of CK_FUNCTION_LIST");
#define MOCK_ROW_IN_PLACE(name, ...)                                                               \
    static_assert(offsetof(CK_FUNCTION_LIST, C_##name) ==                                          \
                      FIRST_SLOT + ROW_##name * sizeof(void *),                                    \
                  "the row of C_" #name " in the place of its slot");
MOCK_FUNCTIONS(MOCK_ROW_IN_PLACE)
#undef MOCK_ROW_IN_PLACE

/* The default PIN that every initialization restores (no NUL counted). */
constexpr CK_ULONG N_DEFAULT_PIN = sizeof MOCK_DEFAULT_PIN - 1;

/* Guarded by module_mutex, which exists from load on. */
constinit bool init_mutex_created = false;
constinit bool fork_handlers_registered = false;

/* The fork handlers. A fork copies only the thread that calls it: a lock
 * that another thread held at that moment would stay held in the child for
 * good, and the child's first call into the token would wait for ever.
 * Before the fork the forking thread therefore takes both locks, in their
 * order, waiting for any call in progress to end; afterwards the parent
 * releases them, and the child, whose one thread is not their recorded
 * owner (a recursive mutex refuses an unlock by another thread), makes them
 * afresh. The state they guard is consistent then: no call was half-way. */
void fork_prepare() noexcept
{
    pthread_mutex_lock(&module_mutex);
    pthread_mutex_lock(&init_mutex);
}

void fork_parent() noexcept
{
    pthread_mutex_unlock(&init_mutex);
    pthread_mutex_unlock(&module_mutex);
}

/* The process id of current_pid, in a page of its own that the kernel
 * empties in every child however it is made (MADV_WIPEONFORK): the child
 * then asks getpid again. Null until the first call, and when the kernel
 * cannot wipe a page, where every call asks. Guarded by the module lock. */
constinit pid_t *pid_page = nullptr;
constinit bool pid_page_tried = false;

void fork_child() noexcept
{
    pthread_mutex_init(&init_mutex, nullptr);
    tessik_recursive_mutex_init(&module_mutex);
    mock::check_forked();
}

} // namespace

extern "C" {

constinit bool pkcs11_initialized = false;
constinit pid_t pkcs11_initialized_pid = 0;
constinit CK_UTF8CHAR *the_pin = nullptr;
constinit CK_ULONG n_the_pin = 0;
constinit bool logged_in = false;
constinit int32_t unique_identifier = 100;
constinit tessik_dict *the_sessions = nullptr;
constinit ObjectStore *the_objects = nullptr;
/* Zero-filled at load, which the C library takes as a default mutex too;
 * mock_module_init initializes it properly. */
constinit pthread_mutex_t init_mutex = {};
constinit pthread_mutex_t module_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* One entry of the list for each row of mock-functions.h, by member name:
 * the compiler refuses a row out of the structure's order, and an entry
 * point whose parameters are not those of its slot. */
#define MOCK_LIST_ENTRY(name, entry, ...) .C_##name = entry,
constinit CK_FUNCTION_LIST mock_module = {.version = {2, 40}, MOCK_FUNCTIONS(MOCK_LIST_ENTRY)};
#undef MOCK_LIST_ENTRY

void mock_module_init(void) noexcept
{
    const mock::ModuleLock guard;
    if (!init_mutex_created) {
        pthread_mutex_init(&init_mutex, nullptr);
        init_mutex_created = true;
    }
    /* Once per load: the C library drops the handlers of a module when it
     * is unloaded (they are registered under the module's own handle), so
     * a host that forks after dlclose never jumps into unmapped code. */
    if (!fork_handlers_registered)
        fork_handlers_registered = pthread_atfork(fork_prepare, fork_parent, fork_child) == 0;
}

bool mock_module_initialized(void) noexcept
{
    const mock::ModuleLock guard;
    return pkcs11_initialized;
}

pid_t current_pid(void)
{
    if (!pid_page_tried) {
        pid_page_tried = true;
        const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *page =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED && madvise(page, size, MADV_WIPEONFORK) == 0)
            pid_page = static_cast<pid_t *>(page);
        else if (page != MAP_FAILED)
            munmap(page, size);
    }
    if (pid_page == nullptr) return getpid();
    if (*pid_page == 0) *pid_page = getpid();
    return *pid_page;
}

CK_ULONG peek_next_handle(void)
{
    return static_cast<CK_ULONG>(static_cast<uint32_t>(unique_identifier) + 1u);
}

CK_ULONG next_handle(void)
{
    /* Wraps instead of overflowing; four billion handles are not reached in
     * a test run. */
    unique_identifier = static_cast<int32_t>(static_cast<uint32_t>(unique_identifier) + 1u);
    return static_cast<CK_ULONG>(static_cast<uint32_t>(unique_identifier));
}

CK_RV replace_pin(const CK_UTF8CHAR *pin, CK_ULONG pin_len)
{
    /* The new PIN is copied before the old one is dropped, so that a
     * failed copy leaves the PIN as it was, and n_the_pin describing it. */
    auto *copy = static_cast<CK_UTF8CHAR *>(tessik_malloc(pin_len));
    if (copy == nullptr) return CKR_HOST_MEMORY;
    memcpy(copy, pin, pin_len);
    free(the_pin);
    the_pin = copy;
    n_the_pin = pin_len;
    return CKR_OK;
}

void give_back_handle(CK_ULONG handle)
{
    tessik_assert(handle == static_cast<CK_ULONG>(static_cast<uint32_t>(unique_identifier)));
    unique_identifier = static_cast<int32_t>(static_cast<uint32_t>(unique_identifier) - 1u);
}

void module_finalize(void)
{
    pthread_mutex_lock(&init_mutex);
    pkcs11_initialized = false;
    pkcs11_initialized_pid = 0;
    module_free_objects();
    tessik_dict_free(the_sessions);
    the_sessions = nullptr;
    end_login();
    free(the_pin);
    the_pin = nullptr;
    n_the_pin = 0;
    mechanisms_stop();
    mock_ossl_release();
    pthread_mutex_unlock(&init_mutex);
}

void mock_module_reset(void) noexcept
{
    const mock::ModuleLock guard;
    module_finalize();
    module_reset_objects();
    mock::check_reset();
}

void module_unload(void)
{
    if (pthread_mutex_trylock(&module_mutex) != 0) return;
    /* The initialization mutex is taken only under the module lock, so
     * module_finalize finds it free. What the consumer left is found
     * first, while it is still there. */
    mock::check_unload();
    module_finalize();
    controls_release();
    if (pid_page != nullptr) munmap(pid_page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    pid_page = nullptr;
    pid_page_tried = false;
    pthread_mutex_unlock(&module_mutex);
}

} // extern "C"

namespace
{

/* What a C_Initialize refused on its way leaves, under init_mutex: the
 * module not initialized (flag cleared, pid 0), its profile stopped, the
 * tables as they were. */
void initialization_refused()
{
    pkcs11_initialized = false;
    pkcs11_initialized_pid = 0;
    mechanisms_stop();
}

/* The checks of C_Initialize's argument block; CKR_OK when the block may be
 * used. The consumer's mutex functions are never called: the module always
 * uses its own POSIX mutex, which is why it insists on CKF_OS_LOCKING_OK. */
CK_RV check_init_args(const CK_C_INITIALIZE_ARGS *args)
{
    if (args == nullptr) return CKR_OK;
    const bool none = args->CreateMutex == nullptr && args->DestroyMutex == nullptr &&
                      args->LockMutex == nullptr && args->UnlockMutex == nullptr;
    const bool all = args->CreateMutex != nullptr && args->DestroyMutex != nullptr &&
                     args->LockMutex != nullptr && args->UnlockMutex != nullptr;
    if (!none && !all) {
        tessik_debug_precond("tessik: invalid set of mutex calls supplied\n");
        return CKR_ARGUMENTS_BAD;
    }
    if (!(args->flags & CKF_OS_LOCKING_OK)) {
        tessik_debug_precond("tessik: can't do without os locking\n");
        return CKR_CANT_LOCK;
    }
    return CKR_OK;
}

/* What a C_Initialize puts in place of the token's state: made beside the
 * state it replaces and installed only once all of it is there, so that a
 * C_Initialize that fails on its way leaves the module as it found it.
 * Whatever was not installed is freed with it. */
struct NewState {
    CK_UTF8CHAR *pin = nullptr;
    tessik_dict *sessions = nullptr;
    ObjectStore *objects = nullptr;

    NewState() = default;
    NewState(const NewState &) = delete;
    NewState &operator=(const NewState &) = delete;
    ~NewState()
    {
        free(pin);
        tessik_dict_free(sessions);
        free_object_store(objects);
    }
};

/* Makes the default PIN, an empty session table and the token objects: the
 * default ones, then those of the checked objects file, under the next
 * handles. CKR_OK; CKR_HOST_MEMORY when memory runs out, with no handle
 * used up. */
CK_RV make_state(NewState *state, ObjectsFile *file)
{
    state->pin = static_cast<CK_UTF8CHAR *>(tessik_malloc(N_DEFAULT_PIN));
    if (state->pin == nullptr) return CKR_HOST_MEMORY;
    memcpy(state->pin, MOCK_DEFAULT_PIN, N_DEFAULT_PIN);
    state->sessions =
        tessik_dict_new(tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr, free_session);
    if (state->sessions == nullptr) return CKR_HOST_MEMORY;
    /* Without its token objects the token is not usable: a consumer told
     * CKR_OK would meet objects that are missing. */
    if (!module_make_objects(&state->objects)) return CKR_HOST_MEMORY;
    return module_store_objects_file(state->objects, file);
}

/* Puts the new state in place of the old one, which is freed (every
 * session of the old table with it). Nothing here can fail. */
void install_state(NewState *state)
{
    free(the_pin);
    the_pin = std::exchange(state->pin, nullptr);
    n_the_pin = N_DEFAULT_PIN;
    tessik_dict_free(the_sessions);
    the_sessions = std::exchange(state->sessions, nullptr);
    module_install_objects(std::exchange(state->objects, nullptr));
}

/* The first step of every C_Initialize, under the module lock: every
 * setting of the environment is read and checked (each refused one writes
 * its line, so that one run shows every mistake), the controls are put in
 * force (a C_Initialize refused for its settings is still traced when the
 * trace could be opened), and the rules count the call. True when the
 * initialization goes on; false with its answer in *rv otherwise: a
 * refused setting (CKR_GENERAL_ERROR), or a rule's code, with *injected
 * set. */
bool read_settings(CK_RV *rv, bool *injected)
{
    const bool controls = controls_read();
    const bool mechanisms = mechanisms_configure();
    controls_apply();
    if (!controls || !mechanisms) {
        pthread_mutex_lock(&init_mutex);
        initialization_refused();
        pthread_mutex_unlock(&init_mutex);
        *rv = CKR_GENERAL_ERROR;
        return false;
    }
    *injected = controls_answer_initialize(rv);
    return !*injected;
}

/* The initialization itself, under the module lock: the argument block,
 * then the second initialization of one process, then the objects file is
 * read and checked, and only then the new state made beside the old one
 * and installed whole, so that a C_Initialize refused or out of memory on
 * its way leaves the module as it found it, but for the flag, which a
 * refusal clears. A child after fork gets here with the parent's state,
 * which it replaces. */
CK_RV initialize_state(const CK_C_INITIALIZE_ARGS *args)
{
    pthread_mutex_lock(&init_mutex);
    CK_RV rv = check_init_args(args);
    if (rv == CKR_OK) {
        const pid_t pid = getpid();
        if (pkcs11_initialized && pkcs11_initialized_pid == pid) {
            /* Everything stays as it was, the flag included. */
            tessik_debug_precond("tessik: C_Initialize called twice for same process\n");
            pthread_mutex_unlock(&init_mutex);
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        }
        ObjectsFile file;
        rv = module_read_objects_file(&file);
        if (rv == CKR_OK) {
            /* The profile read with the settings holds from here: the
             * default objects depend on it. */
            mechanisms_start();
            NewState state;
            rv = make_state(&state, &file);
            if (rv == CKR_OK) install_state(&state);
        }
        if (rv == CKR_OK) {
            pkcs11_initialized_pid = pid;
            pkcs11_initialized = true;
        }
    }
    if (rv != CKR_OK) initialization_refused();
    pthread_mutex_unlock(&init_mutex);
    return rv;
}

} // namespace

extern "C" {

CK_RV initialize_token(CK_VOID_PTR init_args, ReservedCheck check_reserved)
{
    /* The lock is taken for each step apart: check_reserved may fail a
     * running harness test, which leaves through longjmp; nothing that
     * needs destroying may be alive in this frame then, and no lock held. */
    CK_RV rv = CKR_OK;
    bool injected = false;
    bool go_on;
    {
        const mock::ModuleLock guard;
        go_on = read_settings(&rv, &injected);
    }
    if (go_on) {
        if (check_reserved != nullptr) check_reserved(init_args);
        const mock::ModuleLock guard;
        rv = initialize_state(static_cast<const CK_C_INITIALIZE_ARGS *>(init_args));
    }
    const mock::ModuleLock guard;
    controls_initialized(init_args, rv, injected);
    return rv;
}

CK_RV mock_C_Initialize(CK_VOID_PTR init_args) noexcept
{
    return initialize_token(init_args, nullptr);
}

CK_RV mock_C_Finalize(CK_VOID_PTR reserved) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(pkcs11_initialized, CKR_CRYPTOKI_NOT_INITIALIZED);
    return_val_if_fail(reserved == NULL, CKR_ARGUMENTS_BAD);
    module_finalize();
    return CKR_OK;
}

CK_RV mock_C_GetInfo(CK_INFO_PTR info) noexcept
{
    return_val_if_fail(info, CKR_ARGUMENTS_BAD);
    *info = MOCK_INFO;
    return CKR_OK;
}

CK_RV mock_C_GetFunctionList_not_supported(CK_FUNCTION_LIST_PTR_PTR) noexcept
{
    /* The exported C_GetFunctionList puts itself into this slot; only a
     * direct-linking program that never called it can get here. */
    return_val_if_reached(CKR_FUNCTION_NOT_SUPPORTED);
}

} // extern "C"

namespace
{

/* function_not_parallel: the one answer of the two calls of the parallel
 * function management, which this token (running nothing in parallel)
 * gives for every open session; otherwise the session lookup's code. */
CK_RV function_not_parallel(CK_SESSION_HANDLE session) noexcept
{
    const mock::ModuleLock guard;
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    return rv == CKR_OK ? CKR_FUNCTION_NOT_PARALLEL : rv;
}

} // namespace

extern "C" {

CK_RV mock_C_GetFunctionStatus(CK_SESSION_HANDLE session) noexcept
{
    return function_not_parallel(session);
}

CK_RV mock_C_CancelFunction(CK_SESSION_HANDLE session) noexcept
{
    return function_not_parallel(session);
}

} // extern "C"
