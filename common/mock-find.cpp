/* mock-find: object search, and the enumeration and object-adding helpers
 * for test programs that link the token directly.
 *
 * A search is a snapshot: C_FindObjectsInit collects and sorts every match
 * at once, C_FindObjects only hands them out. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "array.h"
#include "attrs.h"
#include "debug.h"
#include "dict.h"
#include "mock-private.h"
#include "mock.h"

using mock::key_handle;

extern "C" {

/* compar_handles: descending order of the stored handles, so that
 * C_FindObjects can take the smallest from the end. */
static int compar_handles(const void *one, const void *two)
{
    const CK_ULONG a = key_handle(*static_cast<void *const *>(one));
    const CK_ULONG b = key_handle(*static_cast<void *const *>(two));
    return (b > a) - (b < a);
}

void end_search(Session *session)
{
    session->find_active = false;
    tessik_array_free(session->find_matches);
    session->find_matches = nullptr;
}

void mock_module_enumerate_objects(CK_SESSION_HANDLE session, mock_module_enumerate_func func,
                                   void *user_data) noexcept
{
    const mock::ModuleLock guard;
    tessik_assert(the_objects != NULL);
    tessik_assert(func != NULL);
    Session *sess = nullptr;
    /* An unknown session walks the token objects only. */
    if (session != 0 && lookup_session(session, &sess) != CKR_OK) sess = nullptr;
    /* The callback gets the arrays themselves and may change their values:
     * the next search recomputes the summaries. */
    the_objects->mark_stale();
    if (sess != nullptr) sess->objects.mark_stale();
    if (the_objects->walk(func, user_data) && sess != nullptr) sess->objects.walk(func, user_data);
}

CK_RV mock_C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ,
                             CK_ULONG count) noexcept
{
    const mock::ModuleLock guard;
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;
    Session *sess = nullptr;
    rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (the_objects == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;

    /* The matches are collected into a new array, which replaces the old
     * one only once it is complete: a search is never left without its
     * array, and a failed init changes nothing. */
    tessik_array *matches = tessik_array_new(nullptr);
    if (matches == nullptr) return CKR_HOST_MEMORY;
    if (!the_objects->search(templ, count, matches) ||
        !sess->objects.search(templ, count, matches)) {
        tessik_array_free(matches);
        return CKR_HOST_MEMORY;
    }
    if (matches->num > 1) qsort(matches->elements, matches->num, sizeof(void *), compar_handles);

    /* A search ends the session's cipher and its digest or signature
     * operation; a running search is restarted. */
    end_cipher(sess);
    end_hash(sess);
    end_search(sess);
    sess->find_matches = matches;
    sess->find_active = true;
    return CKR_OK;
}

CK_RV mock_C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                         CK_ULONG max_object_count, CK_ULONG_PTR object_count) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(objects, CKR_ARGUMENTS_BAD);
    return_val_if_fail(object_count, CKR_ARGUMENTS_BAD);
    return_val_if_fail(max_object_count != 0, CKR_ARGUMENTS_BAD);
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!sess->find_active) return CKR_OPERATION_NOT_INITIALIZED;

    /* Taken from the end, where the smallest handle is: nothing moves. */
    tessik_array *matches = sess->find_matches;
    CK_ULONG written = 0;
    while (written < max_object_count && matches->num > 0) {
        objects[written++] = key_handle(matches->elements[matches->num - 1]);
        tessik_array_remove(matches, matches->num - 1);
    }
    *object_count = written;
    return CKR_OK;
}

CK_RV mock_C_FindObjectsFinal(CK_SESSION_HANDLE session) noexcept
{
    const mock::ModuleLock guard;
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (!sess->find_active) return CKR_OPERATION_NOT_INITIALIZED;
    end_search(sess);
    return CKR_OK;
}

void mock_module_take_object(CK_SLOT_ID slot_id, CK_ATTRIBUTE *attrs) noexcept
{
    const mock::ModuleLock guard;
    /* The array was handed over whatever happens: a refused one is freed,
     * not leaked. */
    tessik::AttrsPtr owned{attrs};
    if (slot_id != MOCK_SLOT_ONE_ID) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "slot_id == MOCK_SLOT_ONE_ID", __func__);
        return;
    }
    return_if_fail(attrs != NULL);
    if (the_objects == nullptr) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "the_objects != NULL", __func__);
        return;
    }
    CK_OBJECT_HANDLE handle = 0;
    if (store_object(the_objects, std::move(owned), &handle) != CKR_OK) return_if_reached();
}

void mock_module_add_object(CK_SLOT_ID slot_id, const CK_ATTRIBUTE *attrs) noexcept
{
    const mock::ModuleLock guard;
    return_if_fail(slot_id == MOCK_SLOT_ONE_ID);
    return_if_fail(attrs != NULL);
    CK_ATTRIBUTE *copy = tessik_attrs_dup(attrs);
    return_if_fail(copy != NULL);
    mock_module_take_object(slot_id, copy);
}

} // extern "C"
