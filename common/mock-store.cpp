/* mock-store: the object stores (ObjectStore in mock-store.hpp): each a
 * dictionary from handle to attribute array, for the look-ups by handle,
 * and the dense index of the same objects that a search walks, changed
 * together by the store's verbs.
 *
 * A search visits every stored object. Through the dictionary each visit is
 * a chain of dependent loads (bucket, entry, attribute array, value), and
 * once the store outgrows the caches every one of them waits on memory. The
 * index keeps one 64-bit summary per object in a plain array: a search
 * streams through the summaries and reads the attribute array only of the
 * objects whose summary does not rule them out, so its cost per stored
 * object stays about the same from a thousand objects to a million. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "array.h"
#include "attrs.h"
#include "compat.h"
#include "debug.h"
#include "dict.h"
#include "mock-private.h"
#include "mock-store.hpp"

namespace
{

using mock::handle_key;

/* A summary has four parts:
 *   bit 63      the object is private (the visibility rule needs no look at
 *               the array);
 *   bits 40-62  a 23-bit hash of its first CKA_LABEL (or of its absence);
 *   bits 24-39  a 16-bit hash of its first CKA_ID (or of its absence);
 *   bits 0-23   two bits for each attribute of the other types searches
 *               look objects up by (see filtered_type), from its hash.
 * Labels and identifiers are what searches look objects up by, and what
 * tells objects apart: a search by either rules out all but about one
 * object in 2^23 (2^16) at a glance. The flags every object carries (token,
 * private, the key usages) stay out of the bit field, which they would
 * fill, and so do the key values; a template entry of such a type filters
 * nothing and is left to the full match. */
constexpr uint64_t PRIVATE_BIT = uint64_t{1} << 63;
constexpr int LABEL_SHIFT = 40;
constexpr uint64_t LABEL_MASK = ((uint64_t{1} << 23) - 1) << LABEL_SHIFT;
constexpr int ID_SHIFT = 24;
constexpr uint64_t ID_MASK = ((uint64_t{1} << 16) - 1) << ID_SHIFT;
constexpr int BIT_FIELD = 24;

/* The value bytes that go into an attribute's hash: its first and its last
 * 16 bytes (all of a shorter value), read as at most four overlapping
 * words. A longer value is told apart by its length and these ends, which
 * bounds the work of a create whatever the sizes of its values. Two equal
 * values of one length are read at the same offsets, so they hash alike. */
inline uint64_t load(const unsigned char *bytes, size_t size)
{
    uint64_t word = 0;
    memcpy(&word, bytes, size);
    return word;
}

constexpr uint64_t mix(uint64_t hash, uint64_t word)
{
    hash = (hash ^ word) * 0x9fb21c651e98df25u;
    return hash ^ (hash >> 29);
}

uint64_t value_hash(uint64_t hash, const unsigned char *bytes, CK_ULONG length)
{
    if (length >= 16) {
        hash = mix(hash, load(bytes, 8));
        hash = mix(hash, load(bytes + 8, 8));
        hash = mix(hash, load(bytes + length - 16, 8));
        return mix(hash, load(bytes + length - 8, 8));
    }
    if (length >= 8) return mix(mix(hash, load(bytes, 8)), load(bytes + length - 8, 8));
    if (length >= 4) return mix(hash, load(bytes, 4) << 32 | load(bytes + length - 4, 4));
    return mix(hash,
               uint64_t{bytes[0]} << 16 | uint64_t{bytes[length / 2]} << 8 | bytes[length - 1]);
}

/* The hash of an attribute: from its type, its length and the ends of its
 * value. An entry whose bytes cannot be read (no value, or the unavailable
 * marker as its length) hashes its type and length alone; such an entry
 * matches no template entry that has bytes. */
constexpr uint64_t attribute_hash(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length)
{
    uint64_t hash = mix(0x243f6a8885a308d3u, type * 0x9e3779b97f4a7c15u + length);
    if (value != nullptr && length != 0 && length != CK_UNAVAILABLE_INFORMATION)
        hash = value_hash(hash, static_cast<const unsigned char *>(value), length);
    return hash * 0xd6e8feb86659fd93u;
}

/* The part of a summary an attribute sets: its lane for a label or an
 * identifier, else two bits of the bit field (two six-bit fields of the
 * well-mixed top of the hash, each scaled to 0..23). */
