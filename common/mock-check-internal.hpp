/* mock-check-internal: what the two units of the misuse checks share: the
 * findings' codes and records (mock-check-findings.cpp writes them, and
 * keeps them for mock_module_get_findings) and the checks that find them
 * (mock-check.cpp). C++ only; included by those two units and their tests.
 * Everything here runs under the module lock. */
#ifndef TESSIK_MOCK_CHECK_INTERNAL_HPP
#define TESSIK_MOCK_CHECK_INTERNAL_HPP

#include <stddef.h>
#include <stdint.h>

#include "pkcs11.h"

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

} // namespace mock::check

#endif /* TESSIK_MOCK_CHECK_INTERNAL_HPP */
