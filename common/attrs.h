/* attrs: attribute arrays, the representation of a PKCS #11 object.
 *
 * An attribute array is one heap block of CK_ATTRIBUTE records: the
 * attributes, then one record whose type is CKA_ARRAY_END (only its type is
 * meaningful). The array owns the block and every non-null pValue in it;
 * each value is a heap block of its own, and tessik_attrs_free releases them
 * all. A NULL array stands for an empty one wherever a function says "array
 * or NULL".
 *
 * Most operations come in two shapes: one walks an array up to its end
 * marker; the `...n` variant walks a counted template, as a PKCS #11 caller
 * passes it, without an end marker.
 *
 * Building operations (build, buildn, take, merge, dup) return the array to
 * use from then on, which may lie at a new address.
 *
 * WARNING: after a building operation returns NULL, the array passed in is
 * gone: it has been freed together with all its values, and so have the
 * values that a taking operation (take, merge) was handed. Never touch the
 * old pointer again; an array held elsewhere (in an object table, say) must
 * be taken out of there, or copied with tessik_attrs_dup, before it is
 * rebuilt. Nothing is leaked and nothing is left half-built.
 *
 * WARNING: types are unique within an array built only by these functions,
 * except that two records of one type that is new to the array, handed in
 * by the same call, are both appended. */
#ifndef TESSIK_ATTRS_H
#define TESSIK_ATTRS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "buffer.h"
#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type of the record that ends an attribute array: all bits set. */
#define CKA_ARRAY_END ((CK_ATTRIBUTE_TYPE)-1)

/* tessik_attrs_build: adds or replaces each attribute of a list of
 * CK_ATTRIBUTE pointers ended by a NULL pointer, copying the values.
 * Attributes of a type already present replace that attribute's value in
 * place (the old value is freed, the record keeps its position; with the
 * type given twice the last one wins); new types are appended in the order
 * given. Records of type CKA_ARRAY_END are skipped. A non-null value of
 * length 0 is copied as a distinct non-null value; a null value stays null
 * with its length. `attrs` may be NULL (a new array is made). Returns the
 * array, or NULL on failure (see the WARNING above). Release the result
 * with tessik_attrs_free. */
CK_ATTRIBUTE *tessik_attrs_build(CK_ATTRIBUTE *attrs, ...)
#if defined(__GNUC__)
    __attribute__((sentinel))
#endif
    ;

/* tessik_attrs_buildn: as tessik_attrs_build, for the `count` records of
 * `add` (which may be NULL only when count is 0). The values are copied;
 * `add` stays the caller's. */
CK_ATTRIBUTE *tessik_attrs_buildn(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *add, CK_ULONG count);

/* tessik_attrs_take: adds or replaces one attribute whose value becomes
 * the array's own: `value` must be malloc memory (or NULL), and the array
 * frees it. A present attribute of the type has its old value freed.
 * A type of CKA_ARRAY_END adds nothing and frees `value`. Returns the array,
 * or NULL on failure, in which case `value` has been freed too. */
CK_ATTRIBUTE *tessik_attrs_take(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, CK_VOID_PTR value,
                                CK_ULONG length);

/* tessik_attrs_merge: moves every attribute of `merge` into `attrs`. With
 * `replace` set, present types take the incoming values (the old ones are
 * freed); with it clear, present types keep their values and the incoming
 * ones are freed. Either way `merge` is consumed: its block is freed and
 * its values now belong to the result or were freed. When `attrs` is NULL,
 * `merge` itself is returned untouched. Returns the merged array, or NULL on
 * failure (both arrays are then gone). */
CK_ATTRIBUTE *tessik_attrs_merge(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE *merge, bool replace);

/* tessik_attrs_dup: a deep copy of `attrs`; a NULL or empty input gives a
 * new empty (non-null) array. NULL when memory runs out. The caller releases
 * the copy with tessik_attrs_free. */
CK_ATTRIBUTE *tessik_attrs_dup(const CK_ATTRIBUTE *attrs);

/* tessik_attrs_free: frees every non-null value of the array, then the
 * array. Takes a void pointer so that it can serve as the value free
 * function of a dictionary. NULL does nothing. */
void tessik_attrs_free(void *attrs);

/* tessik_attrs_terminator: true when `attr` is NULL or is the end-marker
 * record. */
bool tessik_attrs_terminator(const CK_ATTRIBUTE *attr);

/* tessik_attrs_count: the number of attributes before the end marker; 0 for
 * NULL. */
CK_ULONG tessik_attrs_count(const CK_ATTRIBUTE *attrs);

/* tessik_attrs_find: the first attribute of `type` in the array, or NULL
 * (also for a NULL array). The record stays the array's. */
CK_ATTRIBUTE *tessik_attrs_find(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type);

/* tessik_attrs_findn: the first of the `count` records of `attrs` with that
 * type, or NULL. */
CK_ATTRIBUTE *tessik_attrs_findn(CK_ATTRIBUTE *attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type);

/* tessik_attrs_find_bool: true, with the value byte copied as stored into
 * `*value`, for the first attribute of `type` usable as a CK_BBOOL (length
 * exactly 1, non-null value); records of the type that are not usable are
 * passed over. False, with `*value` untouched, when there is none. */
bool tessik_attrs_find_bool(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, CK_BBOOL *value);

/* tessik_attrs_findn_bool: as tessik_attrs_find_bool over `count`
 * records. */
bool tessik_attrs_findn_bool(const CK_ATTRIBUTE *attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                             CK_BBOOL *value);

/* tessik_attrs_find_ulong: true, with the value in `*value`, for the first
 * attribute of `type` usable as a CK_ULONG (length sizeof (CK_ULONG),
 * non-null value); others of the type are passed over. False, with `*value`
 * untouched, when there is none. */
