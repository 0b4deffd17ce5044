/* Figures of the NSS PKCS #11 header, the independent published header the
 * header test checks ours against. This unit includes that header alone:
 * ours defines the same names, so the two never meet in one unit. Nothing
 * outside this test ever includes the NSS header. */
#include <nss/pkcs11.h>

#include "pkcs11_header_figures.h"

namespace
{

#define PKCS11_CONSTANT(n) {#n, true, (unsigned long)(n)},
#define PKCS11_ABSENT(n) {#n, false, 0},
const pkcs11_constant_figure nss_constants[] = {
#include "pkcs11_header_names.inc"
};
#undef PKCS11_CONSTANT
#undef PKCS11_ABSENT

#define PKCS11_TYPE(t) {#t, nullptr, 0, sizeof(t), alignof(t), pkcs11_spelling<t>()},
#define PKCS11_RECORD(r) {#r, nullptr, 0, sizeof(r), alignof(r), pkcs11_spelling<r>()},
#define PKCS11_FIELD(r, m)                                                                         \
    {#r, #m, offsetof(r, m), sizeof(r::m), 0, pkcs11_spelling<decltype(r::m)>()},
const pkcs11_layout_figure nss_layout[] = {
#include "pkcs11_header_layout.inc"
};
#undef PKCS11_TYPE
#undef PKCS11_RECORD
#undef PKCS11_FIELD

} // namespace

const pkcs11_constant_figure *pkcs11_nss_constants(size_t *count)
{
    *count = sizeof(nss_constants) / sizeof(nss_constants[0]);
    return nss_constants;
}

const pkcs11_layout_figure *pkcs11_nss_layout(size_t *count)
{
    *count = sizeof(nss_layout) / sizeof(nss_layout[0]);
    return nss_layout;
}
