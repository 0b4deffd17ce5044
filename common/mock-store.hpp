/* mock-store: the type of the token's object stores (mock-store.cpp
 * implements it), the token objects' and each session's. C++ only;
 * included by mock-private.h, through which the token's units and the
 * white-box tests see it. */
#ifndef TESSIK_MOCK_STORE_HPP
#define TESSIK_MOCK_STORE_HPP

#include <stddef.h>
#include <stdint.h>

#include "array.h"
#include "attrs.h"
#include "dict.h"
#include "mock.h"
#include "pkcs11.h"

/* ObjectSlot, ObjectIndex: the index half of an ObjectStore (below), which
 * alone reads and writes them: the dense sequence of the store's objects
 * that a search walks. The slots hold the live objects of the store's
 * dictionary, each once, in ascending handle order, with removed slots (a
 * null attrs and a zero summary) among them until they are squeezed out;
 * summaries[i] is the filter summary of slots[i].attrs. stale: the
 * summaries may no longer describe the arrays, whose values a test program
 * may have changed in place through the enumeration callback; the next
 * search recomputes them. Zero-filled is an empty index. The arrays belong
 * to the dictionary, the two blocks to the index. */
struct ObjectSlot {
    CK_ATTRIBUTE *attrs;
    CK_OBJECT_HANDLE handle;
};

struct ObjectIndex {
    uint64_t *summaries;
    ObjectSlot *slots;
    size_t count;
    size_t capacity;
    size_t dead;
    bool stale;
};

namespace mock
{
/* handle_key, key_handle: a session or object handle as the key of a
 * direct-hashed dictionary (the_sessions, the_objects, a session's
 * objects) or an element of a search's match array, and back. Handles fit
 * a pointer, so the key is the number itself and nothing is allocated. */
inline void *handle_key(CK_ULONG handle) noexcept
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
}
inline CK_ULONG key_handle(const void *key) noexcept
{
    return static_cast<CK_ULONG>(reinterpret_cast<uintptr_t>(key));
}
} // namespace mock

/* ObjectStore: one store of objects, the token objects (the_objects) or a
 * session's (Session::objects): a dictionary from handle (in the key
 * pointer) to attribute array, and its index, the same objects in the
 * order a search walks them. Each array belongs to the store, which frees
 * it with tessik_attrs_free. Only the verbs below change the dictionary or
 * the index, and each changes both, so that the two always hold the same
 * objects (mock-store.cpp).
 *
 * A zero-filled record is a closed store; open makes it an empty one, and
 * close frees every object and block and leaves it empty. The type is
 * trivial, so that a store lives in a zero-filled block: a Session, or the
 * token objects' own. The verbs other than open need an open store; none
 * takes a lock: they run under their caller's. */
struct ObjectStore {
  public:
    /* open: makes a closed (zero-filled) store an empty one. Allocates
     * nothing (the blocks wait for the first object), so it cannot fail. */
    void open() noexcept;

    /* close: frees every object and every block; the store is empty
     * afterwards, as open leaves it. */
    void close() noexcept;

    /* clear: frees every object; the blocks are kept for the next ones. */
    void clear() noexcept;

    /* size: the number of objects. */
    uint32_t size() const noexcept { return objects_.entry_count; }

    /* find: the array of the object of `handle`, or null when the store
     * holds none. The array stays the store's. */
    CK_ATTRIBUTE *find(CK_OBJECT_HANDLE handle) noexcept;

    /* may_hold: false when the store certainly holds no object of `handle`,
     * which lies outside the range of its handles; true otherwise. Spares
     * a look-up among the token objects for a session object's handle. */
    bool may_hold(CK_OBJECT_HANDLE handle) const noexcept
    {
        return index_.count != 0 && handle >= index_.slots[0].handle &&
               handle <= index_.slots[index_.count - 1].handle;
    }

    /* put: enters `attrs` (not null) as the object of `handle`, of which
     * the store holds none. True, and the store owns the array (`attrs` is
     * empty); false when memory runs out: nothing changed, and `attrs`
     * still holds the array. */
    bool put(CK_OBJECT_HANDLE handle, tessik::AttrsPtr &attrs) noexcept;

    /* replace: makes `attrs` (not null) the array of the object of
     * `handle`, which the store holds, and frees the old one. Allocates
     * nothing, so it cannot fail; a handle the store does not hold is a
     * programming error and stops the process. */
    void replace(CK_OBJECT_HANDLE handle, tessik::AttrsPtr attrs) noexcept;

    /* take_if: takes the object of `handle` out of the store when `take`
     * accepts its array, with one look-up (`take` must not change the
     * store). TESSIK_DICT_STOLEN: taken, the array is the caller's, in
     * *taken; TESSIK_DICT_REFUSED: `take` refused it, nothing changed;
     * TESSIK_DICT_ABSENT: the store holds no object of `handle`. */
    tessik_dict_steal_result take_if(CK_OBJECT_HANDLE handle, bool (*take)(void *attrs),
                                     tessik::AttrsPtr *taken) noexcept;

    /* remove: takes the object of `handle` out of the store and frees it.
     * False when the store holds none. */
    bool remove(CK_OBJECT_HANDLE handle) noexcept;

    /* search: appends to `matches` the handle (as handle_key makes it) of
     * every object that matches the template (checked already): a visible
     * object that has, for every template entry, an attribute of that type
     * with exactly the entry's bytes. In ascending handle order; the
     * summaries rule most objects out without a look at their arrays.
     * False when an append ran out of memory. */
    bool search(const CK_ATTRIBUTE *templ, CK_ULONG count, tessik_array *matches) noexcept;

    /* mark_stale: the arrays may have been changed in place (the
     * enumeration hands them to a test program's callback): the next
     * search recomputes their summaries first. */
    void mark_stale() noexcept { index_.stale = true; }

    /* walk: calls `func` with each object, in the dictionary's order, until
     * it returns false. False when `func` stopped the walk. */
    bool walk(mock_module_enumerate_func func, void *user_data) noexcept;

    /* slots, slot_count, dead_slots: the index as it stands, read-only,
     * for tests that check it against the dictionary. */
    const ObjectSlot *slots() const noexcept { return index_.slots; }
    size_t slot_count() const noexcept { return index_.count; }
    size_t dead_slots() const noexcept { return index_.dead; }

  private:
    tessik_dict objects_;
    ObjectIndex index_;
};

/* Inline, as every call on an existing object starts with it. */
inline CK_ATTRIBUTE *ObjectStore::find(CK_OBJECT_HANDLE handle) noexcept
{
    return static_cast<CK_ATTRIBUTE *>(tessik_dict_get(&objects_, mock::handle_key(handle)));
}

/* new_object_store: a new empty store in a block of its own, or null when
 * memory runs out. Free it with free_object_store.
 * free_object_store: frees the store with every object in it, and its
 * block; null does nothing. */
ObjectStore *new_object_store() noexcept;
void free_object_store(ObjectStore *store) noexcept;

#endif /* TESSIK_MOCK_STORE_HPP */
