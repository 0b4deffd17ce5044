/* constants-nss: compiles the NSS PKCS #11 headers (libnss3-dev) and hands
 * out the value of every constant they define, by name. The rows come from
 * the preprocessor's own list of the macros these headers define (see
 * constants.cmake), so nothing here is copied from our tables.
 *
 * NSS marks some old trust names as deprecated; their values are listed
 * like any other. */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <pkcs11t.h>

#ifndef TESSIK_NSS_MACROS_ONLY

#include <iterator>

#include "constants-nss.h"

const nss_figure NSS_FIGURES[] = {
#include "constants-nss-figures.inc"
};

const std::size_t NSS_FIGURE_COUNT = std::size(NSS_FIGURES);

#endif
