/* mock-check-internal: what the three units of the misuse checks share:
 * the findings' codes and records (mock-check-findings.cpp writes them, and
 * keeps them for mock_module_get_findings), what PKCS #11 says each call
 * does (mock-check-call.cpp, which also fills a call's record from its
 * descriptions), and the checks that find them (mock-check.cpp). C++ only;
 * included by those units. Everything here runs under the module lock. */
#ifndef TESSIK_MOCK_CHECK_INTERNAL_HPP
#define TESSIK_MOCK_CHECK_INTERNAL_HPP

#include <stddef.h>
#include <stdint.h>

#include "pkcs11.h"

/* The slot of an entry point, as the generated entries name it. */
#define SLOT(name) offsetof(CK_FUNCTION_LIST, name)

namespace mock::check
{

/* The findings, by their stable code (CODE_NAMES in mock-check-findings.cpp
 * spells them; docs/checks.md describes each). */
enum class Code : uint8_t {
    session_leak,
    operation_leak,
    search_leak,
    finalize_missed,
    stale_handle,
    unknown_handle,
    operation_active,
    search_active,
    operation_replaced,
    login_active,
    attribute_length,
    length_ignored,
    concurrent_calls,
    fork_uninitialized,
    label_not_padded,
    pin_empty,
    session_read_only,
    not_logged_in,
    count
};

constexpr size_t CODES = static_cast<size_t>(Code::count);

/* The variants of a message, where one code has several. */
enum Variant : uint8_t {
    /* stale_handle */
    SESSION_CLOSED,
    OBJECT_DESTROYED,
    OBJECT_WENT_WITH_SESSION,
    HANDLE_GONE,
    /* unknown_handle */
    NEVER_HANDED_OUT,
    INVALID_HANDLE,
    SESSION_NOT_OBJECT,
    OBJECT_NOT_SESSION,
    OTHER_SESSIONS_OBJECT,
    /* operation_replaced: by one of its own group, by a search, a search
     * by another operation */
    REPLACED_IN_GROUP,
    REPLACED_BY_SEARCH,
    SEARCH_REPLACED,
    /* not_logged_in */
    NEVER_LOGGED_IN,
    LOGIN_ENDED_WITH_SESSIONS,
    LOGGED_OUT,
};

/* One finding. `fn` is the call it belongs to, null at unload (where `seq`
 * is the number of the last call); `keys` and `handles` the handles
 * involved, under their parameter names. The other fields are the details
 * the code's message names: `when` the number of an earlier call, `what`
 * and `what2` names (an operation, a function, an attribute, a type),
 * `param` the parameter it is about (a template), `a` and `b` numbers. Never a PIN, data or key
 * material: only handles, lengths and names. */
struct Finding {
    Code code;
    uint8_t variant;
    const char *fn;
    unsigned long long seq;
    int n_handles;
    const char *keys[2];
    CK_ULONG handles[2];
    unsigned long long when;
    const char *what;
    const char *what2;
    const char *param;
    CK_ULONG a;
    CK_ULONG b;
};

/* emit: writes `finding` where TESSIK_CHECK says (and into the trace,
 * beside its call, while one is open), with the hint of its code the first
 * time the code is found, and keeps its text line for
 * mock_module_get_findings. Allocates only to keep the line; when that
 * fails the line is still written and counted. */
void emit(const Finding &finding) noexcept;

/* forget_findings: drops the kept lines and their count, and the codes
 * whose hint was given (mock_module_reset). */
void forget_findings() noexcept;

/* release_findings: frees the kept lines and closes the findings file
 * (the module's unload). */
void release_findings() noexcept;

/* --- What PKCS #11 says a call does (mock-check-call.cpp) ------------- */

/* The kinds of operation a session runs, as PKCS #11 counts them. */
enum Kind : uint8_t {
    ENCRYPT,
    DECRYPT,
    DIGEST,
    SIGN,
    VERIFY,
    SIGN_RECOVER,
    VERIFY_RECOVER,
    SEARCH,
    KINDS
};
constexpr uint8_t bit(Kind kind)
{
    return static_cast<uint8_t>(1u << kind);
}
constexpr uint8_t ALL_KINDS = 0xff;

/* How a finding names a kind: its noun and the call that starts it. */
struct KindText {
    const char *noun;
    const char *init;
};
inline constexpr KindText KIND_TEXTS[KINDS] = {
    {"an encryption", "C_EncryptInit"},
    {"a decryption", "C_DecryptInit"},
    {"a digest", "C_DigestInit"},
    {"a signature", "C_SignInit"},
    {"a verification", "C_VerifyInit"},
    {"a signature with recovery", "C_SignRecoverInit"},
    {"a verification with recovery", "C_VerifyRecoverInit"},
    {"a search", "C_FindObjectsInit"},
};

/* ended_by_start: the kinds (bits) whose running operation this token ends
 * when an operation of kind `started` starts in the same session. It runs
 * one cipher operation (encryption or decryption) and one digest or
 * signature operation per session, and a search beside them: a start ends
 * one of its own group, and a search (every initialization ends it); a
 * search ends them all. */
uint8_t ended_by_start(Kind started) noexcept;

/* What a call does to the running operations of its session, by the
 * rules of PKCS #11:
 *   start: the kind a successful initialization starts (KINDS: none);
 *   single: kinds a single-part or final call ends, unless it answers
 *     CKR_BUFFER_TOO_SMALL or is a length query answered CKR_OK;
 *   always: kinds it ends whatever it answers;
 *   update: kinds it ends on any answer but CKR_OK and
 *     CKR_BUFFER_TOO_SMALL. */
struct Effect {
    Kind start = KINDS;
    uint8_t single = 0;
    uint8_t always = 0;
    uint8_t update = 0;
};

/* effect_of: the Effect of the entry point at `slot` (SLOT); none for the
 * calls that touch no operation. */
Effect effect_of(size_t slot) noexcept;

/* The type PKCS #11 fixes for an attribute: its name and size. */
struct FixedType {
    const char *name;
    CK_ULONG size;
    /* an empty value is allowed too (a CK_DATE left empty) */
    bool may_be_empty;
};

/* fixed_type: the fixed type of attributes of `type`, or null for one
 * whose length is free. */
const FixedType *fixed_type(CK_ATTRIBUTE_TYPE type) noexcept;

/* template_token: true when the template holds CKA_TOKEN as a true
 * CK_BBOOL; *present says whether it holds CKA_TOKEN at all. */
bool template_token(const CK_ATTRIBUTE *attrs, CK_ULONG count, bool *present) noexcept;

/* child_may_call: the entry points a forked child may call before its
 * C_Initialize. */
bool child_may_call(size_t slot) noexcept;

} // namespace mock::check

#endif /* TESSIK_MOCK_CHECK_INTERNAL_HPP */
