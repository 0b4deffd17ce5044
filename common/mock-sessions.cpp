/* mock-sessions: sessions, the module-wide login, and the token and PIN
 * administration that replaces the PIN. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "array.h"
#include "attrs.h"
#include "compat.h"
#include "debug.h"
#include "dict.h"
#include "mock-private.h"
#include "mock-std.hpp"
#include "mock.h"

namespace
{

using mock::handle_key;

/* The length of the one PIN that the administration calls accept (no NUL
 * counted). */
constexpr CK_ULONG N_SPECIFIC_PIN = sizeof MOCK_SPECIFIC_PIN - 1;

/* The fixed device error every session reports. */
constexpr CK_ULONG SESSION_DEVICE_ERROR = 1414;

/* The PIN-text test of the administration calls: exactly the 8 bytes of
 * the fixed PIN. The caller has made sure a non-zero length comes with a
 * pointer. */
bool is_specific_pin(const CK_UTF8CHAR *pin, CK_ULONG pin_len)
{
    return pin_len == N_SPECIFIC_PIN &&
           strncmp(reinterpret_cast<const char *>(pin), MOCK_SPECIFIC_PIN, N_SPECIFIC_PIN) == 0;
}

/* Installs the accepted PIN through replace_pin. Running out of memory is
 * reported under the administration call's name, as a PIN that could not
 * be made; the old PIN stays. */
CK_RV store_pin(const CK_UTF8CHAR *pin, CK_ULONG pin_len, const char *caller)
{
    const CK_RV rv = replace_pin(pin, pin_len);
    if (rv != CKR_OK) tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "the_pin != NULL", caller);
    return rv;
}

/* The session lookup_session found last, or null. A consumer calls on one
 * session many times in a row (an init and its single-part call, a search
 * and its reads), and this spares each of those calls the table's look-up.
 * Written only by lookup_session and free_session: every session leaves the
 * table through free_session, which forgets it here, so the record named
 * here is always one the table holds under its handle. */
constinit Session *last_found = nullptr;

} // namespace

extern "C" {

void free_session(void *session)
{
    auto *sess = static_cast<Session *>(session);
    if (sess == nullptr) return;
    if (sess == last_found) last_found = nullptr;
    sess->objects.close();
    tessik_array_free(sess->find_matches);
    end_std(&sess->cipher_std, &sess->std_spare);
    end_std(&sess->hash_std, &sess->std_spare);
    if (sess->std_spare != nullptr) std_operation_free(sess->std_spare);
    free(sess);
}

void end_login(void)
{
    logged_in = false;
}

CK_RV lookup_session(CK_SESSION_HANDLE handle, Session **session)
{
    /* Before C_Initialize and after C_Finalize there is no table; the
     * answer is the one C_Finalize gives in that state. */
    if (the_sessions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (last_found != nullptr && last_found->handle == handle) {
        *session = last_found;
        return CKR_OK;
    }
    auto *sess = static_cast<Session *>(tessik_dict_get(the_sessions, handle_key(handle)));
    if (sess == nullptr) return CKR_SESSION_HANDLE_INVALID;
    last_found = sess;
    *session = sess;
    return CKR_OK;
}

CK_RV mock_C_OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                         CK_SESSION_HANDLE_PTR session) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(session, CKR_ARGUMENTS_BAD);
    if (the_sessions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const CK_RV rv = check_token_slot(slot_id);
    if (rv != CKR_OK) return rv;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;

    auto *sess = static_cast<Session *>(tessik_calloc(1, sizeof(Session)));
    return_val_if_fail(sess != NULL, CKR_HOST_MEMORY);
    sess->objects.open();

    /* The handle is taken only once the record is in the table, so that a
     * failed open uses none up. */
    const CK_ULONG handle = peek_next_handle();
    sess->handle = handle;
    sess->info.slotID = slot_id;
    sess->info.state = CKS_RO_PUBLIC_SESSION;
    sess->info.flags = flags;
    sess->info.ulDeviceError = SESSION_DEVICE_ERROR;
    memcpy(sess->seed, "random", 6);
    sess->n_seed = 6;
    if (!tessik_dict_set(the_sessions, handle_key(handle), sess)) {
        free_session(sess);
        return CKR_HOST_MEMORY;
    }
    next_handle();
    *session = handle;
    return CKR_OK;
}

CK_RV mock_C_CloseSession(CK_SESSION_HANDLE session) noexcept
{
    const mock::ModuleLock guard;
    /* The answers of lookup_session, from the one lookup the removal makes:
     * every entry of the table holds a session, so a failed removal is an
     * unknown handle. */
    if (the_sessions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!tessik_dict_remove(the_sessions, handle_key(session))) return CKR_SESSION_HANDLE_INVALID;
    return CKR_OK;
}

CK_RV mock_C_CloseAllSessions(CK_SLOT_ID slot_id) noexcept
{
    const mock::ModuleLock guard;
    if (the_sessions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const CK_RV rv = check_token_slot(slot_id);
    if (rv != CKR_OK) return rv;
    tessik_dict_clear(the_sessions);
    return CKR_OK;
}

CK_RV mock_C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(info != NULL, CKR_ARGUMENTS_BAD);
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    /* One login for the whole module: every session shows it. A security
     * officer login shows as a user one. */
    const bool rw = (sess->info.flags & CKF_RW_SESSION) != 0;
    if (logged_in)
        sess->info.state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    else
        sess->info.state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    *info = sess->info;
    return CKR_OK;
}

CK_RV mock_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user_type, CK_UTF8CHAR_PTR pin,
                   CK_ULONG pin_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(user_type == CKU_SO || user_type == CKU_USER ||
                           user_type == CKU_CONTEXT_SPECIFIC,
                       CKR_USER_TYPE_INVALID);
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (logged_in && user_type != CKU_CONTEXT_SPECIFIC) return CKR_USER_ALREADY_LOGGED_IN;
    /* Compared as text, as a PIN typed by a person is: the comparison ends
     * at a NUL both sides have in the same place. */
    if (pin == nullptr || the_pin == nullptr || pin_len != n_the_pin ||
        strncmp(reinterpret_cast<const char *>(pin), reinterpret_cast<const char *>(the_pin),
                pin_len) != 0)
        return CKR_PIN_INCORRECT;
    if (user_type == CKU_CONTEXT_SPECIFIC) {
        /* Settles the login a signing operation owes; the module-wide
         * login is neither needed nor changed. A standard operation's owed
         * login is settled here too. */
        if (mock::standard::std_settle_login(sess) && !sess->want_context_login) return CKR_OK;
        return_val_if_fail(sess->want_context_login, CKR_OPERATION_NOT_INITIALIZED);
        sess->want_context_login = false;
        return CKR_OK;
    }
    /* The security officer has no PIN of its own. */
    logged_in = true;
    return CKR_OK;
}

