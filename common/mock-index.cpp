/* mock-index: the dense sequence of each store's objects that a search
 * walks (see ObjectIndex in mock-private.h).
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

#include "attrs.h"
#include "compat.h"
#include "mock-private.h"

namespace
{

/* Set in the summary of a private object: the visibility rule needs no
 * look at the array. The other 63 bits are the filter. */
constexpr uint64_t kPrivateBit = uint64_t{1} << 63;

/* The value bytes that go into an attribute's hash: its first and its last
 * 16 bytes (all of a shorter value). A longer value is told apart by its
 * length and these ends, which bounds the work of a create whatever the
 * sizes of its values. */
constexpr CK_ULONG kHashedEnd = 16;

inline uint64_t mix_word(uint64_t hash, uint64_t word)
{
    hash = (hash ^ word) * 0x9fb21c651e98df25u;
    return hash ^ (hash >> 29);
}

uint64_t mix_bytes(uint64_t hash, const unsigned char *bytes, CK_ULONG length)
{
    while (length >= 8) {
        uint64_t word;
        memcpy(&word, bytes, 8);
        hash = mix_word(hash, word);
        bytes += 8;
        length -= 8;
    }
    if (length > 0) {
        uint64_t word = 0;
        memcpy(&word, bytes, length);
        hash = mix_word(hash, word);
    }
    return hash;
}

/* The two filter bits of an attribute: from its type, its length and the
 * ends of its value. An entry whose bytes cannot be read (no value, or the
 * unavailable marker as its length) hashes its type and length alone; such
 * an entry matches no template entry that has bytes. */
uint64_t attribute_bits(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length)
{
    uint64_t hash = mix_word(0x243f6a8885a308d3u, type);
    hash = mix_word(hash, length);
    if (value != nullptr && length != 0 && length != CK_UNAVAILABLE_INFORMATION) {
        const auto *bytes = static_cast<const unsigned char *>(value);
        if (length <= 2 * kHashedEnd) {
            hash = mix_bytes(hash, bytes, length);
        } else {
            hash = mix_bytes(hash, bytes, kHashedEnd);
            hash = mix_bytes(hash, bytes + length - kHashedEnd, kHashedEnd);
        }
    }
    hash ^= hash >> 32;
    hash *= 0xd6e8feb86659fd93u;
    hash ^= hash >> 32;
    return (uint64_t{1} << (hash % 63)) | (uint64_t{1} << ((hash >> 32) % 63));
}

/* Every attribute of the array goes in, not only the first of each type:
 * the search compares the first one, whose bits are then in the summary
 * too. */
uint64_t object_summary(const CK_ATTRIBUTE *attrs)
{
    uint64_t summary = 0;
    for (const CK_ATTRIBUTE *attr = attrs; !tessik_attrs_terminator(attr); attr++)
        summary |= attribute_bits(attr->type, attr->pValue, attr->ulValueLen);
    CK_BBOOL value = CK_FALSE;
    if (tessik_attrs_find_bool(attrs, CKA_PRIVATE, &value) && value != CK_FALSE)
        summary |= kPrivateBit;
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
    const CK_OBJECT_HANDLE first = slots[0].handle;
    const CK_OBJECT_HANDLE span = slots[n - 1].handle - first;
    size_t guess = static_cast<size_t>(static_cast<unsigned __int128>(handle - first) * (n - 1) /
                                       (span == 0 ? 1 : span));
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

} // namespace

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

void index_replace(ObjectIndex *index, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs) noexcept
{
    const size_t at = live_position(index, handle);
    tessik_assert(at < index->count);
    index->slots[at].attrs = attrs;
    index->summaries[at] = object_summary(attrs);
}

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

void index_clear(ObjectIndex *index) noexcept
{
    index->count = 0;
    index->dead = 0;
    index->stale = false;
}

void index_free(ObjectIndex *index) noexcept
{
    free(index->summaries);
    free(index->slots);
    *index = ObjectIndex{};
}

void index_refresh(ObjectIndex *index) noexcept
{
    if (!index->stale) return;
    for (size_t i = 0; i < index->count; i++) {
        if (index->slots[i].attrs != nullptr)
            index->summaries[i] = object_summary(index->slots[i].attrs);
    }
    index->stale = false;
}

IndexFilter index_filter(const CK_ATTRIBUTE *templ, CK_ULONG count) noexcept
{
    IndexFilter filter = {0, logged_in ? 0 : kPrivateBit};
    for (CK_ULONG i = 0; i < count; i++)
        filter.want |= attribute_bits(templ[i].type, templ[i].pValue, templ[i].ulValueLen);
    return filter;
}

ObjectIndex *index_of(tessik_dict *table, Session *session) noexcept
{
    return table == the_objects ? &the_objects_index : &session->index;
}