constexpr uint64_t summary_part(CK_ATTRIBUTE_TYPE type, uint64_t hash)
{
    if (type == CKA_LABEL) return (hash >> (64 - 23)) << LABEL_SHIFT;
    if (type == CKA_ID) return (hash >> (64 - 16)) << ID_SHIFT;
    const uint64_t one = (hash >> 58) * BIT_FIELD >> 6;
    const uint64_t two = ((hash >> 52) & 63) * BIT_FIELD >> 6;
    return (uint64_t{1} << one) | (uint64_t{1} << two);
}

/* The types other than the label and the identifier whose attributes set
 * bits: the class and the types a certificate or key is picked by. */
inline bool filtered_type(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_CLASS:
    case CKA_KEY_TYPE:
    case CKA_CERTIFICATE_TYPE:
    case CKA_SUBJECT:
    case CKA_ISSUER:
    case CKA_SERIAL_NUMBER:
    case CKA_APPLICATION:
    case CKA_OBJECT_ID:
        return true;
    default:
        return false;
    }
}

/* The lanes of an object that has no attribute of the type. */
constexpr uint64_t NO_LABEL =
    summary_part(CKA_LABEL, attribute_hash(CKA_LABEL, nullptr, CK_UNAVAILABLE_INFORMATION));
constexpr uint64_t NO_ID =
    summary_part(CKA_ID, attribute_hash(CKA_ID, nullptr, CK_UNAVAILABLE_INFORMATION));

/* Only the first CKA_LABEL and the first CKA_ID have a lane, as only the
 * first of its type is compared by a search; every attribute of a filtered
 * type sets its bits, which is more than needed and never less. The
 * private bit follows object_visible's rule: the first CKA_PRIVATE record
 * usable as a CK_BBOOL decides. */
uint64_t object_summary(const CK_ATTRIBUTE *attrs)
{
    uint64_t summary = 0;
    bool label_seen = false;
    bool id_seen = false;
    bool private_seen = false;
    for (const CK_ATTRIBUTE *attr = attrs; attr->type != CKA_ARRAY_END; attr++) {
        const CK_ATTRIBUTE_TYPE type = attr->type;
        if (type == CKA_PRIVATE) {
            if (private_seen || attr->ulValueLen != 1 || attr->pValue == nullptr) continue;
            private_seen = true;
            if (*static_cast<const CK_BBOOL *>(attr->pValue) != CK_FALSE) summary |= PRIVATE_BIT;
            continue;
        }
        bool *seen = type == CKA_LABEL ? &label_seen : type == CKA_ID ? &id_seen : nullptr;
        if (seen == nullptr ? !filtered_type(type) : *seen) continue;
        if (seen != nullptr) *seen = true;
        summary |= summary_part(type, attribute_hash(type, attr->pValue, attr->ulValueLen));
    }
    if (!label_seen) summary |= NO_LABEL;
    if (!id_seen) summary |= NO_ID;
    return summary;
}

/* The position of the first slot whose handle is not below `handle`. The
 * slots are in ascending handle order and a store's handles are mostly
 * consecutive, so the position is guessed from the handle and corrected by
 * galloping from the guess: one or two reads in the usual case, a binary
 * search over the galloped range otherwise. */
size_t lower_position(const ObjectIndex *index, CK_OBJECT_HANDLE handle)
{
    const ObjectSlot *slots = index->slots;
    const size_t n = index->count;
    if (n == 0 || handle <= slots[0].handle) return 0;
    if (handle > slots[n - 1].handle) return n;
    /* Here first < handle <= last, so the span is not 0. Without gaps the
     * guess is exact; with gaps it is the handle's share of the span. */
    const CK_OBJECT_HANDLE first = slots[0].handle;
    const CK_OBJECT_HANDLE span = slots[n - 1].handle - first;
    const CK_OBJECT_HANDLE offset = handle - first;
    size_t guess =
        span == n - 1
            ? offset
            : static_cast<size_t>(static_cast<unsigned __int128>(offset) * (n - 1) / span);
    guess = std::min(guess, n - 1);
    /* The answer lies in [low, high]: every slot before low is below the
     * handle, and the slot at high (when there is one) is not. */
    size_t low = 0;
    size_t high = 0;
    if (slots[guess].handle < handle) {
        low = guess + 1;
        high = low;
        for (size_t step = 1; high < n && slots[high].handle < handle; step *= 2) {
            low = high + 1;
            high = low + step;
        }
        high = std::min(high, n);
    } else {
        high = guess;
        low = guess;
        for (size_t step = 1; low > 0 && slots[low - 1].handle >= handle; step *= 2) {
            high = low - 1;
            low = high >= step ? high - step : 0;
        }
    }
    const ObjectSlot *at = std::lower_bound(
        slots + low, slots + high, handle,
        [](const ObjectSlot &slot, CK_OBJECT_HANDLE wanted) { return slot.handle < wanted; });
    return static_cast<size_t>(at - slots);
}

