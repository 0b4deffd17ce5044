/* dict: see dict.h. */
#include "dict.h"

#include "compat.h"
#include "debug.h"
#include "hash.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct _dict_entry {
    void *key;
    /* Kept from creation: growth never calls hash_func again, and a lookup
     * compares it before calling equal_func. */
    uint32_t hash;
    void *value;
    dict_entry *next;
};

namespace
{

constexpr uint32_t INITIAL_BUCKETS = 9;

/* The remainder hash % count, which every lookup takes, without the
 * division instruction, whose latency is most of a lookup in the token's
 * small tables. The counts a table can have (9, then twice plus one: 19, 39,
 * 79, ...) each lie alone between two powers of two, so the bit width of a
 * count finds its precomputed 64-bit reciprocal ceil(2^64 / count). The low
 * 64 bits of reciprocal * hash are the fraction hash / count scaled by 2^64;
 * multiplied by count, their top 64 bits are the remainder, exactly, for
 * every 32-bit hash and count. Any other count divides. */
struct Divisor {
    uint32_t count;
    uint64_t reciprocal;
};

constexpr auto DIVISORS = [] {
    std::array<Divisor, 32> table{};
    uint64_t count = INITIAL_BUCKETS;
    while (count <= UINT32_MAX) {
        const int width = std::bit_width(count) - 1;
        table[width] = {static_cast<uint32_t>(count), UINT64_MAX / count + 1};
        count = count * 2 + 1;
    }
    return table;
}();

inline uint32_t bucket_of(uint32_t hash, uint32_t count) noexcept
{
    const Divisor &divisor = DIVISORS[std::bit_width(count) - 1];
    if (divisor.count != count) return hash % count;
    const uint64_t low = divisor.reciprocal * hash;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * count) >> 64);
}

/* The buckets of every table never stored into (see tessik_dict_new): nine
 * empty chains, read like any table's but never written (they lie in
 * read-only memory); the first set gives the table an array of its own. */
constinit dict_entry *const NO_BUCKETS[INITIAL_BUCKETS] = {};

inline dict_entry **shared_empty_buckets() noexcept
{
    return const_cast<dict_entry **>(NO_BUCKETS);
}

/* Returns the link (a chain head or an entry's `next`) that holds the entry
 * for `key`, or the empty link at the end of its chain. With `create`, a new
 * zero-filled entry for `key` is appended there; when that allocation fails
 * the link stays empty. With `create`, a table still on the shared empty
 * buckets first gets its own array; when that allocation fails the result
 * is NULL and the table is unchanged. */
__attribute__((always_inline)) inline dict_entry **
lookup_or_create_bucket(tessik_dict *dict, const void *key, bool create) noexcept
{
    if (create && dict->buckets == shared_empty_buckets()) {
        /* Such a table has never grown: still 9 buckets. */
        auto *own =
            static_cast<dict_entry **>(tessik_calloc(dict->bucket_count, sizeof(dict_entry *)));
        if (!own) return nullptr;
        dict->buckets = own;
    }
    /* The token's tables are keyed by handle numbers through the direct
     * pair, on every call it serves; that pair is done inline, with the very
     * results the two functions give. */
    const bool direct =
        dict->hash_func == tessik_dict_direct_hash && dict->equal_func == tessik_dict_direct_equal;
    uint32_t hash =
        direct ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) : dict->hash_func(key);
    dict_entry **link = &dict->buckets[bucket_of(hash, dict->bucket_count)];
    while (*link) {
        if ((*link)->hash == hash &&
            (direct ? (*link)->key == key : dict->equal_func((*link)->key, key)))
            return link;
        link = &(*link)->next;
    }
    if (create) {
        auto *entry = static_cast<dict_entry *>(tessik_calloc(1, sizeof(dict_entry)));
        if (entry) {
            entry->key = const_cast<void *>(key);
            entry->hash = hash;
            *link = entry;
            dict->entry_count++;
        }
    }
    return link;
}

dict_entry *next_entry(tessik_dict_iter *iter) noexcept
{
    while (!iter->pending) {
        if (iter->bucket_index >= iter->dict->bucket_count) return nullptr;
        iter->pending = iter->dict->buckets[iter->bucket_index++];
    }
    dict_entry *entry = iter->pending;
    iter->pending = entry->next;
    return entry;
}

