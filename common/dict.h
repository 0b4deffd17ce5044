/* dict: a chained hash table from opaque keys to opaque values.
 *
 * The dictionary never copies a key or a value; it stores the pointers it
 * is given. Who owns them is declared when the dictionary is made: with a
 * key (value) free function, the dictionary frees every key (value) it lets
 * go of, on replacement, removal, clearing and destruction; stealing hands
 * both back unfreed. */
#ifndef TESSIK_DICT_H
#define TESSIK_DICT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TESSIK_FREE_FUNC_DEFINED
#define TESSIK_FREE_FUNC_DEFINED
/* tessik_free_func: frees what a dictionary or pointer array drops. */
typedef void (*tessik_free_func)(void *data);
#endif

/* Computes a key's hash. */
typedef uint32_t (*tessik_dict_hasher)(const void *data);

/* True when the stored key (first) and the probe key (second) are the same
 * key. */
typedef bool (*tessik_dict_equals)(const void *one, const void *two);

typedef struct _dict_entry dict_entry;

/* The table. Its fields may be read (tests look at bucket_count), but only
 * the functions below change them. */
typedef struct _tessik_dict {
    tessik_dict_hasher hash_func;
    tessik_dict_equals equal_func;
    tessik_free_func key_free_func;
    tessik_free_func value_free_func;
    /* A shared empty array, never written, until the first set allocates
     * the table's own. */
    dict_entry **buckets;
    uint32_t entry_count;
    /* 9 when made, then 19, 39, 79, ...: the table grows when it holds more
     * entries than buckets, and never shrinks. */
    uint32_t bucket_count;
} tessik_dict;

/* A walk over a dictionary, owned by the caller (usually on its stack). */
typedef struct _tessik_dict_iter {
    tessik_dict *dict;
    dict_entry *pending;
    uint32_t bucket_index;
} tessik_dict_iter;

/* tessik_dict_new: a new empty dictionary with 9 buckets, or NULL when
 * memory runs out (nothing is left allocated). It is one block: the bucket
 * array waits for the first set, which fails as a failed entry does.
 * `hash_func` and `equal_func` are required: a null one stops the process
 * with an assertion failure. Either free function may be NULL (the
 * dictionary then does not own that side). Free the result with
 * tessik_dict_free. */
tessik_dict *tessik_dict_new(tessik_dict_hasher hash_func, tessik_dict_equals equal_func,
                             tessik_free_func key_free_func, tessik_free_func value_free_func);

/* tessik_dict_init: makes `dict`, a record the caller owns (a member of a
 * larger record), an empty dictionary with 9 buckets, as tessik_dict_new
 * makes one but allocating nothing, so it cannot fail. The same functions
 * are required. Empty it with tessik_dict_fini, never tessik_dict_free. */
void tessik_dict_init(tessik_dict *dict, tessik_dict_hasher hash_func,
                      tessik_dict_equals equal_func, tessik_free_func key_free_func,
                      tessik_free_func value_free_func);

/* tessik_dict_fini: frees every key and value as tessik_dict_free does,
 * and the bucket array, but not the record, which is then an empty
 * dictionary again, as tessik_dict_init left it. NULL does nothing. */
void tessik_dict_fini(tessik_dict *dict);

/* tessik_dict_free: frees every key and value through the free functions
 * (key first, then value, entry by entry in iteration order), then the
 * dictionary. NULL does nothing. */
void tessik_dict_free(tessik_dict *dict);

/* tessik_dict_size: the number of entries. */
uint32_t tessik_dict_size(tessik_dict *dict);

/* tessik_dict_get: the value stored for `key`, or NULL when it is absent.
 * A key stored with a NULL value also gives NULL. */
void *tessik_dict_get(tessik_dict *dict, const void *key);

/* tessik_dict_set: stores the pair, replacing the entry of an equal key.
 * On replacement the old key is freed when it is a different pointer from
 * `key`, then the old value when it is a different pointer from `value`, so
 * setting the same pointers again frees nothing. True when stored; false,
 * after a "shouldn't be reached" report, when the entry for a new key (or,
 * in a dictionary never stored into, its bucket array) cannot be allocated:
 * then nothing changed and the caller still owns key and value. May grow
 * the table (a failed growth is silent; the set still succeeds). */