/* The position of the live slot of `handle`, or `count` when there is none. */
size_t live_position(const ObjectIndex *index, CK_OBJECT_HANDLE handle)
{
    const size_t at = lower_position(index, handle);
    if (at < index->count && index->slots[at].handle == handle && index->slots[at].attrs != nullptr)
        return at;
    return index->count;
}

/* Squeezes the removed slots out, keeping the order. */
void compact(ObjectIndex *index)
{
    size_t kept = 0;
    for (size_t i = 0; i < index->count; i++) {
        if (index->slots[i].attrs == nullptr) continue;
        index->slots[kept] = index->slots[i];
        index->summaries[kept] = index->summaries[i];
        kept++;
    }
    index->count = kept;
    index->dead = 0;
}

/* Room for one more slot; false when memory runs out (the index
 * unchanged). Called before the dictionary takes an object, so that
 * index_add, which needs the room, cannot fail after it. */
bool index_reserve(ObjectIndex *index) noexcept
{
    if (index->count < index->capacity) return true;
    /* Half as much again: the unused tail stays a third of the index at
     * most. */
    const size_t capacity = index->capacity < 8 ? 8 : index->capacity + index->capacity / 2;
    auto *summaries =
        static_cast<uint64_t *>(tessik_realloc(index->summaries, capacity * sizeof(uint64_t)));
    if (summaries == nullptr) return false;
    index->summaries = summaries;
    auto *slots =
        static_cast<ObjectSlot *>(tessik_realloc(index->slots, capacity * sizeof(ObjectSlot)));
    if (slots == nullptr) return false;
    index->slots = slots;
    index->capacity = capacity;
    return true;
}

/* Enters a new object, at its place in handle order. */
void index_add(ObjectIndex *index, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs) noexcept
{
    tessik_assert(index->count < index->capacity);
    const uint64_t summary = object_summary(attrs);
    size_t at = index->count;
    if (at > 0 && handle <= index->slots[at - 1].handle) {
        at = lower_position(index, handle);
        if (index->slots[at].handle == handle) {
            /* Only a removed object leaves its handle behind: a handle
             * given back and handed out again. */
            tessik_assert(index->slots[at].attrs == nullptr);
            index->slots[at].attrs = attrs;
            index->summaries[at] = summary;
            index->dead--;
            return;
        }
        memmove(index->slots + at + 1, index->slots + at, (index->count - at) * sizeof(ObjectSlot));
        memmove(index->summaries + at + 1, index->summaries + at,
                (index->count - at) * sizeof(uint64_t));
    }
    index->slots[at] = {attrs, handle};
    index->summaries[at] = summary;
    index->count++;
}

/* The object of `handle` is gone. */
void index_remove(ObjectIndex *index, CK_OBJECT_HANDLE handle) noexcept
{
    const size_t at = live_position(index, handle);
    tessik_assert(at < index->count);
    index->slots[at].attrs = nullptr;
    index->summaries[at] = 0;
    index->dead++;
    /* Removed slots at the end go at once; elsewhere they wait until they
     * are the majority, so that emptying a store costs a constant per
     * object. */
    while (index->count > 0 && index->slots[index->count - 1].attrs == nullptr) {
        index->count--;
        index->dead--;
    }
    if (index->dead > 32 && index->dead * 2 > index->count) compact(index);
}

/* Recomputes the summaries of a stale index. */
void index_refresh(ObjectIndex *index) noexcept
{
    if (!index->stale) return;
    for (size_t i = 0; i < index->count; i++) {
        if (index->slots[i].attrs != nullptr)
            index->summaries[i] = object_summary(index->slots[i].attrs);
    }
    index->stale = false;
}

/* What a summary must show for its object to be worth matching: its bits
 * under `mask` equal to `value` (the hashes of the template's label and
 * identifier, the bits of its other entries, and the private bit clear
 * while no user is logged in). A necessary condition only: the object is
 * then matched in full. */
struct IndexFilter {
    uint64_t mask;
    uint64_t value;
};

/* The filter of a search template (checked already), under the login
 * state of now. */
