/* mock-private: what the units of the mock token share among themselves.
 *
 * Not installed, and not for users' test programs: they use mock.h. The
 * token's own units include it (common/mock*.cpp, and
 * module/mock-module-ep3.cpp for the lock), and so do this project's
 * white-box tests (through tests/mock_fixture.h) and fuzz/fuzz-objects.cpp,
 * which read the state below to check the token's invariants and change it
 * only through the token's entry points and the verbs declared here.
 *
 * The module-wide state below is made by C_Initialize and destroyed by
 * C_Finalize (which also hold init_mutex), and is guarded by module_mutex:
 * every entry point that reads or writes it, the direct-link operations and
 * the exported C_GetFunctionList hold that lock for their whole run through
 * a mock::ModuleLock on their first line. The helpers declared here take no
 * lock; they run under their caller's.
 *
 * How the units answer: with a result code (a CK_RV, or a bool where the
 * question is yes or no) and, for a setting or an input they refuse, one
 * line through config_error, written once by the unit that read it and
 * never again by its callers. Exceptions are confined to the objects
 * file's loader (mock-objects-file.cpp, mock-objects-json.cpp and
 * mock-objects-derive.cpp), which reads through nlohmann-json into
 * standard strings and containers: there running out of memory may travel
 * as std::bad_alloc, up to its one catch in module_read_objects_file. No
 * other unit throws, and no exception leaves a unit (the trace catches the
 * library's at the one call it makes into it). */
#ifndef TESSIK_MOCK_PRIVATE_H
#define TESSIK_MOCK_PRIVATE_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "array.h"
#include "attrs.h"
#include "constants.h"
#include "debug.h"
#include "dict.h"
#include "mock.h"
#include "pkcs11.h"

#ifdef __cplusplus
#include "mock-store.hpp"

