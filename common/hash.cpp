/* hash: see hash.h. */
#include "hash.h"

#include <cstdarg>
#include <cstring>

namespace
{

constexpr uint32_t SEED = 42;
constexpr uint32_t C1 = 0xcc9e2d51;
constexpr uint32_t C2 = 0x1b873593;

// Needs r between 1 and 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The callers here pass 13 and 15.
constexpr uint32_t rotl32(uint32_t x, int r) noexcept
{
    return (x << r) | (x >> (32 - r));
}

constexpr uint32_t fmix32(uint32_t h) noexcept
{
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

/* MurmurHash3 x86 32-bit, fed piece by piece. Bytes that do not fill a
 * block yet wait in `pending` until the next piece or the end. */
class Murmur3
{
  public:
    explicit Murmur3(uint32_t seed) noexcept : h_(seed) {}

    // Between calls npending_ stays in 0 to 3. Given "ab" and then "cdefg", the first call parks a
    // and b, the second completes and mixes abcd, finds no whole block in efg, and parks those
    // three bytes.
    void update(const void *data, size_t len) noexcept
    {
        const auto *p = static_cast<const unsigned char *>(data);
        total_ += len;
        while (len > 0 && npending_ > 0) {
            pending_[npending_++] = *p++;
            --len;
            if (npending_ == 4) {
                mix_block(pending_);
                npending_ = 0;
            }
        }
        for (; len >= 4; p += 4, len -= 4)
            mix_block(p);
        // Bytes are left here only when the first loop has emptied pending_, so the 0 to 3 of them
        // fit from index 0.
        for (size_t i = 0; i < len; ++i)
            pending_[npending_++] = p[i];
    }

    uint32_t finish() noexcept
    {
        uint32_t k1 = 0;
        switch (npending_) {
        case 3:
            k1 ^= static_cast<uint32_t>(pending_[2]) << 16;
            [[fallthrough]];
        case 2:
            k1 ^= static_cast<uint32_t>(pending_[1]) << 8;
            [[fallthrough]];
        case 1:
            k1 ^= pending_[0];
            k1 *= C1;
            k1 = rotl32(k1, 15);
            k1 *= C2;
            h_ ^= k1;
            break;
        default:
            break;
        }
        /* The published algorithm mixes in the length as a 32-bit value. */
        h_ ^= static_cast<uint32_t>(total_);
        return fmix32(h_);
    }

  private:
    void mix_block(const unsigned char *block) noexcept
    {
        uint32_t k1;
        memcpy(&k1, block, sizeof k1); /* host byte order, any alignment */
        k1 *= C1;
        k1 = rotl32(k1, 15);
        k1 *= C2;
        h_ ^= k1;
        h_ = rotl32(h_, 13);
        h_ = h_ * 5 + 0xe6546b64;
    }

    uint32_t h_;
    unsigned char pending_[4] = {};
    size_t npending_ = 0;
    size_t total_ = 0;
};

} // namespace

namespace tessik
{

uint32_t murmur3_x86_32(uint32_t seed, const void *data, size_t len) noexcept
{
    Murmur3 m(seed);
    m.update(data, len);
    return m.finish();
}

} // namespace tessik

extern "C" {

void tessik_hash_murmur3(void *hash, const void *input, size_t len, ...)
{
    Murmur3 m(SEED);
    va_list va;
    va_start(va, len);
    while (input) {
        m.update(input, len);
        input = va_arg(va, const void *);
        if (input) len = va_arg(va, size_t);
    }
    va_end(va);
    uint32_t result = m.finish();
    memcpy(hash, &result, sizeof result);
}

} // extern "C"
