/* buffer: a growable byte buffer for building texts and byte strings piece
 * by piece.
 *
 * The tessik_buffer record belongs to its user (usually a local variable);
 * the buffer manages only the content block. Two traits set it apart:
 *
 * - The NUL-terminated mode (TESSIK_BUFFER_NUL_TERMINATED) keeps a NUL byte
 *   after the contents, so the block can be handed out as a C string.
 * - A failed reallocation latches TESSIK_BUFFER_FAILED. Every later append
 *   and steal is refused until tessik_buffer_reset, so a run of appends can
 *   go unchecked and be checked once at the end with tessik_buffer_ok (or by
 *   letting tessik_buffer_steal refuse).
 *
 * Every failure is reported through the precondition reporter (debug.h) and
 * answered with false or NULL.
 *
 * WARNING: a pointer returned by tessik_buffer_append points into the block
 * and becomes invalid at the next append, reset, steal or uninit, because
 * the block may move when it grows. Fill the room before appending again. */
#ifndef TESSIK_BUFFER_H
#define TESSIK_BUFFER_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A reallocation failed; appends and steals are refused until a reset. */
#define TESSIK_BUFFER_FAILED 0x1
/* Keep a NUL byte after the contents. */
#define TESSIK_BUFFER_NUL_TERMINATED 0x2

/* Resizes a block as realloc does: the new block, or NULL (old block kept). */
typedef void *(*tessik_buffer_realloc_func)(void *block, size_t size);
/* Frees a block. */
typedef void (*tessik_buffer_release_func)(void *block);

typedef struct tessik_buffer {
    void *bytes;                         /* the content block, or NULL */
    size_t len;                          /* bytes in use; never above size */
    int flags;                           /* TESSIK_BUFFER_* bits */
    size_t size;                         /* bytes allocated in `bytes` */
    tessik_buffer_realloc_func frealloc; /* NULL: the buffer cannot grow */
    tessik_buffer_release_func frelease; /* NULL: the block is not freed */
} tessik_buffer;

/* tessik_buffer_init_full: makes `buffer` use `block` (or none) as its
 * content, with `len` and `size` both `length`, the given flags and the
 * given resize and release functions (either may be NULL). The buffer owns
 * the block from now on when `frelease` is set. Flags that already hold
 * TESSIK_BUFFER_FAILED are reported; the fields are stored as given all the
 * same. A NULL buffer is reported and nothing is done. */
void tessik_buffer_init_full(tessik_buffer *buffer, void *block, size_t length, int flags,
                             tessik_buffer_realloc_func frealloc,
                             tessik_buffer_release_func frelease);

/* tessik_buffer_init: sets up an empty buffer on the allocator of the
 * library (malloc memory, released with free()), flags 0, and allocates
 * `reserve` bytes. Returns true, or false when that allocation failed (the
 * buffer is then empty, has failed, and must still be released with
 * tessik_buffer_uninit). */
bool tessik_buffer_init(tessik_buffer *buffer, size_t reserve);

/* tessik_buffer_init_null: as tessik_buffer_init, in the NUL-terminated
 * mode. */
bool tessik_buffer_init_null(tessik_buffer *buffer, size_t reserve);

/* tessik_buffer_uninit: frees the block (when the buffer has both a block
 * and a release function) and sets every field to zero or NULL. A NULL
 * buffer is reported and nothing else happens. */
void tessik_buffer_uninit(tessik_buffer *buffer);

/* tessik_buffer_ok: true while TESSIK_BUFFER_FAILED is clear. A NULL
 * buffer is reported and answers false. */
bool tessik_buffer_ok(const tessik_buffer *buffer);

/* tessik_buffer_steal: hands the content block to the caller, who frees it
 * with the buffer's release function (free() for the buffers of
 * tessik_buffer_init and tessik_buffer_init_null). Stores the content length
 * through `length` when it is not NULL. In the NUL-terminated mode the block
 * is always followed by a NUL, even when nothing was appended. Afterwards
 * the buffer is empty and has no block, but keeps its flags and functions:
 * the next append starts a new block. Returns NULL (and reports) when the
 * buffer has failed; a plain buffer that never had a block also gives NULL,
 * with length 0. */
void *tessik_buffer_steal(tessik_buffer *buffer, size_t *length);

/* tessik_buffer_reset: empties the buffer and clears TESSIK_BUFFER_FAILED.
 * The block never shrinks here: when it is smaller than `reserve` it is
 * grown to exactly `reserve`. Returns false when that growth failed (the
 * failed flag is then set again). */
bool tessik_buffer_reset(tessik_buffer *buffer, size_t reserve);

/* tessik_buffer_append: makes room for `length` more bytes at the end of
 * the contents and returns a pointer to it; the caller fills it. The
 * contents grow by `length` at once (in the NUL-terminated mode the byte
 * after the room is already NUL). A buffer that has no block yet (made
 * with a reserve of 0, or just stolen from) allocates one even for a
 * length of 0, so NULL always means failure. Returns NULL, and reports,
 * when the buffer has failed, when the size would overflow, or when the
 * block could not grow (only a failed reallocation sets the failed flag).
 * See the WARNING at the top of this header. */
void *tessik_buffer_append(tessik_buffer *buffer, size_t length);

/* tessik_buffer_add: appends `length` bytes from `data`. A length with its
 * top bit set, such as (size_t)-1, means `data` is a NUL-terminated string
 * to be measured (its NUL is not appended). A failed append is reported and
 * leaves the buffer failed or unchanged; check tessik_buffer_ok afterwards.
 * `data` may be NULL only with a length of 0. */
void tessik_buffer_add(tessik_buffer *buffer, const void *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_BUFFER_H */