void free_entry_contents(tessik_dict *dict, dict_entry *entry) noexcept
{
    if (dict->key_free_func) dict->key_free_func(entry->key);
    if (dict->value_free_func) dict->value_free_func(entry->value);
}

/* Relinks every entry into a table of twice the buckets plus one. Out of
 * memory leaves the table as it is; the next set tries again. */
void grow(tessik_dict *dict) noexcept
{
    uint32_t num_buckets = dict->bucket_count * 2 + 1;
    auto *new_buckets =
        static_cast<dict_entry **>(tessik_calloc(num_buckets, sizeof(dict_entry *)));
    if (!new_buckets) return;

    tessik_dict_iter iter;
    tessik_dict_iterate(dict, &iter);
    while (dict_entry *entry = next_entry(&iter)) {
        /* next_entry has already read entry->next. */
        uint32_t index = bucket_of(entry->hash, num_buckets);
        entry->next = new_buckets[index];
        new_buckets[index] = entry;
    }

    free(dict->buckets);
    dict->buckets = new_buckets;
    dict->bucket_count = num_buckets;
}

/* Frees every entry in the iteration order, bucket by bucket, without an
 * iterator's bookkeeping per bucket: a session that stored objects frees a
 * table of mostly empty buckets. The next entry is read before an entry is
 * freed. Leaves the table empty, with its buckets; the shared empty ones
 * hold nothing and are left alone. */
void free_all_entries(tessik_dict *dict) noexcept
{
    if (dict->buckets == shared_empty_buckets()) return;
    for (uint32_t i = 0; i < dict->bucket_count; ++i) {
        dict_entry *entry = dict->buckets[i];
        while (entry) {
            dict_entry *next = entry->next;
            free_entry_contents(dict, entry);
            free(entry);
            entry = next;
        }
        dict->buckets[i] = nullptr;
    }
    dict->entry_count = 0;
}

} // namespace