bool tessik_attrs_find_ulong(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, CK_ULONG *value);

/* tessik_attrs_findn_ulong: as tessik_attrs_find_ulong over `count`
 * records. */
bool tessik_attrs_findn_ulong(const CK_ATTRIBUTE *attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                              CK_ULONG *value);

/* tessik_attrs_find_value: the pValue of the first valid attribute of
 * `type` (non-null value, length neither 0 nor CK_UNAVAILABLE_INFORMATION),
 * with its length stored through `length` when that is not NULL. NULL, with
 * `*length` untouched, when there is none. The value stays the array's. */
void *tessik_attrs_find_value(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, size_t *length);

/* tessik_attrs_find_valid: the first valid attribute of `type` (as for
 * tessik_attrs_find_value), or NULL. */
CK_ATTRIBUTE *tessik_attrs_find_valid(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type);

/* tessik_attr_match_value: true when `attr` holds exactly the `length`
 * bytes at `value`. A length with its top bit set, such as (size_t)-1,
 * means `value` is a NUL-terminated string to be measured. False for a NULL
 * attribute or a different length; true when both value pointers are the
 * same (two NULLs included); false when only one is NULL.
 * A measured length with a NULL value matches only an attribute with a
 * NULL value whose length has its top bit set. */
bool tessik_attr_match_value(const CK_ATTRIBUTE *attr, const void *value, size_t length);

/* tessik_attr_equal: true when `one` and `two` (each a CK_ATTRIBUTE or
 * NULL) are the same pointer (two NULLs included), or have the same type and
 * the same value bytes (tessik_attr_match_value of `one` with the value and
 * length of `two`). Takes void pointers so that it can serve as a
 * dictionary's equality function. */
bool tessik_attr_equal(const void *one, const void *two);

/* tessik_attrs_match: true when every attribute of the template `match` (an
 * array up to its end marker) has an equal attribute, the first of its type,
 * in `attrs`. A NULL or empty template matches every array. */
bool tessik_attrs_match(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *match);

/* tessik_attrs_matchn: as tessik_attrs_match for the `count` records of
 * `match`; a count of 0 gives true. */
bool tessik_attrs_matchn(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *match, CK_ULONG count);

/* tessik_attr_hash: a 32-bit hash of the attribute's type and value bytes;
 * 0 for NULL. The value must be readable for its whole length (a NULL value
 * must have length 0). Takes a void pointer so that it can serve as a
 * dictionary's hash function. */
uint32_t tessik_attr_hash(const void *attr);

/* tessik_attrs_remove: removes the first attribute of `type`, freeing its
 * value; the attributes after it move up one place in order. The block keeps
 * its size and address. True when an attribute was removed; false (nothing
 * changed) when there is none or the array is NULL. */
bool tessik_attrs_remove(CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type);

/* tessik_attrs_purge: removes, freeing their values, every attribute whose
 * length is CK_UNAVAILABLE_INFORMATION; the others keep their order. The
 * block keeps its size and address. A NULL array is reported and nothing is
 * done. */
void tessik_attrs_purge(CK_ATTRIBUTE *attrs);

/* Formatting: one line of text for diagnostics. Type names and well-known
 * values are shown by name; the bytes of harmless types are shown quoted,
 * with \t, \n, \r and \xNN escapes, cut after 128 bytes with "...";
 * every other value, key material among it, is withheld as
 * "(<length>) NOT-PRINTED".
 *
 * WARNING: CKA_VALUE is shown only for certificate objects; pass the object
 * class when formatting a single attribute, or (CK_ULONG)-1 when it is not
 * known, which withholds it. */

/* tessik_attr_format: appends "{ <type> = <value> }" for `attr` to
 * `buffer`. `klass` is the class of the object the attribute belongs to, or
 * (CK_ULONG)-1. A failed allocation latches the buffer's failed flag; check
 * it once with tessik_buffer_ok. A NULL buffer or attribute is reported and
 * nothing is appended. */
void tessik_attr_format(tessik_buffer *buffer, const CK_ATTRIBUTE *attr, CK_OBJECT_CLASS klass);

/* tessik_attrs_format: appends "(<n>) [ <attr>, <attr> ]" for the first
 * `count` records of `attrs`, or for all of them up to the end marker when
 * `count` is negative. Values are judged with the object class given by the
 * first CKA_CLASS among those records that holds a CK_ULONG. `attrs` may be
 * NULL only with a count of 0 or less. */
void tessik_attrs_format(tessik_buffer *buffer, const CK_ATTRIBUTE *attrs, int count);

/* tessik_attrs_to_string: the text of tessik_attrs_format as a new
 * NUL-terminated string, which the caller frees with free(). NULL when
 * memory runs out (never a text with a piece missing), and, reported, for
 * a NULL array with a positive count. */
char *tessik_attrs_to_string(const CK_ATTRIBUTE *attrs, int count);

/* tessik_attr_to_string: the text of tessik_attr_format as a new
 * NUL-terminated string, which the caller frees with free(). NULL when
 * memory runs out, and, reported, for a NULL attribute. */
char *tessik_attr_to_string(const CK_ATTRIBUTE *attr, CK_OBJECT_CLASS klass);

#ifdef __cplusplus
}

extern "C++" {
#include <memory>

namespace tessik
{
/* Holds an attribute array and releases it with tessik_attrs_free. */
struct AttrsDeleter {
    void operator()(CK_ATTRIBUTE *attrs) const noexcept { tessik_attrs_free(attrs); }
};
using AttrsPtr = std::unique_ptr<CK_ATTRIBUTE, AttrsDeleter>;
} // namespace tessik
}
#endif

#endif /* TESSIK_ATTRS_H */
