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

namespace
{

using mock::handle_key;
using mock::key_handle;

/* Walks the token objects, then the session's own objects (when
 * `session_objects` is not null), until `func` returns false. */
void walk_objects(tessik_dict *session_objects, mock_module_enumerate_func func, void *user_data)
{
    tessik_dict *tables[] = {the_objects, session_objects};
    for (tessik_dict *table : tables) {
        if (table == nullptr) continue;
        tessik_dict_iter iter;
        tessik_dict_iterate(table, &iter);
        void *key = nullptr;
        void *value = nullptr;
        while (tessik_dict_next(&iter, &key, &value)) {
            if (!func(key_handle(key), static_cast<CK_ATTRIBUTE *>(value), user_data)) return;
        }
    }
}

/* The matching rule: a visible object that has, for every template entry,
 * an attribute of that type with exactly the entry's bytes. Two entries of
 * one type are both checked, so two different values match nothing. */
bool object_matches(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *templ, CK_ULONG count)
{
    if (!object_visible(attrs)) return false;
    for (CK_ULONG i = 0; i < count; i++) {
        const CK_ATTRIBUTE *attr = tessik_attrs_find(attrs, templ[i].type);
        if (attr == nullptr || attr->ulValueLen != templ[i].ulValueLen) return false;
        if (attr->ulValueLen == 0) continue;
        /* An object added by a test program may carry a length without
         * bytes; it matches nothing. */
        if (attr->pValue == nullptr || memcmp(attr->pValue, templ[i].pValue, attr->ulValueLen) != 0)
            return false;
    }
    return true;
}

/* Appends every object of one store that matches the template to the
 * search's array, in the store's index order (the handles are sorted
 * afterwards). The summaries rule most objects out without a look at their
 * arrays. Should the index not hold as many objects as the dictionary, the
 * dictionary is walked instead: a search never answers from an index that
 * has lost track. False when an append ran out of memory. */
bool collect_matches(tessik_dict *table, ObjectIndex *index, const CK_ATTRIBUTE *templ,
                     CK_ULONG count, tessik_array *matches)
{
    if (index->count - index->dead != tessik_dict_size(table)) {
        tessik_dict_iter iter;
        tessik_dict_iterate(table, &iter);
        void *key = nullptr;
        void *value = nullptr;
        while (tessik_dict_next(&iter, &key, &value)) {
            if (object_matches(static_cast<CK_ATTRIBUTE *>(value), templ, count) &&
                !tessik_array_push(matches, key))
                return false;
        }
        return true;
    }
    index_refresh(index);
    const IndexFilter filter = index_filter(templ, count);
    const uint64_t *summaries = index->summaries;
    const ObjectSlot *slots = index->slots;
    const size_t n = index->count;
    const auto visit = [&](size_t i) {
        CK_ATTRIBUTE *attrs = slots[i].attrs;
        if (attrs == nullptr || !object_matches(attrs, templ, count)) return true;
        return tessik_array_push(matches, handle_key(slots[i].handle));
    };
    /* Four summaries at a time, with one branch for the four: nearly every
     * group has no candidate at all. The four tests are joined with |, not
     * ||, so that they are not four branches again. */
    const uint64_t mask = filter.mask;
    const uint64_t value = filter.value;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const bool any = ((summaries[i] & mask) == value) | ((summaries[i + 1] & mask) == value) |
                         ((summaries[i + 2] & mask) == value) |
                         ((summaries[i + 3] & mask) == value);
        if (!any) continue;
        for (size_t j = i; j < i + 4; j++) {
            if (index_may_match(summaries[j], filter) && !visit(j)) return false;
        }
    }
    for (; i < n; i++) {
        if (index_may_match(summaries[i], filter) && !visit(i)) return false;
    }
    return true;
}

} // namespace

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
    tessik_dict *session_objects = nullptr;
    /* An unknown session walks the token objects only. */
    if (session != 0 && lookup_session(session, &sess) == CKR_OK) session_objects = sess->objects;
    /* The callback gets the arrays themselves and may change their values:
     * the next search recomputes the summaries. */
    the_objects_index.stale = true;
    if (sess != nullptr) sess->index.stale = true;
    walk_objects(session_objects, func, user_data);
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
    if (!collect_matches(the_objects, &the_objects_index, templ, count, matches) ||
        !collect_matches(sess->objects, &sess->index, templ, count, matches)) {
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
    if (store_object(the_objects, &the_objects_index, std::move(owned), &handle) != CKR_OK)
        return_if_reached();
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