extern "C" {
#endif

/* C sees the store (mock-store.hpp) and the session record below only
 * through pointers. */
typedef struct ObjectStore ObjectStore;
typedef struct Session Session;

#ifdef __cplusplus
extern "C++" {

/* StdOperation: a running operation of a standard mechanism (mock-std.hpp),
 * owned by the session that runs it. */
struct StdOperation;

/* Session: one open session. Allocated zero-filled by C_OpenSession, owned
 * by the_sessions (destroyed by free_session). Two groups of operation
 * fields are independent, so that one cipher operation (crypto_* or
 * cipher_std) and one digest or signature operation (hash_*, prefix or
 * hash_std) may run at once beside a search (find_*). In each group a
 * vendor operation or a standard one runs, never both.
 *
 * The operation fields are changed only through the verbs at the end of
 * this header (start_cipher, start_std_cipher, end_cipher, start_hash,
 * start_std_hash, add_to_hash, take_back_from_hash, end_hash) and tested
 * only through cipher_running and hash_running (and the standard
 * mechanisms' dispatch in mock-std.cpp for the std fields); the search
 * fields only by mock-find.cpp, which ends a search for the other units
 * through end_search. */
typedef struct Session {
    /* the session's handle, equal to its key in the_sessions */
    CK_SESSION_HANDLE handle;
    /* the session objects, in a store kept inside the record, so that
     * opening a session allocates no table of its own: opened by
     * C_OpenSession, closed by free_session */
    ObjectStore objects;
    /* what C_GetSessionInfo reports; state is recomputed on every call */
    CK_SESSION_INFO info;
    /* a search is running; its handles, descending, in find_matches (no
     * element destructor; null while no search runs). A running search
     * always has its array. */
    bool find_active;
    tessik_array *find_matches;
    /* a context-specific login is owed before the running signing
     * operation may go on: set by a signing start (mock-sign.cpp), cleared
     * by the context-specific C_Login (mock-sessions.cpp) */
    bool want_context_login;
    /* the running cipher operation: key, CKA_ENCRYPT or CKA_DECRYPT, and
     * mechanism (0 when none runs) */
    CK_OBJECT_HANDLE crypto_key;
    CK_ATTRIBUTE_TYPE crypto_operation;
    CK_MECHANISM_TYPE crypto_mechanism;
    /* the running digest, sign, verify or recover operation: mechanism (0
     * when none runs); CKA_SIGN, CKA_SIGN_RECOVER, CKA_VERIFY,
     * CKA_VERIFY_RECOVER, or DIGEST_OPERATION for a plain digest; key (0
     * for a digest); bytes fed so far */
    CK_MECHANISM_TYPE hash_mechanism;
    CK_ATTRIBUTE_TYPE hash_operation;
    CK_OBJECT_HANDLE hash_key;
    CK_ULONG hash_total;
    /* the running operation of a standard mechanism in each group, owned
     * here (null when none runs, and always while a vendor operation of the
     * group runs) */
    StdOperation *cipher_std;
    StdOperation *hash_std;
    /* the last standard operation of either group that ended and may start
     * over, kept for a later start to take up again (see
     * StdOperation::restartable); null when none. Owned here; changed only
     * through the verbs below and the standard mechanisms' dispatch. */
    StdOperation *std_spare;
    /* the bytes every CKM_MOCK_PREFIX signature starts with; written by
     * the start of a prefix operation (mock-sign.cpp) */
    CK_BYTE prefix[128];
    CK_ULONG n_prefix;
    /* the random seed that C_GenerateRandom repeats: set by C_OpenSession
     * and C_SeedRandom */
    CK_BYTE seed[128];
    CK_ULONG n_seed;
} Session;

} /* extern "C++" */
#endif

/* Module-wide state. All of it is plain data (trivially destructible),
 * zero or constant at load, and defined in mock.cpp. Beside each global
 * stands the one unit that assigns it; every other unit changes it only
 * through the verbs declared below. (The function list mock_module, in
 * mock.h, is written by its initializer and then only by mock-controls.cpp,
 * which puts the generated entries of the fault rules and the trace into
 * its slots and takes them out again, and keeps the C_GetFunctionList and
 * C_Initialize slots that module/mock-module-ep3.cpp hands it.) */

/* pkcs11_initialized, pkcs11_initialized_pid: the module is initialized, and
 * by which process (0 while not). Written only by mock.cpp (C_Initialize
 * and module_finalize). */
extern bool pkcs11_initialized;
extern pid_t pkcs11_initialized_pid;

/* the_pin, n_the_pin: the current user PIN, a heap copy of n_the_pin bytes
 * (no NUL counted), or null with n_the_pin 0. Written only by mock.cpp:
 * C_Initialize, replace_pin (the PIN administration calls) and
 * module_finalize. WARNING: n_the_pin never describes bytes that are not
 * there, which is why the two are only ever set together, there. */
extern CK_UTF8CHAR *the_pin;
extern CK_ULONG n_the_pin;

/* logged_in: a user is logged in; one flag for every session. Written only
 * by mock-sessions.cpp (C_Login, and end_login for C_Logout and the
 * tear-down). */
extern bool logged_in;

/* unique_identifier: the last session or object handle handed out (100 at
 * load, never reset). Written only by mock.cpp, through peek_next_handle,
 * next_handle and give_back_handle below; every other unit takes and
 * returns handles through them. */
extern int32_t unique_identifier;

/* the_sessions: handle to Session, values freed with free_session; null
 * before C_Initialize and after C_Finalize. The pointer is written only by
 * mock.cpp (C_Initialize and module_finalize); mock-sessions.cpp enters
 * and removes the sessions. */
extern tessik_dict *the_sessions;

/* the_objects: the token objects' store, in a block of its own
 * (new_object_store); null after C_Finalize, and when its creation
 * failed. The pointer is written only by mock-objects.cpp
 * (module_reset_objects, module_install_objects, module_free_objects);
 * objects enter it only through store_new_object and store_object below.
 * The store itself changes only through its verbs. */
extern ObjectStore *the_objects;

/* init_mutex: serializes C_Initialize and the tear-down. Created by
 * mock_module_init (mock.cpp, the only writer). Plain, not recursive. */
extern pthread_mutex_t init_mutex;

/* module_mutex: the module-wide lock that makes the token safe for
 * concurrent callers. Recursive, because entry points call entry points (a
 * failing variant forwards to the working one, a direct-link add takes the
 * object it copied), and initialized at load, so that it exists before
 * mock_module_init. Always taken before init_mutex, never while holding it.
 * The fork handlers that mock_module_init registers take both before a
 * fork, so that a fork waits for the call in progress, and make both afresh
 * in the child. */
extern pthread_mutex_t module_mutex;

/* check_token_slot: the answer for a slot id where a token is needed:
 * CKR_OK for slot 52, CKR_TOKEN_NOT_PRESENT for the empty slot 134,
 * CKR_SLOT_ID_INVALID for any other. The token, session and
 * administration calls that take a slot id all answer through this. */
CK_RV check_token_slot(CK_SLOT_ID slot_id);

/* free_session: destroys a Session with its objects and its match array;
 * null does nothing. The value free function of the_sessions. */
void free_session(void *session);

/* lookup_session: finds the session of a handle. CKR_OK and *session set;
 * CKR_SESSION_HANDLE_INVALID for an unknown handle; CKR_CRYPTOKI_NOT_INITIALIZED
 * when there is no session table (before C_Initialize, after C_Finalize).
 * Every session-bound entry point looks its session up through this, after
 * its pointer preconditions; *session is left alone on failure. */
CK_RV lookup_session(CK_SESSION_HANDLE handle, Session **session);

/* end_search: ends the session's object search, if one runs, and frees
 * its matches; C_FindObjects and C_FindObjectsFinal then answer
 * CKR_OPERATION_NOT_INITIALIZED. The initializations of the cipher, digest
 * and signature operations end a search through this. */
void end_search(Session *session);

/* lookup_object: finds an object visible to a session: among the token
 * objects, then among the session's own objects (other sessions' objects
 * are never found; a null session looks among the token objects only).
 * CKR_OK; CKR_OBJECT_HANDLE_INVALID when found in neither;
 * CKR_USER_NOT_LOGGED_IN for a private object while no user is logged in
 * (*attrs is set then too); CKR_CRYPTOKI_NOT_INITIALIZED when the token
 * object store does not exist. `store`, when not null, receives the store
 * that holds the object (only when it was found). The array stays owned by
 * its store. */
CK_RV lookup_object(Session *session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE **attrs,
                    ObjectStore **store);

/* object_visible: the one access rule of the stores: false for a private
 * object (CKA_PRIVATE held as a one-byte CK_BBOOL with a non-zero value)
 * while no user is logged in, true otherwise. Lookups answer
 * CKR_USER_NOT_LOGGED_IN for an object it hides, searches skip it, and
 * C_CreateObject refuses to make one. */
bool object_visible(CK_ATTRIBUTE *attrs);

/* check_template: the pointer checks every call that takes a template makes
 * before it reads one. CKR_OK; CKR_ARGUMENTS_BAD (reported as the failed
 * precondition "template != NULL || count == 0" under the name `caller`)
 * for a null template with a non-zero count; CKR_ATTRIBUTE_VALUE_INVALID for
 * an entry whose pValue is null while its ulValueLen is not 0, and for an
 * entry whose ulValueLen is CK_UNAVAILABLE_INFORMATION. Use it in
 * every call that copies a template into an object or matches one.
 * (C_GetAttributeValue checks only the template pointer: there a null
 * pValue asks for the length.) */
CK_RV check_template(const CK_ATTRIBUTE *templ, CK_ULONG count, const char *caller);

/* peek_next_handle, next_handle: the handle the next session or object
 * gets (unique_identifier plus one, zero-extended), without and with taking
 * it. A caller that may still fail peeks, and takes the handle only once
 * nothing can fail any more, so that a failed call uses none up. */
CK_ULONG peek_next_handle(void);
CK_ULONG next_handle(void);

/* end_login: ends the module-wide login (every session's); nothing when
 * no user is logged in. */
void end_login(void);

/* replace_pin: makes the PIN a heap copy of the `pin_len` bytes at `pin`.
 * CKR_OK; CKR_HOST_MEMORY when the copy cannot be made, with the old PIN
 * kept and still working. Reports nothing: a caller whose failure is
 * reported says so itself. */
CK_RV replace_pin(const CK_UTF8CHAR *pin, CK_ULONG pin_len);

/* give_back_handle: undoes the last next_handle, whose result `handle`
 * must be: the next caller gets the same handle again. For a call that has
 * taken a handle and then fails in a later step (a key pair whose second
 * key cannot be stored), so that the failed call uses none up. Giving back
 * any other handle is a programming error and stops the process. */
void give_back_handle(CK_ULONG handle);

/* current_pid: the id of the calling process, as getpid gives it, without
 * a system call on every line of the trace: kept in a page that every child
 * finds emptied, so a child (made by fork or otherwise) has its own. Under
 * the module lock. */
pid_t current_pid(void);

/* module_reset_objects: creates the token object store when absent and
 * fills it with the five default objects, dropping every other token
 * object. True when all five are in place. False when memory ran out: the
 * store is then absent (reported) or holds fewer objects, never a missing
 * array. */
bool module_reset_objects(void);

/* module_free_objects: frees the token object store with every object in
 * it; the_objects is null afterwards. */
void module_free_objects(void);

/* module_make_objects: a new token object store in *store holding the five
 * default objects, for a C_Initialize to install. True; false when memory
 * ran out, with whatever was made left in *store (null, or a store with
 * fewer objects) for the caller to free (free_object_store). */
bool module_make_objects(ObjectStore **store);

/* module_install_objects: makes `store` the token objects' store, freeing
 * the one it replaces. */
void module_install_objects(ObjectStore *store);

/* module_finalize: the tear-down of C_Finalize and mock_module_reset, under
 * init_mutex: frees both tables and the PIN, clears the login and the
 * initialization flag. */
void module_finalize(void);

/* show_bytes: the one way every line the module writes shows bytes that
 * come from outside (a rule of TESSIK_FAIL, a path, a name or value of the
 * objects file, the pReserved text of a consumer): printable ASCII as
 * itself, the quote and the backslash as \" and \\, every other byte as
 * \xNN (lower-case hex), so that the line stays one line and no byte
 * reaches a terminal raw. Of a text of more than `max` bytes the first
 * `max` are shown, followed by "...". Writes the text and a NUL into `out`,
 * which has room for `room` bytes (SHOWN_ROOM(max) always suffices; with
 * less, the text stops at a whole escape), and returns its length.
 * Allocates nothing. */
size_t show_bytes(char *out, size_t room, const void *bytes, size_t length, size_t max);
#define SHOWN_ROOM(max) (4 * (size_t)(max) + 4)

/* How much of a text from outside the lines show: a name or a value (of a
 * rule, of the objects file), a whole rule, a path. The line's reason
 * always comes whole after them (config_error has room for the longest). */
#define SHOWN_NAME 48
#define SHOWN_RULE 128
#define SHOWN_PATH 512

/* config_error: writes the one line of a refused environment setting to
 * standard error: "tessik: <variable>: " and the formatted text (no newline
 * in the format; the line gets its own). Texts from outside come through
 * show_bytes, within the bounds above. Never silenced by TESSIK_QUIET:
 * a consumer whose setting was refused must be told why its C_Initialize
 * failed. Returns nothing; allocates nothing. */
void config_error(const char *variable, const char *format, ...) TESSIK_PRINTF(2, 3);

/* The process mark (mock-notice.cpp): one page that every load and every
 * copy of the module in a process shares, for what is counted per process.
 *
 * MOCK_MARK_NAME, MOCK_MARK_MAGIC: the name of its memory file, and the
 * first eight bytes of its page.
 * process_mark_line: whether `line` of /proc/self/maps describes a mark as
 * the module makes it: a private, readable and writable mapping of exactly
 * one page at offset 0 of a memory file (on the device `memory_files`, where
 * memory files live) whose path field is exactly "/memfd:" MOCK_MARK_NAME
 * " (deleted)". Sets *start to its address. Reads the line only: nothing of
 * any mapping is touched before this says it may be.
 * process_mark_open: finds the mark or makes it; called when the loadable
 * module is loaded (the loader loads one object at a time, so two copies
 * never make two marks), and otherwise by the first use.
 * process_mark_next_seq: the number of the next trace line of this
 * process: 1 for its first, counted across loads and copies of the module;
 * a forked child starts again at 1. 0 when the process has no mark (no
 * /proc, no memory files): the trace then counts per load. Under the
 * module lock. */
#define MOCK_MARK_NAME "tessik-process-mark"
#define MOCK_MARK_MAGIC ((uint64_t)0x6b72616d6b737374) /* "tsskmark" */
bool process_mark_line(const char *line, dev_t memory_files, uintptr_t *start);
void process_mark_open(void);
unsigned long long process_mark_next_seq(void);

/* initialize_arg_notice: the line for a consumer whose C_Initialize did
 * not carry the pReserved text MOCK_INITIALIZE_ARG, outside a running
 * harness test: "tessik: C_Initialize was not given the pReserved text
 * ..." with the received text (or "(null)"), at most once per process,
 * also across unloading and reloading the module; a forked child is
 * another process and writes its own. Nothing under TESSIK_QUIET. Changes
 * nothing else. */
void initialize_arg_notice(const char *received);

/* initialize_token: the one way into C_Initialize, for mock_C_Initialize
 * (with a null `check_reserved`) and the exported list's checking
 * C_Initialize. Under the module lock, it reads every setting of the
 * environment (TESSIK_TRACE, TESSIK_CHECK, TESSIK_FAIL, TESSIK_MECHANISMS) and checks
 * each, writing one line for each refused one, then puts the trace and
 * the rules in force, and counts the call for the rules. A refused setting
 * answers CKR_GENERAL_ERROR and leaves the module not initialized (the
 * tables as they were); a rule that matches answers the call with
 * its code and does nothing else. Otherwise, without the lock,
 * `check_reserved` looks at the argument block (it may leave through the
 * harness's longjmp, which is why the lock is not held and nothing here
 * needs destroying meanwhile), and the initialization follows under the
 * lock and init_mutex: the argument block's checks, the second
 * initialization of a process, the TESSIK_OBJECTS file, then the new state
 * made beside the old one and installed whole. Whatever the result, the
 * call is traced and shown to the misuse checks. Results as
 * mock_C_Initialize (mock.h). */
typedef void (*ReservedCheck)(CK_VOID_PTR init_args);
CK_RV initialize_token(CK_VOID_PTR init_args, ReservedCheck check_reserved);

/* The fault rules and the call trace (mock-controls.cpp, mock-trace.cpp).
 *
 * controls_read: reads TESSIK_TRACE, TESSIK_CHECK and, unless the program
 * set its own rules, TESSIK_FAIL (all privilege-aware), and checks them:
 * the trace it names is opened and the rules parsed, nothing of either
 * put in force yet; the misuse checks put their setting in force at once.
 * False when a value was refused (its line is written).
 * controls_apply: puts what controls_read read in force: the trace (a
 * refused value closes it), the rules of TESSIK_FAIL (none when refused)
 * with their counts started afresh, and the generated entries in
 * mock_module, or the token's own when nothing is active. Called once
 * after each controls_read, whatever it answered.
 * controls_answer_initialize: counts a C_Initialize for the rules; true,
 * with the rule's code in *rv, when a rule answers it.
 * controls_initialized: a C_Initialize answered `rv` (a rule's code when
 * `injected`): writes its trace line and tells the misuse checks. */
bool controls_read(void);
void controls_apply(void);
bool controls_answer_initialize(CK_RV *rv);
void controls_initialized(CK_VOID_PTR init_args, CK_RV rv, bool injected);

/* controls_set_get_function_list, controls_hand_out: what the exported
 * C_GetFunctionList puts into the list it hands out: itself in the
 * C_GetFunctionList slot (behind the generated entry while a control is
 * active), its checking C_Initialize in the C_Initialize slot. Before
 * the first C_Initialize, controls_hand_out also reads TESSIK_TRACE and
 * TESSIK_CHECK, and whether TESSIK_FAIL is set. */
void controls_set_get_function_list(CK_C_GetFunctionList get_function_list);
void controls_hand_out(CK_C_Initialize initialize);

/* The standard mechanism profile (mock-std.cpp).
 *
 * mechanisms_configure: reads TESSIK_MECHANISMS (privilege-aware) unless
 * the program chose the profile with mock_module_set_mechanisms, as the
 * profile the initialization that follows will start. False when the value
 * was refused (its line is written). Read by initialize_token.
 * mechanisms_start: the initialization puts the profile read last into
 * force. mechanisms_stop: the tear-down ends it.
 * mechanisms_standard: true while the "standard" profile is in force, from
 * a C_Initialize that started it to the C_Finalize; the token is exactly
 * its vendor self while false. */
bool mechanisms_configure(void);
void mechanisms_start(void);
void mechanisms_stop(void);
bool mechanisms_standard(void);

/* MOCK_PIPE_SECONDS: how long a pipe or a device may keep the token
 * waiting (mock-pipe.cpp): all the reads of one TESSIK_OBJECTS load
 * together, and each trace line. Documented in docs/environment.md. */
#define MOCK_PIPE_SECONDS 5

/* open_for_lines: opens `path` (the value of `variable`, TESSIK_TRACE or
 * TESSIK_CHECK) for appending lines, creating it when missing, without
 * ever waiting: a FIFO that no process reads cannot be opened. The
 * descriptor, with *pipe set when it is anything but a regular file; -1
 * when it cannot be opened, after the one line that names the variable,
 * the path and the reason (none with `quiet`: the value was refused
 * before), with errno kept. */
int open_for_lines(const char *variable, const char *path, bool quiet, bool *pipe);

/* lines_stopped: writes the one line of a file that open_for_lines opened
 * for `variable` from `path` when a write to it failed with `error`
 * (write_line's errno: EPIPE, ETIMEDOUT or another), ended by `stops`
 * ("the trace stops", "the findings stop"). The caller closes the file. */
void lines_stopped(const char *variable, const char *path, int error, const char *stops);

/* pipe_deadline: the time MOCK_PIPE_SECONDS from now, in milliseconds of
 * the monotonic clock, for pipe_wait. */
int64_t pipe_deadline(void);

/* pipe_wait: waits until `fd` is ready for `events` (POLLIN or POLLOUT) or
 * the clock reaches `deadline` (pipe_deadline). True when it is ready, or
 * hung up or failed (the read or write that follows says which); false with
 * errno ETIMEDOUT when the deadline came first, or poll's errno. A signal
 * does not end the wait. */
bool pipe_wait(int fd, short events, int64_t deadline);

/* controls_release: closes the trace and the findings file, if open, and
 * frees what the misuse checks hold (their picture of the consumer's state
 * and the kept findings): all the controls hold outside their fixed
 * tables. Under the module lock. */
void controls_release(void);

/* module_unload: what the loadable module gives back when it is unloaded
 * without C_Finalize: everything module_finalize frees, and the trace's
 * descriptor. Takes the module lock only if it is free (or held by the
 * calling thread): with another thread inside a call the state is left as
 * it is, as that call is still using it. Called by the module's destructor,
 * at dlclose; not at process exit, when freeing gains nothing and other
 * libraries (libcrypto) may already be torn down. */
void module_unload(void);

#ifdef __cplusplus
}