bool tessik_dict_set(tessik_dict *dict, void *key, void *value);

/* tessik_dict_steal: unlinks the entry of `key` and hands its stored key
 * and value out through `stolen_key` and `stolen_value` (either may be
 * NULL), calling no free function: the caller owns them now. False, with
 * the out-parameters untouched, when the key is absent. */
bool tessik_dict_steal(tessik_dict *dict, const void *key, void **stolen_key, void **stolen_value);

/* What tessik_dict_steal_if did. */
typedef enum {
    TESSIK_DICT_ABSENT,  /* no entry for the key */
    TESSIK_DICT_REFUSED, /* `take` refused its value: the entry stays */
    TESSIK_DICT_STOLEN   /* unlinked and handed out */
} tessik_dict_steal_result;

/* tessik_dict_steal_if: tessik_dict_steal for a caller that must see the
 * stored value before it takes the entry, with one look-up: `take` is
 * called with the value of the entry of `key`, and only when it returns
 * true is the entry unlinked and its key and value handed out as
 * tessik_dict_steal hands them. The out-parameters are untouched unless
 * the result is TESSIK_DICT_STOLEN. `take` must not change the
 * dictionary. */
tessik_dict_steal_result tessik_dict_steal_if(tessik_dict *dict, const void *key,
                                              bool (*take)(void *value), void **stolen_key,
                                              void **stolen_value);

/* tessik_dict_remove: removes the entry of `key`, freeing its key, then its
 * value, through the free functions. False when the key is absent. */
bool tessik_dict_remove(tessik_dict *dict, const void *key);

/* tessik_dict_clear: removes and frees every entry; the bucket count stays
 * as it is and the dictionary stays usable. */
void tessik_dict_clear(tessik_dict *dict);

/* tessik_dict_iterate: readies `iter` for a walk over `dict`: buckets in
 * ascending order, each chain from head to tail.
 *
 * WARNING: while a walk is in progress, the only change allowed is removing
 * (or stealing) the entry returned last. A set may grow and rebuild the
 * table, and any other removal or a clear may free the entry the iterator
 * holds. */
void tessik_dict_iterate(tessik_dict *dict, tessik_dict_iter *iter);

/* tessik_dict_next: true and the next pair through `key` and `value`
 * (either may be NULL); false at the end, and on every later call. */
bool tessik_dict_next(tessik_dict_iter *iter, void **key, void **value);

/* tessik_dict_direct_hash, tessik_dict_direct_equal: keys are the pointer
 * values themselves (the token stores handle numbers in them); the hash is
 * the low 32 bits. Any value, NULL included, is a key. */
uint32_t tessik_dict_direct_hash(const void *data);
bool tessik_dict_direct_equal(const void *one, const void *two);

/* tessik_dict_str_hash, tessik_dict_str_equal: keys are NUL-terminated
 * strings, hashed with tessik_hash_murmur3 over their bytes and compared
 * byte for byte. A NULL key stops the process with an assertion failure. */
uint32_t tessik_dict_str_hash(const void *string);
bool tessik_dict_str_equal(const void *string_one, const void *string_two);

/* tessik_dict_ulongptr_hash, tessik_dict_ulongptr_equal: keys point to an
 * unsigned long; the hash is its low 32 bits, equality uses the full value.
 * A NULL key stops the process with an assertion failure. */
uint32_t tessik_dict_ulongptr_hash(const void *to_ulong);
bool tessik_dict_ulongptr_equal(const void *ulong_one, const void *ulong_two);

/* tessik_dict_intptr_hash, tessik_dict_intptr_equal: keys point to an int;
 * the hash is the int taken as unsigned. A NULL key stops the process with
 * an assertion failure. */
uint32_t tessik_dict_intptr_hash(const void *to_int);
bool tessik_dict_intptr_equal(const void *int_one, const void *int_two);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_DICT_H */
