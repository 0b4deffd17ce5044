/* mock-objects: the token's object stores (token objects in the_objects,
 * session objects in each session), the default objects, the visibility
 * rule for private objects, and the object-management entry points.
 *
 * The stores are permissive on purpose: nothing is read-only, sensitive or
 * unextractable, and the session's read/write flag is not consulted. The
 * one access rule is that private objects stay hidden while no user is
 * logged in. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "attrs.h"
#include "compat.h"
#include "debug.h"
#include "dict.h"
#include "mock-private.h"
#include "mock-std.hpp"
#include "mock.h"

namespace
{

/* The values of the default objects. */
CK_OBJECT_CLASS CLASS_DATA = CKO_DATA;
CK_OBJECT_CLASS CLASS_PRIVATE_KEY = CKO_PRIVATE_KEY;
CK_OBJECT_CLASS CLASS_PUBLIC_KEY = CKO_PUBLIC_KEY;
CK_BBOOL TRUE_VALUE = CK_TRUE;
CK_BBOOL FALSE_VALUE = CK_FALSE;
CK_MECHANISM_TYPE ALLOW_CAPITALIZE[] = {CKM_MOCK_CAPITALIZE};
CK_MECHANISM_TYPE ALLOW_PREFIX[] = {CKM_MOCK_PREFIX};
/* The key type the default keys carry under the standard profile. */
CK_KEY_TYPE KEY_TYPE_MOCK = CKK_MOCK;
CK_ATTRIBUTE MOCK_KEY_TYPE_ATTR = {CKA_KEY_TYPE, &KEY_TYPE_MOCK, sizeof KEY_TYPE_MOCK};
/* The labelled data object carries the token's label. */
char LABEL_DATA[] = MOCK_TOKEN_LABEL;
char LABEL_PRIVATE_CAPITALIZE[] = "Private Capitalize Key";
char LABEL_PUBLIC_CAPITALIZE[] = "Public Capitalize Key";
char LABEL_PRIVATE_PREFIX[] = "Private prefix key";
char LABEL_PUBLIC_PREFIX[] = "Public prefix key";
char KEY_VALUE[] = "plumb";

/* Text values carry no NUL. */
#define TEXT(text) (text), sizeof(text) - 1
#define VALUE(value) &(value), sizeof(value)

CK_ATTRIBUTE MOCK_LABELLED_DATA_ATTRS[] = {
    {CKA_CLASS, VALUE(CLASS_DATA)},
    {CKA_LABEL, TEXT(LABEL_DATA)},
};

CK_ATTRIBUTE MOCK_PRIVATE_KEY_CAPITALIZE_ATTRS[] = {
    {CKA_CLASS, VALUE(CLASS_PRIVATE_KEY)},
    {CKA_LABEL, TEXT(LABEL_PRIVATE_CAPITALIZE)},
    {CKA_ALLOWED_MECHANISMS, ALLOW_CAPITALIZE, sizeof ALLOW_CAPITALIZE},
    {CKA_DECRYPT, VALUE(TRUE_VALUE)},
    {CKA_PRIVATE, VALUE(TRUE_VALUE)},
    {CKA_WRAP, VALUE(TRUE_VALUE)},
    {CKA_UNWRAP, VALUE(TRUE_VALUE)},
    {CKA_DERIVE, VALUE(TRUE_VALUE)},
    {CKA_VALUE, TEXT(KEY_VALUE)},
};

CK_ATTRIBUTE MOCK_PUBLIC_KEY_CAPITALIZE_ATTRS[] = {
    {CKA_CLASS, VALUE(CLASS_PUBLIC_KEY)},
    {CKA_LABEL, TEXT(LABEL_PUBLIC_CAPITALIZE)},
    {CKA_ALLOWED_MECHANISMS, ALLOW_CAPITALIZE, sizeof ALLOW_CAPITALIZE},
    {CKA_ENCRYPT, VALUE(TRUE_VALUE)},
    {CKA_PRIVATE, VALUE(FALSE_VALUE)},
    {CKA_VALUE, TEXT(KEY_VALUE)},
};

CK_ATTRIBUTE MOCK_PRIVATE_KEY_PREFIX_ATTRS[] = {
    {CKA_CLASS, VALUE(CLASS_PRIVATE_KEY)},
    {CKA_LABEL, TEXT(LABEL_PRIVATE_PREFIX)},
    {CKA_ALLOWED_MECHANISMS, ALLOW_PREFIX, sizeof ALLOW_PREFIX},
    {CKA_SIGN, VALUE(TRUE_VALUE)},
    {CKA_PRIVATE, VALUE(TRUE_VALUE)},
    {CKA_ALWAYS_AUTHENTICATE, VALUE(TRUE_VALUE)},
    {CKA_VALUE, TEXT(KEY_VALUE)},
};

