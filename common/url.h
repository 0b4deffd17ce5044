/* url: percent-encoding and percent-decoding of byte ranges.
 *
 * An escape is '%' followed by two hexadecimal digits, the high half of the
 * byte first. Ranges are given as a start and an end pointer (one past the
 * last byte) and need not be NUL-terminated.
 *
 * WARNING: both functions stop the process (an assertion, not a report) when
 * start lies after end, and tessik_url_decode also when `skip` is NULL:
 * those are programming errors of the caller. */
#ifndef TESSIK_URL_H
#define TESSIK_URL_H

#include <stddef.h>

#include "buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* tessik_url_encode: appends the bytes of [start, end) to `buffer`, keeping
 * every byte that occurs in the NUL-terminated set `verbatim` unchanged and
 * writing every other byte as an escape. A NUL byte is always escaped
 * (%00). The hexadecimal digits are upper case, or lower case when the
 * environment variable TESSIK_URI_LOWERCASE is set to a non-empty value
 * (read through secure_getenv at every call, so a privileged process always
 * gets upper case). Returns nothing: check tessik_buffer_ok on the buffer
 * afterwards. A NULL `verbatim` or `buffer` is reported and nothing is
 * appended. */
void tessik_url_encode(const unsigned char *start, const unsigned char *end, const char *verbatim,
                       tessik_buffer *buffer);

/* tessik_url_decode: decodes [start, end) into a new NUL-terminated block,
 * which the caller frees with free(). Escapes take upper- or lower-case
 * digits. Outside escapes, a byte that occurs in the NUL-terminated set
 * `skip` (which may be empty) is dropped; every other byte, a NUL byte
 * included, is copied. Stores the number of decoded bytes, not counting the
 * terminating NUL, through `length` when it is not NULL. Returns NULL, with
 * nothing left allocated, for a malformed escape ('%' not followed by two
 * hexadecimal digits within the range) and, reported, when allocation
 * fails. */
unsigned char *tessik_url_decode(const char *start, const char *end, const char *skip,
                                 size_t *length);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_URL_H */
