/* attrs: see attrs.h. */
#include "attrs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "attrs-internal.hpp"
#include "compat.h"
#include "debug.h"
#include "hash.h"

namespace
{

/* The end-marker test of tessik_attrs_terminator, for the loops of this
 * unit: every object read, search and free walks records with it, and a
 * call per record costs more than the test. */
inline bool at_end(const CK_ATTRIBUTE *attr)
{
    return attr == nullptr || attr->type == CKA_ARRAY_END;
}

/* reallocarray through the allocation hook, so that a test can make the
 * resize fail: refuses a byte count that does not fit in a size_t. */
void *realloc_records(void *ptr, size_t count, size_t size)
{
    if (count != 0 && size > SIZE_MAX / count) {
        errno = ENOMEM;
        return nullptr;
    }
    return tessik_realloc(ptr, count * size);
}

/* Hands out the attributes to add, one per call; NULL entries are allowed
 * and skipped by the builder. */
using generator_func = const CK_ATTRIBUTE *(*)(void *state);

const CK_ATTRIBUTE *vararg_generator(void *state)
{
    auto *va = static_cast<va_list *>(state);
    return va_arg(*va, const CK_ATTRIBUTE *);
}

const CK_ATTRIBUTE *template_generator(void *state)
{
    auto *at = static_cast<const CK_ATTRIBUTE **>(state);
    return (*at)++;
}

/* What a build does with the values of the records it is handed: copy
 * them (the caller keeps its own), or take them over (they are malloc
 * memory, and the array frees them, even when a record is not stored). */
enum class NewValues { copy, take };

/* What a build does with a record whose type the array holds already:
 * replace the present value, or keep it and drop the incoming one. */
enum class PresentTypes { replace, keep };

/* A failed build must leave nothing behind: the caller cannot use the array
 * it passed in any more, and values it handed over are the array's. Frees
 * the first `used` records of `attrs` (whose values are all owned), the
 * block, and, when taking values, every value the generator has not yet
 * handed out (`remaining` more calls). */
void abandon_build(CK_ATTRIBUTE *attrs, CK_ULONG used, CK_ULONG remaining, NewValues values,
                   generator_func generator, void *state)
{
    if (attrs) {
        for (CK_ULONG i = 0; i < used; i++)
            free(attrs[i].pValue);
        free(attrs);
    }
    if (values != NewValues::take) return;
    for (CK_ULONG i = 0; i < remaining; i++) {
        const CK_ATTRIBUTE *attr = generator(state);
        if (attr) free(attr->pValue);
    }
}

CK_ATTRIBUTE *attrs_build(CK_ATTRIBUTE *attrs, CK_ULONG count_to_add, NewValues values,
                          PresentTypes present, generator_func generator, void *state)
{
    const bool take_values = values == NewValues::take;
    const CK_ULONG current = tessik_attrs_count(attrs);
    const CK_ULONG length = current + count_to_add;

    if (!(current <= length && length < SIZE_MAX)) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "current <= length && length < SIZE_MAX",
                             "attrs_build");
        abandon_build(attrs, current, count_to_add, values, generator, state);
        return nullptr;
    }

    auto *new_memory =
        static_cast<CK_ATTRIBUTE *>(realloc_records(attrs, length + 1, sizeof(CK_ATTRIBUTE)));
    if (new_memory == nullptr) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "new_memory != NULL", "attrs_build");
        abandon_build(attrs, current, count_to_add, values, generator, state);
        return nullptr;
    }
    attrs = new_memory;

    CK_ULONG at = current;
    for (CK_ULONG i = 0; i < count_to_add; i++) {
        const CK_ATTRIBUTE *add = generator(state);
        if (!add) continue;
        if (add->type == CKA_ARRAY_END) {
            /* A taken value is the array's to dispose of even when the
             * record carrying it cannot be stored. */
            if (take_values) free(add->pValue);
            continue;
        }

        /* Only the records present before this call are searched, so that
         * a template naming one new type twice keeps both records. */
        CK_ATTRIBUTE *found = nullptr;
        for (CK_ULONG j = 0; j < current; j++) {
            if (attrs[j].type == add->type) {
                found = attrs + j;
                break;
            }
        }

        if (found && present == PresentTypes::keep) {
            if (take_values) free(add->pValue);
            continue;
        }

        void *value = add->pValue;
        if (!take_values && value) {
            /* A zero-length value still gets a block of its own, so that a
             * copied empty value stays distinguishable from a missing one. */
            value = add->ulValueLen == 0 ? tessik_malloc(1) : memdup(value, add->ulValueLen);
            if (value == nullptr) {
                tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "attr->pValue != NULL",
                                     "attrs_build");
                abandon_build(attrs, at, 0, NewValues::copy, generator, state);
                return nullptr;
            }
        }

        CK_ATTRIBUTE *dest;
        if (found) {
            free(found->pValue);
            dest = found;
        } else {
            dest = attrs + at++;
        }
        dest->type = add->type;
        dest->pValue = value;
        dest->ulValueLen = add->ulValueLen;
    }

    attrs[at].type = CKA_ARRAY_END;
    attrs[at].pValue = nullptr;
    attrs[at].ulValueLen = 0;
    return attrs;
}

