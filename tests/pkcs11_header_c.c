/* Our PKCS #11 header compiled as strict C11: this unit fails to build when
 * the header stops being C, and exports its layout as C sees it, so the
 * test can check that C and C++ callers agree on every offset. */
#include <stdalign.h>

#include "pkcs11.h"
#include "pkcs11_header_figures.h"

#define PKCS11_TYPE(t) {#t, NULL, 0, sizeof(t), alignof(t), NULL},
#define PKCS11_RECORD(r) {#r, NULL, 0, sizeof(r), alignof(r), NULL},
#define PKCS11_FIELD(r, m) {#r, #m, offsetof(r, m), sizeof(((r *)0)->m), 0, NULL},

static const pkcs11_layout_figure C_LAYOUT[] = {
#include "pkcs11_header_layout.inc"
};

const pkcs11_layout_figure *pkcs11_c_layout(size_t *count)
{
    *count = sizeof(C_LAYOUT) / sizeof(C_LAYOUT[0]);
    return C_LAYOUT;
}