IndexFilter index_filter(const CK_ATTRIBUTE *templ, CK_ULONG count) noexcept
{
    /* The private bit must be clear while no user is logged in. */
    IndexFilter filter = {logged_in ? 0 : PRIVATE_BIT, 0};
    for (CK_ULONG i = 0; i < count; i++) {
        const CK_ATTRIBUTE_TYPE type = templ[i].type;
        if (type != CKA_LABEL && type != CKA_ID && !filtered_type(type)) continue;
        const uint64_t part =
            summary_part(type, attribute_hash(type, templ[i].pValue, templ[i].ulValueLen));
        /* A lane must hold the very hash; two entries of the type ask for
         * two, which no object has, and the full match sorts that out. */
        filter.mask |= type == CKA_LABEL ? LABEL_MASK : type == CKA_ID ? ID_MASK : part;
        filter.value |= part;
    }
    return filter;
}

/* The matching rule of a search: a visible object that has, for every
 * template entry, an attribute of that type with exactly the entry's
 * bytes. Two entries of one type are both checked, so two different values
 * match nothing. */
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

} // namespace

void ObjectStore::open() noexcept
{
    /* The index of a zero-filled record is an empty one already. */
    tessik_dict_init(&objects_, tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr,
                     tessik_attrs_free);
}

void ObjectStore::close() noexcept
{
    tessik_dict_fini(&objects_);
    free(index_.summaries);
    free(index_.slots);
    index_ = ObjectIndex{};
}

void ObjectStore::clear() noexcept
{
    tessik_dict_clear(&objects_);
    index_.count = 0;
    index_.dead = 0;
    index_.stale = false;
}

bool ObjectStore::put(CK_OBJECT_HANDLE handle, tessik::AttrsPtr &attrs) noexcept
{
    if (!index_reserve(&index_)) return false;
    if (!tessik_dict_set(&objects_, handle_key(handle), attrs.get())) return false;
    index_add(&index_, handle, attrs.release());
    return true;
}

void ObjectStore::replace(CK_OBJECT_HANDLE handle, tessik::AttrsPtr attrs) noexcept
{
    const size_t at = live_position(&index_, handle);
    tessik_assert(at < index_.count);
    /* The entry is there: setting it again allocates nothing, and frees
     * the old array. */
    tessik_dict_set(&objects_, handle_key(handle), attrs.get());
    index_.slots[at].attrs = attrs.release();
    index_.summaries[at] = object_summary(index_.slots[at].attrs);
}

tessik_dict_steal_result ObjectStore::take_if(CK_OBJECT_HANDLE handle, bool (*take)(void *attrs),
                                              tessik::AttrsPtr *taken) noexcept
{
    void *attrs = nullptr;
    const tessik_dict_steal_result result =
        tessik_dict_steal_if(&objects_, handle_key(handle), take, nullptr, &attrs);
    if (result != TESSIK_DICT_STOLEN) return result;
    index_remove(&index_, handle);
    taken->reset(static_cast<CK_ATTRIBUTE *>(attrs));
    return result;
}

bool ObjectStore::remove(CK_OBJECT_HANDLE handle) noexcept
{
    if (!tessik_dict_remove(&objects_, handle_key(handle))) return false;
    index_remove(&index_, handle);
    return true;
}

bool ObjectStore::search(const CK_ATTRIBUTE *templ, CK_ULONG count, tessik_array *matches) noexcept
{
#ifndef NDEBUG
    /* Every verb changes the dictionary and the index together. */
    tessik_assert(index_.count - index_.dead == objects_.entry_count);
#endif
    index_refresh(&index_);
    const IndexFilter filter = index_filter(templ, count);
    const uint64_t *summaries = index_.summaries;
    const ObjectSlot *slots = index_.slots;
    const size_t n = index_.count;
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
            if ((summaries[j] & mask) == value && !visit(j)) return false;
        }
    }
    for (; i < n; i++) {
        if ((summaries[i] & mask) == value && !visit(i)) return false;
    }
    return true;
}

bool ObjectStore::walk(mock_module_enumerate_func func, void *user_data) noexcept
{
    tessik_dict_iter iter;
    tessik_dict_iterate(&objects_, &iter);
    void *key = nullptr;
    void *value = nullptr;
    while (tessik_dict_next(&iter, &key, &value)) {
        if (!func(mock::key_handle(key), static_cast<CK_ATTRIBUTE *>(value), user_data))
            return false;
    }
    return true;
}

ObjectStore *new_object_store() noexcept
{
    auto *store = static_cast<ObjectStore *>(tessik_calloc(1, sizeof(ObjectStore)));
    if (store != nullptr) store->open();
    return store;
}

void free_object_store(ObjectStore *store) noexcept
{
    if (store == nullptr) return;
    store->close();
    free(store);
}