CK_ATTRIBUTE MOCK_PUBLIC_KEY_PREFIX_ATTRS[] = {
    {CKA_CLASS, VALUE(CLASS_PUBLIC_KEY)},
    {CKA_LABEL, TEXT(LABEL_PUBLIC_PREFIX)},
    {CKA_ALLOWED_MECHANISMS, ALLOW_PREFIX, sizeof ALLOW_PREFIX},
    {CKA_VERIFY, VALUE(TRUE_VALUE)},
    {CKA_PRIVATE, VALUE(FALSE_VALUE)},
    {CKA_ALWAYS_AUTHENTICATE, VALUE(TRUE_VALUE)},
    {CKA_VALUE, TEXT(KEY_VALUE)},
};

#undef TEXT
#undef VALUE

struct DefaultObject {
    CK_OBJECT_HANDLE handle;
    const CK_ATTRIBUTE *attrs;
    CK_ULONG count;
};

#define DEFAULT_OBJECT(handle, attrs)                                                              \
    {                                                                                              \
        handle, attrs, sizeof(attrs) / sizeof((attrs)[0])                                          \
    }
const DefaultObject DEFAULT_OBJECTS[] = {
    DEFAULT_OBJECT(MOCK_LABELLED_DATA, MOCK_LABELLED_DATA_ATTRS),
    DEFAULT_OBJECT(MOCK_PRIVATE_KEY_CAPITALIZE, MOCK_PRIVATE_KEY_CAPITALIZE_ATTRS),
    DEFAULT_OBJECT(MOCK_PUBLIC_KEY_CAPITALIZE, MOCK_PUBLIC_KEY_CAPITALIZE_ATTRS),
    DEFAULT_OBJECT(MOCK_PRIVATE_KEY_PREFIX, MOCK_PRIVATE_KEY_PREFIX_ATTRS),
    DEFAULT_OBJECT(MOCK_PUBLIC_KEY_PREFIX, MOCK_PUBLIC_KEY_PREFIX_ATTRS),
};
#undef DEFAULT_OBJECT

/* object_is_private: true when the attribute array holds CKA_PRIVATE as a
 * one-byte CK_BBOOL with a non-zero value. */
bool object_is_private(CK_ATTRIBUTE *attrs)
{
    /* tessik_attrs_find_bool's rule, written out: every look-up while no
     * user is logged in asks this. */
    if (attrs == nullptr) return false;
    for (const CK_ATTRIBUTE *attr = attrs; attr->type != CKA_ARRAY_END; attr++) {
        if (attr->type == CKA_PRIVATE && attr->ulValueLen == 1 && attr->pValue != nullptr)
            return *static_cast<const CK_BBOOL *>(attr->pValue) != CK_FALSE;
    }
    return false;
}

/* The session and object lookups that every entry point on an existing
 * object starts with. */
CK_RV lookup_session_object(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, Session **sess,
                            CK_ATTRIBUTE **attrs, ObjectStore **store)
{
    CK_RV rv = lookup_session(session, sess);
    if (rv != CKR_OK) return rv;
    return lookup_object(*sess, object, attrs, store);
}

/* Fills an empty store with the five default objects; false when memory
 * ran out, with the store holding those entered so far. */
bool add_default_objects(ObjectStore *store)
{
    for (const auto &object : DEFAULT_OBJECTS) {
        tessik::AttrsPtr copy{tessik_attrs_buildn(nullptr, object.attrs, object.count)};
        /* Under the standard profile the keys name a key type, a vendor
         * one, so that consumers which read every key's type pass them by. */
        if (copy && mechanisms_standard() && object.handle != MOCK_LABELLED_DATA)
            copy.reset(tessik_attrs_buildn(copy.release(), &MOCK_KEY_TYPE_ATTR, 1));
        if (!copy || !store->put(object.handle, copy)) return false;
    }
    return true;
}

} // namespace