bool usable_as_bool(const CK_ATTRIBUTE &attr)
{
    return attr.ulValueLen == 1 && attr.pValue != nullptr;
}

bool usable_as_ulong(const CK_ATTRIBUTE &attr)
{
    return attr.ulValueLen == sizeof(CK_ULONG) && attr.pValue != nullptr;
}

bool valid(const CK_ATTRIBUTE &attr)
{
    return attr.pValue != nullptr && attr.ulValueLen != 0 &&
           attr.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

/* The first of `count` records (or of all records up to the end marker,
 * when `counted` is false) that has `type` and passes `test`. */
template <typename Record, typename Test>
Record *find_first(Record *attrs, bool counted, CK_ULONG count, CK_ATTRIBUTE_TYPE type, Test test)
{
    if (!attrs) return nullptr;
    for (CK_ULONG i = 0; counted ? i < count : !at_end(attrs + i); i++) {
        if (attrs[i].type == type && test(attrs[i])) return attrs + i;
    }
    return nullptr;
}

bool any(const CK_ATTRIBUTE &)
{
    return true;
}

bool read_bool(const CK_ATTRIBUTE *attr, CK_BBOOL *value)
{
    if (!attr) return false;
    if (value) *value = *static_cast<const CK_BBOOL *>(attr->pValue);
    return true;
}

bool read_ulong(const CK_ATTRIBUTE *attr, CK_ULONG *value)
{
    if (!attr) return false;
    if (value) memcpy(value, attr->pValue, sizeof(CK_ULONG));
    return true;
}

bool match_one(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE &want)
{
    const CK_ATTRIBUTE *have = tessik_attrs_find(attrs, want.type);
    return have && tessik_attr_equal(have, &want);
}

} // namespace

namespace tessik
{

bool attribute_is_ulong_of_type(const CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type)
{
    return attr && attr->type == type && usable_as_ulong(*attr);
}

} // namespace tessik

