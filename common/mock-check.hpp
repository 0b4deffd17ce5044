/* mock-check: the misuse checks that TESSIK_CHECK turns on. C++ only;
 * included by the units that call into it (mock-controls.cpp, whose
 * generated entries observe each call, and mock.cpp for the fork and
 * unload hooks), by mock-check*.cpp themselves and by their tests.
 *
 * While the checks are on, every call through the list goes through a
 * generated entry, which describes the call to a CheckedCall as it
 * describes it to the trace (the same descriptions of the same
 * parameters, under their standard names): the arguments before the call
 * runs, what it handed back after. The checker compares the call with what
 * a strict token would have done and writes a finding where the consumer's
 * code would break there. It never changes a call's arguments, its answer
 * or the token's state.
 *
 * Everything but the CheckedCall constructor and destructor runs under the
 * module lock. */
#ifndef TESSIK_MOCK_CHECK_HPP
#define TESSIK_MOCK_CHECK_HPP

#include <stddef.h>
#include <stdint.h>

#include "mock-trace-internal.hpp"
#include "pkcs11.h"

namespace mock
{

namespace check
{
/* The findings' codes, defined in mock-check-internal.hpp. */
enum class Code : uint8_t;
} // namespace check

/* Where TESSIK_CHECK sends the findings. */
enum class CheckSink : uint8_t {
    none,           /* unset or empty: no checks */
    standard_error, /* "1": one text line a finding */
    file,           /* a path: one JSON line a finding, appended */
};

/* check_parse: what a TESSIK_CHECK value asks for. True with *sink set;
 * false for a value that is none of the three forms, with the refusal line
 * (after "tessik: TESSIK_CHECK: ") in `why` (NUL-terminated, cut to
 * `room`). Opens nothing. */
bool check_parse(const char *value, CheckSink *sink, char *why, size_t room) noexcept;

/* check_configure: makes `value` (TESSIK_CHECK's text, or null when unset)
 * the checks' setting: off for null or empty; standard error for "1"; a
 * path opened for appending (created when missing, never blocking on a
 * FIFO) unless it is the path open already. True on success. False, after
 * the one refusal line, for a malformed value or a path that cannot be
 * opened; the checks are then off. As for the trace, a value refused when
 * C_GetFunctionList read it (`reader`) is refused again by the next
 * C_Initialize without a second line. */
bool check_configure(const char *value, TraceReader reader) noexcept;

/* check_active: true while the checks are on. May be read without the
 * module lock. */
bool check_active() noexcept;

/* check_close: closes the findings file (a successful C_Finalize, as the
 * trace does); the checks stay on for standard error or go quiet until a
 * C_Initialize reads the variable again. */
void check_close() noexcept;

/* check_initialized: C_Initialize through the list returned `rv` (a rule
 * answered it when `injected`) and was traced as line `seq` (0 when not
 * traced). A successful one starts the picture of the consumer's state
 * afresh and notes whether it promised one thread at a time. */
void check_initialized(const void *init_args, CK_RV rv, bool injected,
                       unsigned long long seq) noexcept;

/* check_forked: the fork handler's part in the child: the child is not
 * initialized until it calls C_Initialize itself, and no thread of the
 * parent is inside the module there. */
void check_forked() noexcept;

/* check_unload: the module is being unloaded: the findings of a consumer
 * that never called C_Finalize (and what it left open). */
void check_unload() noexcept;

/* check_reset: mock_module_reset dropped the token's state: the picture of
 * the consumer's state and the findings kept for mock_module_get_findings
 * go too. */
void check_reset() noexcept;

/* check_release: frees everything the checks hold and closes their file
 * (the module's unload). */
void check_release() noexcept;

/* CheckedCall: one call through a generated entry, described as the trace
 * describes it. Made on the entry's first line, before the module lock is
 * taken, where it counts the threads inside the module; then, under the
 * lock, given the call's arguments (the description methods), checked
 * (before), given what the call handed back (begin_out and the description
 * methods again), and finished (after). With the checks off when it was
 * made, on() is false and it does nothing at all. */
class CheckedCall
{
  public:
    /* `function`: the entry point's name; `slot`: its offset in
     * CK_FUNCTION_LIST. */
    CheckedCall(const char *function, size_t slot) noexcept;
    ~CheckedCall();
    CheckedCall(const CheckedCall &) = delete;
    CheckedCall &operator=(const CheckedCall &) = delete;