extern "C" {

bool module_reset_objects(void)
{
    if (the_objects == nullptr) the_objects = new_object_store();
    return_val_if_fail(the_objects != NULL, false);

    the_objects->clear();
    return add_default_objects(the_objects);
}

bool module_make_objects(ObjectStore **store)
{
    *store = new_object_store();
    if (*store == nullptr) return false;
    return add_default_objects(*store);
}

void module_install_objects(ObjectStore *store)
{
    module_free_objects();
    the_objects = store;
}

void module_free_objects(void)
{
    free_object_store(the_objects);
    the_objects = nullptr;
}

bool object_visible(CK_ATTRIBUTE *attrs)
{
    return logged_in || !object_is_private(attrs);
}

CK_RV lookup_object(Session *session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE **attrs,
                    ObjectStore **store)
{
    if (the_objects == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    ObjectStore *holder = the_objects;
    /* The token objects' index knows their handle range: a session
     * object's handle outside it needs no look-up there. */
    CK_ATTRIBUTE *found = holder->may_hold(object) ? holder->find(object) : nullptr;
    if (found == nullptr && session != nullptr) {
        holder = &session->objects;
        found = holder->find(object);
    }
    if (found == nullptr && session != nullptr && mechanisms_standard())
        found = mock::standard::find_in_other_sessions(session, object, &holder);
    if (found == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    *attrs = found;
    if (store != nullptr) *store = holder;
    if (!object_visible(found)) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

CK_RV check_template(const CK_ATTRIBUTE *templ, CK_ULONG count, const char *caller)
{
    if (templ == nullptr && count != 0) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "template != NULL || count == 0", caller);
        return CKR_ARGUMENTS_BAD;
    }
    for (CK_ULONG i = 0; i < count; i++) {
        /* Such an entry would make an attribute that claims bytes it does
         * not have. The unavailable marker, which C_GetAttributeValue
         * writes into entries it cannot answer, is never a length: copied,
         * it would ask for an allocation of all memory. */
        if ((templ[i].pValue == nullptr && templ[i].ulValueLen != 0) ||
            templ[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

} // extern "C"

CK_RV store_object(ObjectStore *store, tessik::AttrsPtr attrs, CK_OBJECT_HANDLE *handle) noexcept
{
    /* A failed build hands in null. */
    if (!attrs) return CKR_HOST_MEMORY;
    if (store == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const CK_ULONG new_handle = peek_next_handle();
    if (!store->put(new_handle, attrs)) return CKR_HOST_MEMORY;
    next_handle();
    *handle = new_handle;
    return CKR_OK;
}

CK_RV store_new_object(Session *session, tessik::AttrsPtr attrs, CK_OBJECT_HANDLE *handle) noexcept
{
    if (!attrs) return CKR_HOST_MEMORY;
    CK_BBOOL token = CK_FALSE;
    const bool is_token =
        tessik_attrs_find_bool(attrs.get(), CKA_TOKEN, &token) && token != CK_FALSE;
    return store_object(is_token ? the_objects : &session->objects, std::move(attrs), handle);
}

CK_RV store_new_pair(Session *session, tessik::AttrsPtr public_attrs,
                     tessik::AttrsPtr private_attrs, CK_OBJECT_HANDLE *public_key,
                     CK_OBJECT_HANDLE *private_key) noexcept
{
    CK_OBJECT_HANDLE public_handle = 0;
    CK_RV rv = store_new_object(session, std::move(public_attrs), &public_handle);
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE private_handle = 0;
    rv = store_new_object(session, std::move(private_attrs), &private_handle);
    if (rv != CKR_OK) {
        if (the_objects == nullptr || !the_objects->remove(public_handle))
            session->objects.remove(public_handle);
        give_back_handle(public_handle);
        return rv;
    }
    *public_key = public_handle;
    *private_key = private_handle;
    return CKR_OK;
}

extern "C" {

CK_RV mock_C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                          CK_OBJECT_HANDLE_PTR object) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(object, CKR_ARGUMENTS_BAD);
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;
    Session *sess = nullptr;
    rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;

    /* Onto an empty array: two template records of one type are both
     * kept, in their order. */
    tessik::AttrsPtr attrs{tessik_attrs_buildn(nullptr, templ, count)};
    if (!attrs) return CKR_HOST_MEMORY;
    rv = mock::standard::complete_new_key(&attrs);
    if (rv != CKR_OK) return rv;
    if (!object_visible(attrs.get())) return CKR_USER_NOT_LOGGED_IN;
    return store_new_object(sess, std::move(attrs), object);
}

CK_RV mock_C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                        CK_ULONG count, CK_OBJECT_HANDLE_PTR new_object) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(object, CKR_ARGUMENTS_BAD);
    return_val_if_fail(new_object, CKR_ARGUMENTS_BAD);
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;
    Session *sess = nullptr;
    CK_ATTRIBUTE *source = nullptr;
    rv = lookup_session_object(session, object, &sess, &source, nullptr);
    if (rv != CKR_OK) return rv;
    rv = mock::standard::check_change(source, templ, count);
    if (rv != CKR_OK) return rv;

    /* The private rule applies to the source only: a copy that its
     * template makes private is accepted while no user is logged in. */
    CK_ATTRIBUTE *copy = tessik_attrs_dup(source);
    if (copy == nullptr) return CKR_HOST_MEMORY;
    /* A failed merge frees the copy and hands in null. */
    return store_new_object(sess, tessik::AttrsPtr{tessik_attrs_buildn(copy, templ, count)},
                            new_object);
}

CK_RV mock_C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) noexcept
{
    const mock::ModuleLock guard;
    Session *sess = nullptr;
    const CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    /* The answers and the order of lookup_object, with one look-up in the
     * store that holds the object: the look-up that finds it takes it out
     * when the caller may see it. Token objects, the default ones
     * included, go from any session. */
    if (the_objects == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    auto visible = [](void *attrs) { return object_visible(static_cast<CK_ATTRIBUTE *>(attrs)); };
    tessik::AttrsPtr attrs;
    tessik_dict_steal_result taken = the_objects->may_hold(object)
                                         ? the_objects->take_if(object, visible, &attrs)
                                         : TESSIK_DICT_ABSENT;
    if (taken == TESSIK_DICT_ABSENT) taken = sess->objects.take_if(object, visible, &attrs);
    if (taken == TESSIK_DICT_ABSENT) return CKR_OBJECT_HANDLE_INVALID;
    if (taken == TESSIK_DICT_REFUSED) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

CK_RV mock_C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                           CK_ULONG_PTR size) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(size != NULL, CKR_ARGUMENTS_BAD);
    Session *sess = nullptr;
    CK_ATTRIBUTE *attrs = nullptr;
    const CK_RV rv = lookup_session_object(session, object, &sess, &attrs, nullptr);
    if (rv != CKR_OK) return rv;
    /* The value bytes only; types and length fields are not counted. */
    CK_ULONG total = 0;
    for (const CK_ATTRIBUTE *attr = attrs; !tessik_attrs_terminator(attr); attr++) {
        if (attr->ulValueLen != CK_UNAVAILABLE_INFORMATION) total += attr->ulValueLen;
    }
    *size = total;
    return CKR_OK;
}

CK_RV mock_C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_PTR templ, CK_ULONG count) noexcept
{
    const mock::ModuleLock guard;
    /* Only the template pointer is checked: a null pValue in an entry is
     * the standard way to ask for the length. */
    if (templ == nullptr && count != 0) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "template != NULL || count == 0", __func__);
        return CKR_ARGUMENTS_BAD;
    }
    Session *sess = nullptr;
    CK_ATTRIBUTE *attrs = nullptr;
    const CK_RV found = lookup_session_object(session, object, &sess, &attrs, nullptr);
    if (found != CKR_OK) return found;

    /* Every entry is answered; the result is the code of the last entry
     * that failed. No attribute is withheld. */
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; i++) {
        CK_ATTRIBUTE &entry = templ[i];
        const CK_ATTRIBUTE *attr = tessik_attrs_find(attrs, entry.type);
        if (attr == nullptr) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (mock::standard::attribute_hidden(attrs, entry.type)) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
        } else if (entry.pValue == nullptr) {
            entry.ulValueLen = attr->ulValueLen;
        } else if (entry.ulValueLen < attr->ulValueLen) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (attr->ulValueLen != 0 && attr->pValue != nullptr)
                memcpy(entry.pValue, attr->pValue, attr->ulValueLen);
            entry.ulValueLen = attr->ulValueLen;
        }
    }
    return rv;
}

CK_RV mock_C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_PTR templ, CK_ULONG count) noexcept
{
    const mock::ModuleLock guard;
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;
    Session *sess = nullptr;
    CK_ATTRIBUTE *attrs = nullptr;
    ObjectStore *store = nullptr;
    rv = lookup_session_object(session, object, &sess, &attrs, &store);
    if (rv != CKR_OK) return rv;
    rv = mock::standard::check_change(attrs, templ, count);
    if (rv != CKR_OK) return rv;

    /* The merge works on a copy: a build that runs out of memory frees the
     * array it was given, and the object must not be lost with it. The
     * replacement cannot fail, and frees the old array. */
    CK_ATTRIBUTE *copy = tessik_attrs_dup(attrs);
    if (copy == nullptr) return CKR_HOST_MEMORY;
    tessik::AttrsPtr merged{tessik_attrs_buildn(copy, templ, count)};
    if (!merged) return CKR_HOST_MEMORY;
    store->replace(object, std::move(merged));
    return CKR_OK;
}

} // extern "C"