extern "C" {

CK_ATTRIBUTE *tessik_attrs_build(CK_ATTRIBUTE *attrs, ...)
{
    va_list va;
    CK_ULONG count = 0;

    va_start(va, attrs);
    while (va_arg(va, const CK_ATTRIBUTE *))
        count++;
    va_end(va);

    va_start(va, attrs);
    CK_ATTRIBUTE *result =
        attrs_build(attrs, count, NewValues::copy, PresentTypes::replace, vararg_generator, &va);
    va_end(va);
    return result;
}

CK_ATTRIBUTE *tessik_attrs_buildn(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *add, CK_ULONG count)
{
    const CK_ATTRIBUTE *at = add;
    return attrs_build(attrs, count, NewValues::copy, PresentTypes::replace, template_generator,
                       &at);
}

CK_ATTRIBUTE *tessik_attrs_take(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, CK_VOID_PTR value,
                                CK_ULONG length)
{
    const CK_ATTRIBUTE attr = {type, value, length};
    const CK_ATTRIBUTE *at = &attr;
    return attrs_build(attrs, 1, NewValues::take, PresentTypes::replace, template_generator, &at);
}

CK_ATTRIBUTE *tessik_attrs_merge(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE *merge, bool replace)
{
    if (!attrs) return merge;
    const CK_ATTRIBUTE *at = merge;
    CK_ATTRIBUTE *result =
        attrs_build(attrs, tessik_attrs_count(merge), NewValues::take,
                    replace ? PresentTypes::replace : PresentTypes::keep, template_generator, &at);
    /* Every value of `merge` now belongs to the result or has been freed. */
    free(merge);
    return result;
}

CK_ATTRIBUTE *tessik_attrs_dup(const CK_ATTRIBUTE *attrs)
{
    return tessik_attrs_buildn(nullptr, attrs, tessik_attrs_count(attrs));
}

void tessik_attrs_free(void *attrs)
{
    auto *records = static_cast<CK_ATTRIBUTE *>(attrs);
    if (!records) return;
    for (CK_ATTRIBUTE *at = records; !at_end(at); at++)
        free(at->pValue);
    free(records);
}

bool tessik_attrs_terminator(const CK_ATTRIBUTE *attr)
{
    return at_end(attr);
}

CK_ULONG tessik_attrs_count(const CK_ATTRIBUTE *attrs)
{
    CK_ULONG count = 0;
    if (attrs) {
        while (!at_end(attrs + count))
            count++;
    }
    return count;
}

CK_ATTRIBUTE *tessik_attrs_find(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type)
{
    return find_first(attrs, false, 0, type, any);
}

CK_ATTRIBUTE *tessik_attrs_findn(CK_ATTRIBUTE *attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    return find_first(attrs, true, count, type, any);
}

bool tessik_attrs_find_bool(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, CK_BBOOL *value)
{
    return read_bool(find_first(attrs, false, 0, type, usable_as_bool), value);
}

bool tessik_attrs_findn_bool(const CK_ATTRIBUTE *attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                             CK_BBOOL *value)
{
    return read_bool(find_first(attrs, true, count, type, usable_as_bool), value);
}

bool tessik_attrs_find_ulong(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, CK_ULONG *value)
{
    return read_ulong(find_first(attrs, false, 0, type, usable_as_ulong), value);
}

bool tessik_attrs_findn_ulong(const CK_ATTRIBUTE *attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                              CK_ULONG *value)
{
    return read_ulong(find_first(attrs, true, count, type, usable_as_ulong), value);
}

void *tessik_attrs_find_value(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, size_t *length)
{
    CK_ATTRIBUTE *attr = tessik_attrs_find_valid(attrs, type);
    if (!attr) return nullptr;
    if (length) *length = attr->ulValueLen;
    return attr->pValue;
}

CK_ATTRIBUTE *tessik_attrs_find_valid(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type)
{
    return find_first(attrs, false, 0, type, valid);
}

bool tessik_attr_match_value(const CK_ATTRIBUTE *attr, const void *value, size_t length)
{
    /* A length with its top bit set asks for a string to be measured; a
     * null value has nothing to measure, so the length is then compared as
     * given and only an attribute carrying that very length and a null
     * value matches. */
    if ((length & ~(SIZE_MAX >> 1)) != 0 && value != nullptr)
        length = strlen(static_cast<const char *>(value));
    if (attr == nullptr || attr->ulValueLen != length) return false;
    if (attr->pValue == value) return true;
    if (attr->pValue == nullptr || value == nullptr) return false;
    return memcmp(attr->pValue, value, length) == 0;
}

bool tessik_attr_equal(const void *one, const void *two)
{
    if (one == two) return true;
    if (one == nullptr || two == nullptr) return false;
    const auto *a = static_cast<const CK_ATTRIBUTE *>(one);
    const auto *b = static_cast<const CK_ATTRIBUTE *>(two);
    if (a->type != b->type) return false;
    return tessik_attr_match_value(a, b->pValue, b->ulValueLen);
}

bool tessik_attrs_match(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *match)
{
    for (const CK_ATTRIBUTE *want = match; !tessik_attrs_terminator(want); want++) {
        if (!match_one(attrs, *want)) return false;
    }
    return true;
}

bool tessik_attrs_matchn(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *match, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; i++) {
        if (!match_one(attrs, match[i])) return false;
    }
    return true;
}

uint32_t tessik_attr_hash(const void *attr)
{
    const auto *a = static_cast<const CK_ATTRIBUTE *>(attr);
    uint32_t hash = 0;
    if (a == nullptr) return 0;
    tessik_hash_murmur3(&hash, &a->type, sizeof(a->type), a->pValue, (size_t)a->ulValueLen,
                        (void *)nullptr);
    return hash;
}

bool tessik_attrs_remove(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type)
{
    const CK_ULONG count = tessik_attrs_count(attrs);
    for (CK_ULONG i = 0; i < count; i++) {
        if (attrs[i].type != type) continue;
        free(attrs[i].pValue);
        memmove(attrs + i, attrs + i + 1, (count - i - 1) * sizeof(CK_ATTRIBUTE));
        attrs[count - 1].type = CKA_ARRAY_END;
        attrs[count - 1].pValue = nullptr;
        attrs[count - 1].ulValueLen = 0;
        return true;
    }
    return false;
}

void tessik_attrs_purge(CK_ATTRIBUTE *attrs)
{
    return_if_fail(attrs != NULL);

    CK_ULONG out = 0;
    for (CK_ULONG in = 0; !tessik_attrs_terminator(attrs + in); in++) {
        if (attrs[in].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            free(attrs[in].pValue);
            attrs[in].pValue = nullptr;
            attrs[in].ulValueLen = 0;
            continue;
        }
        if (out != in) attrs[out] = attrs[in];
        out++;
    }
    attrs[out].type = CKA_ARRAY_END;
}

} // extern "C"
