/* attrs-internal: what the attribute array and attribute formatting units
 * share beyond attrs.h. C++ only; not part of the library's interface. */
#ifndef TESSIK_ATTRS_INTERNAL_HPP
#define TESSIK_ATTRS_INTERNAL_HPP

#include "pkcs11.h"

namespace tessik
{

/* attribute_is_ulong_of_type: true when `attr` is not NULL, has `type`, a
 * length of sizeof (CK_ULONG) and a non-null value, so that its value may
 * be read as a CK_ULONG. */
bool attribute_is_ulong_of_type(const CK_ATTRIBUTE *attr, CK_ATTRIBUTE_TYPE type);

} // namespace tessik

#endif /* TESSIK_ATTRS_INTERNAL_HPP */
