/* url: see url.h. */
#include "url.h"

#include "buffer.h"
#include "compat.h"
#include "debug.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

constexpr char HEX_CHARS_UPPER[] = "0123456789ABCDEF";
constexpr char HEX_CHARS_LOWER[] = "0123456789abcdef";

struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};

/* Membership in a NUL-terminated set of characters. The set's terminator is
 * not a member: a NUL byte is never kept verbatim nor skipped. */
bool in_set(const char *set, unsigned char byte) noexcept
{
    return byte != '\0' && strchr(set, byte) != nullptr;
}

/* The value of a hexadecimal digit of either case, or -1. */
int hex_value(unsigned char digit) noexcept
{
    if (digit == '\0') return -1;
    const char *at = strchr(HEX_CHARS_UPPER, tessik_ascii_toupper(digit));
    return at ? static_cast<int>(at - HEX_CHARS_UPPER) : -1;
}

} // namespace

extern "C" {

void tessik_url_encode(const unsigned char *start, const unsigned char *end, const char *verbatim,
                       tessik_buffer *buffer)
{
    tessik_assert(start <= end);
    return_if_fail(verbatim != NULL);
    return_if_fail(buffer != NULL);

    /* Read at every call, so that a test can switch the case per call. */
    const char *env = secure_getenv("TESSIK_URI_LOWERCASE");
    const char *hex = (env != nullptr && env[0] != '\0') ? HEX_CHARS_LOWER : HEX_CHARS_UPPER;

    for (const unsigned char *p = start; p != end; ++p) {
        if (in_set(verbatim, *p)) {
            tessik_buffer_add(buffer, p, 1);
        } else {
            const char escape[3] = {'%', hex[*p >> 4], hex[*p & 0x0f]};
            tessik_buffer_add(buffer, escape, sizeof escape);
        }
    }
}

unsigned char *tessik_url_decode(const char *start, const char *end, const char *skip,
                                 size_t *length)
{
    tessik_assert(start <= end);
    tessik_assert(skip != NULL);

    const size_t range = static_cast<size_t>(end - start);
    /* Every escape shrinks three bytes to one, so the range plus a NUL is
     * always enough. */
    std::unique_ptr<unsigned char, FreeDeleter> result{
        static_cast<unsigned char *>(tessik_malloc(range + 1))};
    return_val_if_fail(result != NULL, NULL);

    unsigned char *out = result.get();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(start);
    const unsigned char *stop = reinterpret_cast<const unsigned char *>(end);
    while (p != stop) {
        if (*p == '%') {
            if (stop - p < 3) return nullptr;
            const int high = hex_value(p[1]);
            const int low = hex_value(p[2]);
            if (high < 0 || low < 0) return nullptr;
            *out++ = static_cast<unsigned char>(high * 16 + low);
            p += 3;
        } else {
            if (!in_set(skip, *p)) *out++ = *p;
            ++p;
        }
    }
    *out = '\0';

    if (length != nullptr) *length = static_cast<size_t>(out - result.get());
    return result.release();
}

} // extern "C"
