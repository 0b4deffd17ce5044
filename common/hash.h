/* hash: the 32-bit hash behind the dictionary's string keys and the
 * attribute hash. The values only place entries in memory; nothing stores
 * or sends them, so they may differ between hosts of different byte
 * order. */
#ifndef TESSIK_HASH_H
#define TESSIK_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* tessik_hash_murmur3: writes to `hash` (4 bytes, host byte order)
 * MurmurHash3 x86 32-bit with the seed 42 over the concatenation of the
 * pieces: `input` and `len`, then further pointer and length pairs, the
 * list ended by a null pointer. Pieces of length 0 add nothing, and where a
 * piece ends inside a 4-byte block the next piece completes it, so
 * ("ab", 2, "cd", 2) hashes as ("abcd", 4). A null `input` is an empty
 * list. Allocates nothing.
 *
 * WARNING: the lengths travel through a variable argument list, where
 * nothing converts them: pass each one as a size_t, e.g.
 *   tessik_hash_murmur3(&h, type, sizeof type, value, (size_t)n, (void *)NULL);
 * An int literal there is read as garbage on 64-bit hosts. End the list
 * with a pointer-typed null. */
void tessik_hash_murmur3(void *hash, const void *input, size_t len, ...)
#if defined(__GNUC__)
    __attribute__((sentinel))
#endif
    ;

#ifdef __cplusplus
}

extern "C++" {
namespace tessik
{
/* murmur3_x86_32: the same algorithm over one piece with any seed, so that
 * the published test vectors (given for several seeds) can be checked. */
uint32_t murmur3_x86_32(uint32_t seed, const void *data, size_t len) noexcept;
} // namespace tessik
}
#endif

#endif /* TESSIK_HASH_H */