extern "C++" {
#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

/* shown_text: show_bytes as a string, for the units that build their lines
 * as strings; quoted_text: the same between double quotes. Throw
 * std::bad_alloc when memory runs out. */
inline std::string shown_text(std::string_view bytes, size_t max)
{
    std::string text(SHOWN_ROOM(max), '\0');
    text.resize(show_bytes(text.data(), text.size(), bytes.data(), bytes.size(), max));
    return text;
}

inline std::string quoted_text(std::string_view bytes, size_t max)
{
    std::string text = "\"";
    text += shown_text(bytes, max);
    text += '"';
    return text;
}

/* NameHint: the known name a person most likely meant by a name the
 * module does not know, for a "did you mean" hint: one that differs from
 * it only in letter case, else the nearest within one edit (for a name of
 * 4 to 7 bytes) or two (8 bytes or more), an edit being an insertion, a
 * deletion, a change or a swap of two neighbours. Each known name is
 * offered to consider(); best() is the one to suggest (the first of the
 * nearest), or null. Names longer than HINT_LENGTH bytes are never
 * compared. The texts must outlive the hint. */
class NameHint
{
  public:
    static constexpr size_t HINT_LENGTH = 64;

    explicit NameHint(std::string_view typed) noexcept;
    void consider(const char *name) noexcept;
    /* consider_constants: every name and nickname of a constant table. */
    void consider_constants(const tessik_constant *table) noexcept;
    const char *best() const noexcept { return best_; }

  private:
    std::string_view typed_;
    size_t limit_ = 0;
    const char *best_ = nullptr;
    size_t best_distance_ = 0;
};

/* ObjectsFile: the token objects of the TESSIK_OBJECTS file, read and
 * checked, not yet stored: their attribute arrays in file order. */
struct ObjectsFile {
    std::vector<tessik::AttrsPtr> objects;
};

/* module_read_objects_file: reads the JSON file that TESSIK_OBJECTS names
 * (through secure_getenv, so a privileged process ignores it) and checks
 * it whole into `file`, touching nothing of the token. CKR_OK, with `file`
 * holding nothing when the variable is unset or empty; CKR_GENERAL_ERROR,
 * after the one config_error line that names the file, the place and the
 * problem, when the file is refused; CKR_HOST_MEMORY when memory runs out.
 * On failure `file` holds nothing. Throws nothing. */
CK_RV module_read_objects_file(ObjectsFile *file) noexcept;

/* module_store_objects_file: enters the objects of `file` in `store`,
 * after what it holds, in file order, each under the next handle; the
 * arrays pass to the store and `file` is empty afterwards. CKR_OK;
 * CKR_HOST_MEMORY when the store cannot take one, with the handles of
 * those entered given back: the caller then drops the store, which still
 * holds them. */
CK_RV module_store_objects_file(ObjectStore *store, ObjectsFile *file) noexcept;

/* store_object: gives `attrs` (an attribute array; ownership passes in
 * whatever the result) the next handle and enters it in `store`. CKR_OK
 * and *handle set; on failure the array is freed, no handle is used up and
 * *handle is not written: CKR_HOST_MEMORY (the store could not take it, or
 * `attrs` is null: a failed build), CKR_CRYPTOKI_NOT_INITIALIZED (`store`
 * is null: the token object store does not exist). */
CK_RV store_object(ObjectStore *store, tessik::AttrsPtr attrs, CK_OBJECT_HANDLE *handle) noexcept;

/* store_new_object: store_object into the_objects when `attrs` holds
 * CKA_TOKEN as a true CK_BBOOL, else into the session's objects. The store
 * is chosen once, now: changing CKA_TOKEN later does not move the object.
 * Results as store_object. */
CK_RV store_new_object(Session *session, tessik::AttrsPtr attrs, CK_OBJECT_HANDLE *handle) noexcept;

/* store_new_pair: store_new_object for both keys of a generated pair, the
 * public key first, both or neither: when the private key cannot be
 * stored, the public one is taken back out of whichever store took it and
 * its handle given back (give_back_handle), so that the failed call leaves
 * no object and uses no handle up. CKR_OK with both handles written;
 * otherwise neither is written, with the results of store_object. */
CK_RV store_new_pair(Session *session, tessik::AttrsPtr public_attrs,
                     tessik::AttrsPtr private_attrs, CK_OBJECT_HANDLE *public_key,
                     CK_OBJECT_HANDLE *private_key) noexcept;

/* The operation verbs. A start replaces whatever operation of its group
 * was running; an end leaves the group with none. Neither touches the
 * other group or the search. */

/* DIGEST_OPERATION: the hash_operation of a plain digest; no attribute
 * type has this value, so a digest is never taken for a signature. */
#define DIGEST_OPERATION ((CK_ATTRIBUTE_TYPE)-1)

/* std_operation_free: destroys a standard operation (mock-std.cpp); null
 * does nothing. */
void std_operation_free(StdOperation *operation) noexcept;

/* std_operation_end: the end of a group's standard operation
 * (mock-std.cpp): kept in *spare when it may start over, in place of the
 * spare there, which is destroyed; destroyed otherwise. */
void std_operation_end(StdOperation *operation, StdOperation **spare) noexcept;

/* end_std: ends a standard operation of a group, if one runs. */
inline void end_std(StdOperation **operation, StdOperation **spare) noexcept
{
    if (*operation == nullptr) return;
    std_operation_end(*operation, spare);
    *operation = nullptr;
}

/* start_cipher: starts the session's cipher operation: `operation`
 * (CKA_ENCRYPT or CKA_DECRYPT) with `mechanism` and `key`. */
inline void start_cipher(Session *sess, CK_ATTRIBUTE_TYPE operation, CK_MECHANISM_TYPE mechanism,
                         CK_OBJECT_HANDLE key) noexcept
{
    end_std(&sess->cipher_std, &sess->std_spare);
    sess->crypto_key = key;
    sess->crypto_operation = operation;
    sess->crypto_mechanism = mechanism;
}

/* cipher_running: true while a cipher operation of that kind runs. */
inline bool cipher_running(const Session *sess, CK_ATTRIBUTE_TYPE operation) noexcept
{
    return sess->crypto_mechanism != 0 && sess->crypto_operation == operation;
}

/* end_cipher: ends the cipher operation, vendor or standard. */
inline void end_cipher(Session *sess) noexcept
{
    end_std(&sess->cipher_std, &sess->std_spare);
    sess->crypto_key = 0;
    sess->crypto_operation = 0;
    sess->crypto_mechanism = 0;
}

/* start_std_cipher: makes `operation` (owned by the session from now on)
 * the session's cipher operation, in place of whatever ran. */
inline void start_std_cipher(Session *sess, StdOperation *operation) noexcept
{
    end_cipher(sess);
    sess->cipher_std = operation;
}

/* start_hash: starts the session's digest or signature operation:
 * `operation` (DIGEST_OPERATION, CKA_SIGN, CKA_SIGN_RECOVER, CKA_VERIFY or
 * CKA_VERIFY_RECOVER) with `mechanism` and `key` (0 for a digest), with
 * nothing counted yet. The prefix and the owed login are the caller's. */
inline void start_hash(Session *sess, CK_ATTRIBUTE_TYPE operation, CK_MECHANISM_TYPE mechanism,
                       CK_OBJECT_HANDLE key) noexcept
{
    end_std(&sess->hash_std, &sess->std_spare);
    sess->hash_mechanism = mechanism;
    sess->hash_operation = operation;
    sess->hash_key = key;
    sess->hash_total = 0;
}

/* hash_running: true while a digest or signature operation of that kind
 * runs. */
inline bool hash_running(const Session *sess, CK_ATTRIBUTE_TYPE operation) noexcept
{
    return sess->hash_mechanism != 0 && sess->hash_operation == operation;
}

/* add_to_hash, take_back_from_hash: count `n` more bytes into the running
 * digest or signature, and take them back out again (a single-part call
 * that did not deliver its output, so that the repeated call counts its
 * data once). Both wrap around as unsigned arithmetic does. */
inline void add_to_hash(Session *sess, CK_ULONG n) noexcept
{
    sess->hash_total += n;
}
inline void take_back_from_hash(Session *sess, CK_ULONG n) noexcept
{
    sess->hash_total -= n;
}

/* end_hash: ends the digest or signature operation, vendor or standard. */
inline void end_hash(Session *sess) noexcept
{
    end_std(&sess->hash_std, &sess->std_spare);
    sess->hash_mechanism = 0;
    sess->hash_operation = 0;
    sess->hash_key = 0;
    sess->hash_total = 0;
}

/* start_std_hash: makes `operation` (owned by the session from now on) the
 * session's digest or signature operation, in place of whatever ran. */
inline void start_std_hash(Session *sess, StdOperation *operation) noexcept
{
    end_hash(sess);
    sess->hash_std = operation;
}

namespace mock
{
/* ModuleLock: holds module_mutex for the scope it lives in. The first line
 * of every entry point that touches the module-wide state. */
class ModuleLock
{
  public:
    ModuleLock() noexcept { pthread_mutex_lock(&module_mutex); }
    ~ModuleLock() { pthread_mutex_unlock(&module_mutex); }
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;
};

/* pad_field: fills a text field of a PKCS #11 information record the way
 * the standard wants it: the text, then blanks to the full width, no NUL. */
template <size_t N> constexpr void pad_field(CK_UTF8CHAR (&field)[N], const char *text)
{
    size_t i = 0;
    for (; text[i] != '\0' && i < N; i++)
        field[i] = static_cast<CK_UTF8CHAR>(text[i]);
    for (; i < N; i++)
        field[i] = ' ';
}

} // namespace mock
}
#endif

#endif /* TESSIK_MOCK_PRIVATE_H */
