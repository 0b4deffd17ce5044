/* pkcs11_header_figures: plain figures about a PKCS #11 header, so that two
 * headers that cannot share a translation unit can be compared. Each
 * translation unit that takes figures includes one header only and exports
 * its tables through the functions below; nothing here names a PKCS #11
 * type. */
#ifndef TESSIK_PKCS11_HEADER_FIGURES_H
#define TESSIK_PKCS11_HEADER_FIGURES_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One #define of our header, as another translation unit sees the name:
 * `defined` false when that unit's header has no such macro. */
typedef struct pkcs11_constant_figure {
    const char *name;
    bool defined;
    unsigned long value;
} pkcs11_constant_figure;

/* One row of pkcs11_header_layout.inc. `member` is NULL for a type or a
 * record row. `offset` is 0 for type and record rows, `align` 0 for member
 * rows. `type` is the compiler's spelling of the row's type with every
 * typedef resolved, or NULL where the unit cannot spell it (C). */
typedef struct pkcs11_layout_figure {
    const char *record;
    const char *member;
    size_t offset;
    size_t size;
    size_t align;
    const char *type;
} pkcs11_layout_figure;

/* pkcs11_nss_constants, pkcs11_nss_layout: the figures of the NSS header for
 * every name and row our header has. Store the row count in *count and
 * return the static table; never free it. Only built when the NSS header is
 * installed. */
const pkcs11_constant_figure *pkcs11_nss_constants(size_t *count);
const pkcs11_layout_figure *pkcs11_nss_layout(size_t *count);

/* pkcs11_c_layout: the figures of our header compiled as strict C11
 * (types are NULL). Store the row count in *count and return the static
 * table; never free it. */
const pkcs11_layout_figure *pkcs11_c_layout(size_t *count);

#ifdef __cplusplus
}

namespace
{
/* pkcs11_spelling: the compiler's spelling of T with typedefs resolved,
 * inside the text of this function's signature. Both C++ units build it the
 * same way, so equal strings mean equal types. Internal linkage on purpose:
 * the two units' CK_ types are different types that share their names. */
template <class T> constexpr const char *pkcs11_spelling() noexcept
{
    return __PRETTY_FUNCTION__;
}
} // namespace
#endif

#endif /* TESSIK_PKCS11_HEADER_FIGURES_H */