CK_RV mock_C_Logout(CK_SESSION_HANDLE session) noexcept
{
    const mock::ModuleLock guard;
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!logged_in) return CKR_USER_NOT_LOGGED_IN;
    end_login();
    return CKR_OK;
}

CK_RV mock_C_InitToken__specific_args(CK_SLOT_ID slot_id, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len,
                                      CK_UTF8CHAR_PTR label) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(pin != NULL, CKR_ARGUMENTS_BAD);
    return_val_if_fail(label != NULL, CKR_ARGUMENTS_BAD);
    const CK_RV rv = check_token_slot(slot_id);
    if (rv != CKR_OK) return rv;
    if (!is_specific_pin(pin, pin_len)) return CKR_PIN_INVALID;
    /* The label is a NUL-terminated text here, not the blank-padded field
     * of the token information. */
    if (strcmp(reinterpret_cast<const char *>(label), MOCK_TOKEN_LABEL) != 0)
        return CKR_ARGUMENTS_BAD;
    return store_pin(pin, pin_len, __func__);
}

CK_RV mock_C_InitPIN__specific_args(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin,
                                    CK_ULONG pin_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(pin != NULL || pin_len == 0, CKR_ARGUMENTS_BAD);
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    /* No login of any kind is needed. */
    if (!is_specific_pin(pin, pin_len)) return CKR_PIN_INVALID;
    return store_pin(pin, pin_len, __func__);
}

CK_RV mock_C_SetPIN__specific_args(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin,
                                   CK_ULONG old_len, CK_UTF8CHAR_PTR new_pin,
                                   CK_ULONG new_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(old_pin != NULL || old_len == 0, CKR_ARGUMENTS_BAD);
    return_val_if_fail(new_pin != NULL || new_len == 0, CKR_ARGUMENTS_BAD);
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    /* The old PIN alone authorizes the change; it must be the current one
     * byte for byte (unlike a login, which compares text). */
    if (the_pin == nullptr || old_len != n_the_pin ||
        (old_len != 0 && memcmp(old_pin, the_pin, old_len) != 0))
        return CKR_PIN_INCORRECT;
    if (!is_specific_pin(new_pin, new_len)) return CKR_PIN_INVALID;
    return store_pin(new_pin, new_len, __func__);
}

} // extern "C"
