/* array: a growable array of opaque pointers.
 *
 * Users read `elements` and `num` directly (and may sort the first `num`
 * elements in place); growth, insertion and removal go through the
 * functions below. Elements are stored as given, NULL included. When the
 * array has an element free function, it owns its elements and frees every
 * element it drops (removal, clearing, destruction); without one, the
 * elements are the caller's, or plain numbers stored in the pointers.
 *
 * The storage starts with 16 slots, doubles when it runs out and never
 * shrinks. No lock: an array shared between threads is guarded by its
 * user. */
#ifndef TESSIK_ARRAY_H
#define TESSIK_ARRAY_H

#include <stdbool.h>
#include <stdint.h>

#include "dict.h" /* tessik_free_func */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void **elements;                    /* `capacity` slots, the first `num` in use */
    uint32_t num;                       /* elements in use */
    uint32_t capacity;                  /* slots allocated */
    tessik_free_func element_free_func; /* frees dropped elements, or NULL */
} tessik_array;

/* tessik_array_new: a new empty array with room for 16 elements, which
 * frees the elements it drops with `destroy_func` when that is not NULL.
 * Returns NULL when memory runs out. Release it with tessik_array_free. */
tessik_array *tessik_array_new(tessik_free_func destroy_func);

/* tessik_array_free: frees every element (when the array has a free
 * function), then the storage and the array itself. NULL does nothing. */
void tessik_array_free(tessik_array *array);

/* tessik_array_push: appends `value` at position `num`. Returns true, or
 * false (reported; the array unchanged) when the storage cannot grow. */
bool tessik_array_push(tessik_array *array, void *value);

/* tessik_array_insert: inserts `value` at `index`, moving the elements from
 * there on up by one; an index of `num` appends. Returns true, or false
 * (reported; the array unchanged) for an index above `num` or when the
 * storage cannot grow. */
bool tessik_array_insert(tessik_array *array, unsigned int index, void *value);

/* tessik_array_remove: drops the element at `index` (freeing it when the
 * array has a free function) and moves the elements after it down by one.
 * The capacity is kept. An index that is not below `num` is reported and
 * nothing is changed or freed. */
void tessik_array_remove(tessik_array *array, unsigned int index);

/* tessik_array_clear: frees every element from the first on (when the array
 * has a free function) and empties the array; the capacity is kept, so the
 * array can be filled again without reallocating. */
void tessik_array_clear(tessik_array *array);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_ARRAY_H */
