/* buffer: see buffer.h. */
#include "buffer.h"

#include "compat.h"
#include "debug.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr size_t TOP_BIT = ~(SIZE_MAX >> 1);

/* The resize function of the plain initializers. A size of 0 frees the block
 * and gives NULL, so that the buffer never holds a zero-sized block whose
 * fate realloc leaves open (and so that a test that makes allocations fail
 * cannot make a shrink to nothing leak the old block). Other sizes go
 * through the library's allocator, where tests can make them fail. */
void *system_realloc(void *block, size_t size) noexcept
{
    if (size == 0) {
        free(block);
        return nullptr;
    }
    return tessik_realloc(block, size);
}

void system_free(void *block) noexcept
{
    free(block);
}

bool buffer_realloc(tessik_buffer *buffer, size_t size) noexcept
{
    return_val_if_fail(buffer->frealloc != NULL, false);

    void *block = buffer->frealloc(buffer->bytes, size);
    if (block == nullptr && size != 0) {
        buffer->flags |= TESSIK_BUFFER_FAILED;
        return_val_if_reached(false);
    }
    buffer->bytes = block;
    buffer->size = size;
    return true;
}

/* Writes the NUL that follows the contents in the NUL-terminated mode, when
 * the block has room for it. */
void buffer_terminate(tessik_buffer *buffer) noexcept
{
    if ((buffer->flags & TESSIK_BUFFER_NUL_TERMINATED) && buffer->bytes != nullptr &&
        buffer->len < buffer->size)
        static_cast<unsigned char *>(buffer->bytes)[buffer->len] = '\0';
}

/* The failed-state check of append and steal, reported with the predicate's
 * name as callers write it. */
bool buffer_check_ok(const tessik_buffer *buffer, const char *function) noexcept
{
    if (buffer->flags & TESSIK_BUFFER_FAILED) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "tessik_buffer_ok (buffer)", function);
        return false;
    }
    return true;
}

bool buffer_init_with(tessik_buffer *buffer, size_t reserve, int flags) noexcept
{
    tessik_buffer_init_full(buffer, nullptr, 0, flags, system_realloc, system_free);
    if (!buffer_realloc(buffer, reserve)) return false;
    buffer_terminate(buffer);
    return true;
}

} // namespace

extern "C" {

void tessik_buffer_init_full(tessik_buffer *buffer, void *block, size_t length, int flags,
                             tessik_buffer_realloc_func frealloc,
                             tessik_buffer_release_func frelease)
{
    return_if_fail(buffer != NULL);

    buffer->bytes = block;
    buffer->len = length;
    buffer->flags = flags;
    buffer->size = length;
    buffer->frealloc = frealloc;
    buffer->frelease = frelease;

    return_if_fail(!(flags & TESSIK_BUFFER_FAILED));
}

bool tessik_buffer_init(tessik_buffer *buffer, size_t reserve)
{
    return_val_if_fail(buffer != NULL, false);
    return buffer_init_with(buffer, reserve, 0);
}

bool tessik_buffer_init_null(tessik_buffer *buffer, size_t reserve)
{
    return_val_if_fail(buffer != NULL, false);
    return buffer_init_with(buffer, reserve, TESSIK_BUFFER_NUL_TERMINATED);
}

void tessik_buffer_uninit(tessik_buffer *buffer)
{
    return_if_fail(buffer != NULL);

    if (buffer->frelease != nullptr && buffer->bytes != nullptr) buffer->frelease(buffer->bytes);
    *buffer = tessik_buffer{};
}

bool tessik_buffer_ok(const tessik_buffer *buffer)
{
    return_val_if_fail(buffer != NULL, false);
    return !(buffer->flags & TESSIK_BUFFER_FAILED);
}

void *tessik_buffer_steal(tessik_buffer *buffer, size_t *length)
{
    return_val_if_fail(buffer != NULL, NULL);
    if (!buffer_check_ok(buffer, __func__)) return nullptr;

    /* The block is handed out as a C string in this mode, so it must end in
     * a NUL even when nothing was ever appended or the buffer was reset:
     * appending nothing makes sure of both. */
    if ((buffer->flags & TESSIK_BUFFER_NUL_TERMINATED) &&
        tessik_buffer_append(buffer, 0) == nullptr)
        return nullptr;

    if (length != nullptr) *length = buffer->len;
    void *block = buffer->bytes;
    buffer->bytes = nullptr;
    buffer->len = 0;
    buffer->size = 0;
    return block;
}

bool tessik_buffer_reset(tessik_buffer *buffer, size_t reserve)
{
    return_val_if_fail(buffer != NULL, false);

    buffer->len = 0;
    buffer->flags &= ~TESSIK_BUFFER_FAILED;
    if (buffer->size <= reserve && !buffer_realloc(buffer, reserve)) return false;
    /* An emptied NUL-terminated buffer reads as the empty string, not as
     * what it held before. */
    buffer_terminate(buffer);
    return true;
}

void *tessik_buffer_append(tessik_buffer *buffer, size_t length)
{
    return_val_if_fail(buffer != NULL, NULL);
    if (!buffer_check_ok(buffer, __func__)) return nullptr;

    const size_t terminator = (buffer->flags & TESSIK_BUFFER_NUL_TERMINATED) ? 1 : 0;
    /* The first half keeps terminator + length itself from wrapping around,
     * which would make a huge append look like a small one. */
    if (length > SIZE_MAX - terminator || SIZE_MAX - (terminator + length) <= buffer->len) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE,
                             "SIZE_MAX - (terminator + length) > buffer->len", __func__);
        return nullptr;
    }

    const size_t reserve = buffer->len + length + terminator;
    /* A buffer without a block gets one even for an empty append: the room
     * handed out must be a real pointer, or a healthy buffer would answer
     * as a failed one does. */
    if (reserve > buffer->size || buffer->bytes == nullptr) {
        return_val_if_fail(buffer->size < SIZE_MAX / 2, NULL);
        size_t newlen = buffer->size ? buffer->size * 2 : 16;
        if (newlen < reserve) newlen = reserve;
        if (!buffer_realloc(buffer, newlen)) return_val_if_reached(NULL);
    }

    unsigned char *at = static_cast<unsigned char *>(buffer->bytes) + buffer->len;
    buffer->len += length;
    if (terminator) at[length] = '\0';
    return at;
}

void tessik_buffer_add(tessik_buffer *buffer, const void *data, size_t length)
{
    return_if_fail(buffer != NULL);
    return_if_fail(data != NULL || length == 0);

    if (length & TOP_BIT) length = strlen(static_cast<const char *>(data));
    void *at = tessik_buffer_append(buffer, length);
    return_if_fail(at != NULL);
    if (length != 0) memcpy(at, data, length);
}

} // extern "C"