    bool on() const noexcept { return on_; }

    /* The trace's descriptions (mock-trace-internal.hpp), under the same
     * names: the checker reads the ones it needs by their key. */
    void number(const char *key, CK_ULONG value) noexcept;
    void boolean(const char *key, CK_BBOOL value) noexcept;
    void user(const char *key, CK_USER_TYPE value) noexcept;
    void mechanism(const char *, const CK_MECHANISM *) noexcept {}
    void mechanism_type(const char *, CK_MECHANISM_TYPE) noexcept {}
    void attributes(const char *key, const CK_ATTRIBUTE *attrs, CK_ULONG count,
                    bool values) noexcept;
    void number_at(const char *key, const CK_ULONG *value) noexcept;
    void text(const char *key, const CK_UTF8CHAR *value, size_t max) noexcept;
    void numbers(const char *, const CK_ULONG *, CK_ULONG) noexcept {}
    void mechanisms(const char *, const CK_MECHANISM_TYPE *, CK_ULONG) noexcept {}
    void begin_out() noexcept { record_.out = true; }

    /* before: the checks of the arguments against the token's state as the
     * call finds it. */
    void before() noexcept;

    /* after: the checks of the answer, the update of the picture of the
     * consumer's state, and the findings of the call written, as those of
     * trace line `seq` (0 when the call was not traced: it then takes the
     * number it would have had). */
    void after(CK_RV rv, bool injected, unsigned long long seq) noexcept;

    /* What the descriptions (mock-check-call.cpp) and the checks before
     * the call gave, for the checks after it (mock-check.cpp). */
    static constexpr int MAX_OBJECTS = 2;
    static constexpr int MAX_TEMPLATES = 2;
    static constexpr int MAX_PENDING = 8;
    struct Template {
        const char *key;
        const CK_ATTRIBUTE *attrs;
        CK_ULONG count;
    };
    /* A finding of the checks before the call, written by after() once the
     * call's number is known. `key` and `handle`: the parameter and the
     * handle it is about; for attribute-length, the template and the
     * attribute's type. */
    struct Pending {
        check::Code code;
        uint8_t variant;
        const char *key;
        CK_ULONG handle;
        CK_ULONG a;
        CK_ULONG b;
        unsigned long long when;
        const char *what;
    };
    /* Made zero-filled only for a call that is checked: an unchecked call
     * through a generated entry pays nothing for it. */
    struct Record {
        bool out;
        /* another thread was inside the module when this call came in */
        bool overlapped;
        /* a forked child's call before its C_Initialize: nothing else is
         * checked */
        bool child;
        bool has_session;
        CK_SESSION_HANDLE session;
        int objects;
        const char *object_keys[MAX_OBJECTS];
        CK_OBJECT_HANDLE object_handles[MAX_OBJECTS];
        CK_SLOT_ID slot;
        bool token_present;
        bool has_user;
        CK_USER_TYPE user;
        /* PIN lengths, by key (ulPinLen, ulOldLen, ulNewLen) */
        int pins;
        const char *pin_keys[2];
        CK_ULONG pin_lengths[2];
        /* C_InitToken's label: the bytes before a NUL, of at most 32 */
        bool has_label;
        size_t label_length;
        int templates;
        Template templ[MAX_TEMPLATES];
        /* the output buffer was null (a length query) */
        bool null_output;
        /* what the length pointer held before and after the call */
        bool has_length_in;
        CK_ULONG length_in;
        bool has_length_out;
        CK_ULONG length_out;
        /* the session handle the call handed out */
        bool has_new_session;
        CK_SESSION_HANDLE new_session;
        /* the call changes a token object from a read-only session */
        bool read_only_write;
        /* the call uses a private object while no user is logged in */
        bool private_object;
        const char *private_key;
        CK_OBJECT_HANDLE private_handle;
        /* the entries of the closed-handle ring this call wrote */
        size_t gone_first;
        size_t gone_count;
        int pending;
        Pending found[MAX_PENDING];
    };

  private:
    const char *function_;
    size_t slot_;
    bool on_;
    Record record_;
};

} // namespace mock

#endif /* TESSIK_MOCK_CHECK_HPP */
