/* constants-nss: the constants that the NSS PKCS #11 headers define, by
 * name, for checking our constant tables against a header written by
 * others. Only constants-nss.cpp sees the NSS headers; this interface does
 * not, so our own header and theirs never meet in one translation unit. */
#ifndef TESSIK_TESTS_CONSTANTS_NSS_H
#define TESSIK_TESTS_CONSTANTS_NSS_H

#include <cstddef>

struct nss_figure {
    const char *name;
    unsigned long value;
};

/* Every object-like CKA_, CKO_, CKT_, CKC_, CKK_, CKM_, CKS_, CKU_, CKR_
 * and CK_CERTIFICATE_CATEGORY_ macro of the NSS headers, with its value. */
extern const nss_figure NSS_FIGURES[];
extern const std::size_t NSS_FIGURE_COUNT;

#endif /* TESSIK_TESTS_CONSTANTS_NSS_H */