extern "C" {

tessik_dict *tessik_dict_new(tessik_dict_hasher hash_func, tessik_dict_equals equal_func,
                             tessik_free_func key_free_func, tessik_free_func value_free_func)
{
    tessik_assert(hash_func);
    tessik_assert(equal_func);

    auto *dict = static_cast<tessik_dict *>(tessik_malloc(sizeof(tessik_dict)));
    if (!dict) return nullptr;
    tessik_dict_init(dict, hash_func, equal_func, key_free_func, value_free_func);
    return dict;
}

void tessik_dict_init(tessik_dict *dict, tessik_dict_hasher hash_func,
                      tessik_dict_equals equal_func, tessik_free_func key_free_func,
                      tessik_free_func value_free_func)
{
    tessik_assert(hash_func);
    tessik_assert(equal_func);
    return_if_fail(dict != NULL);

    /* The bucket array waits for the first set: every session has a table
     * for its objects, and most sessions never store one. */
    dict->buckets = shared_empty_buckets();
    dict->hash_func = hash_func;
    dict->equal_func = equal_func;
    dict->key_free_func = key_free_func;
    dict->value_free_func = value_free_func;
    dict->bucket_count = INITIAL_BUCKETS;
    dict->entry_count = 0;
}

void tessik_dict_fini(tessik_dict *dict)
{
    if (!dict) return;
    free_all_entries(dict);
    if (dict->buckets != shared_empty_buckets()) free(dict->buckets);
    dict->buckets = shared_empty_buckets();
    dict->bucket_count = INITIAL_BUCKETS;
}

void tessik_dict_free(tessik_dict *dict)
{
    tessik_dict_fini(dict);
    free(dict);
}

uint32_t tessik_dict_size(tessik_dict *dict)
{
    return_val_if_fail(dict != NULL, 0);
    return dict->entry_count;
}

void *tessik_dict_get(tessik_dict *dict, const void *key)
{
    return_val_if_fail(dict != NULL, nullptr);
    dict_entry **link = lookup_or_create_bucket(dict, key, false);
    return *link ? (*link)->value : nullptr;
}

bool tessik_dict_set(tessik_dict *dict, void *key, void *value)
{
    return_val_if_fail(dict != NULL, false);
    dict_entry **link = lookup_or_create_bucket(dict, key, true);
    if (!link || !*link) return_val_if_reached(false);
    dict_entry *entry = *link;

    /* Keys before values; the very same pointer is kept, not freed. */
    if (entry->key && entry->key != key && dict->key_free_func) dict->key_free_func(entry->key);
    if (entry->value && entry->value != value && dict->value_free_func)
        dict->value_free_func(entry->value);
    entry->key = key;
    entry->value = value;

    /* At most one entry per bucket on average keeps the chains short. */
    if (dict->entry_count > dict->bucket_count) grow(dict);
    return true;
}

bool tessik_dict_steal(tessik_dict *dict, const void *key, void **stolen_key, void **stolen_value)
{
    return_val_if_fail(dict != NULL, false);
    dict_entry **link = lookup_or_create_bucket(dict, key, false);
    if (!*link) return false;
    dict_entry *entry = *link;
    *link = entry->next;
    dict->entry_count--;
    if (stolen_key) *stolen_key = entry->key;
    if (stolen_value) *stolen_value = entry->value;
    free(entry);
    return true;
}

tessik_dict_steal_result tessik_dict_steal_if(tessik_dict *dict, const void *key,
                                              bool (*take)(void *value), void **stolen_key,
                                              void **stolen_value)
{
    return_val_if_fail(dict != NULL, TESSIK_DICT_ABSENT);
    return_val_if_fail(take != NULL, TESSIK_DICT_ABSENT);
    dict_entry **link = lookup_or_create_bucket(dict, key, false);
    if (!*link) return TESSIK_DICT_ABSENT;
    dict_entry *entry = *link;
    if (!take(entry->value)) return TESSIK_DICT_REFUSED;
    *link = entry->next;
    dict->entry_count--;
    if (stolen_key) *stolen_key = entry->key;
    if (stolen_value) *stolen_value = entry->value;
    free(entry);
    return TESSIK_DICT_STOLEN;
}

bool tessik_dict_remove(tessik_dict *dict, const void *key)
{
    /* Checked here too, so that the report names the function called. */
    return_val_if_fail(dict != NULL, false);
    void *old_key;
    void *old_value;
    if (!tessik_dict_steal(dict, key, &old_key, &old_value)) return false;
    if (dict->key_free_func) dict->key_free_func(old_key);
    if (dict->value_free_func) dict->value_free_func(old_value);
    return true;
}

void tessik_dict_clear(tessik_dict *dict)
{
    return_if_fail(dict != NULL);
    free_all_entries(dict);
}

void tessik_dict_iterate(tessik_dict *dict, tessik_dict_iter *iter)
{
    return_if_fail(iter != NULL);
    iter->dict = dict;
    iter->pending = nullptr;
    iter->bucket_index = 0;
}

bool tessik_dict_next(tessik_dict_iter *iter, void **key, void **value)
{
    return_val_if_fail(iter != NULL, false);
    return_val_if_fail(iter->dict != NULL, false);
    dict_entry *entry = next_entry(iter);
    if (!entry) return false;
    if (key) *key = entry->key;
    if (value) *value = entry->value;
    return true;
}

uint32_t tessik_dict_direct_hash(const void *data)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

bool tessik_dict_direct_equal(const void *one, const void *two)
{
    return one == two;
}

uint32_t tessik_dict_str_hash(const void *string)
{
    tessik_assert(string);
    const char *text = static_cast<const char *>(string);
    uint32_t hash;
    tessik_hash_murmur3(&hash, text, strlen(text), static_cast<const void *>(nullptr));
    return hash;
}

bool tessik_dict_str_equal(const void *string_one, const void *string_two)
{
    tessik_assert(string_one);
    tessik_assert(string_two);
    return strcmp(static_cast<const char *>(string_one), static_cast<const char *>(string_two)) ==
           0;
}

uint32_t tessik_dict_ulongptr_hash(const void *to_ulong)
{
    tessik_assert(to_ulong);
    return static_cast<uint32_t>(*static_cast<const unsigned long *>(to_ulong));
}

bool tessik_dict_ulongptr_equal(const void *ulong_one, const void *ulong_two)
{
    tessik_assert(ulong_one);
    tessik_assert(ulong_two);
    return *static_cast<const unsigned long *>(ulong_one) ==
           *static_cast<const unsigned long *>(ulong_two);
}

uint32_t tessik_dict_intptr_hash(const void *to_int)
{
    tessik_assert(to_int);
    return static_cast<uint32_t>(*static_cast<const int *>(to_int));
}

bool tessik_dict_intptr_equal(const void *int_one, const void *int_two)
{
    tessik_assert(int_one);
    tessik_assert(int_two);
    return *static_cast<const int *>(int_one) == *static_cast<const int *>(int_two);
}

} // extern "C"
