/* Figures of the NSS PKCS #11 header, the independent published header the
 * header test checks ours against. This unit includes that header alone:
 * ours defines the same names, so the two never meet in one unit. Nothing
 * outside this test ever includes the NSS header. */
#include <nss/pkcs11.h>

#include "pkcs11_header_figures.h"

namespace
{

#define PKCS11_CONSTANTS_TABLE nss_constants
#define PKCS11_LAYOUT_TABLE nss_layout
#include "pkcs11_header_tables.inc"
#undef PKCS11_CONSTANTS_TABLE
#undef PKCS11_LAYOUT_TABLE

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
