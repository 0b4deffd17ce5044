/* MurmurHash3: the published x86 32-bit vectors, and pieces hashing as
 * their concatenation. */
#include "hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

// Hashes a single piece through the list-taking function, which brings its own seed. The tests
// below use the result as the reference for texts given in several pieces.
uint32_t hash_one(const void *data, size_t len)
{
    uint32_t h = 0;
    // The list is made of pointer and length pairs and ends at a null data pointer.
    tessik_hash_murmur3(&h, data, len, static_cast<void *>(nullptr));
    return h;
}

TEST(Murmur3, PublishedVectors)
{
    struct Case {
        const char *data;
        // The length is given separately because strlen stops at a zero byte: "\0\0\0\0" has to be
        // hashed as 4 bytes, not as none.
        size_t len;
        uint32_t seed;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0, 0, 0x00000000},
        {"", 0, 1, 0x514E28B7},
        {"", 0, 0xffffffff, 0x81F16F39},
        {"\xff\xff\xff\xff", 4, 0, 0x76293B50},
        {"\x21\x43\x65\x87", 4, 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 4, 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 3, 0, 0x7E4A8634},
        {"\x21\x43", 2, 0, 0xA0F7B07A},
        {"\x21", 1, 0, 0x72661CF4},
        {"\0\0\0\0", 4, 0, 0x2362F9DE},
        {"\0\0\0", 3, 0, 0x85F0B427},
        {"\0\0", 2, 0, 0x30F4C306},
        {"\0", 1, 0, 0x514E28B7},
        {"aaaa", 4, 0x9747b28c, 0x5A97808A},
        {"abc", 3, 0x9747b28c, 0xC84A62DD},
        {"Hello, world!", 13, 0x9747b28c, 0x24884CBA},
        {"Hello, world!", 13, 1234, 0xFAF6CDB3},
        {"The quick brown fox jumps over the lazy dog", 43, 0, 0x2E4FF723},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << std::string(c.data, c.len) << "\" seed " << c.seed);
        EXPECT_EQ(c.expected, tessik::murmur3_x86_32(c.seed, c.data, c.len));
    }
}

TEST(Murmur3, UsesSeed42)
{
    const char text[] = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(tessik::murmur3_x86_32(42, text, strlen(text)), hash_one(text, strlen(text)));
    EXPECT_EQ(tessik::murmur3_x86_32(42, "", 0), hash_one("", 0));
    // With seed 0 this text gives 0x2E4FF723, as in the vectors above, so the check fails if the
    // seed is not mixed in.
    EXPECT_NE(tessik::murmur3_x86_32(0, text, strlen(text)), hash_one(text, strlen(text)));
}

TEST(Murmur3, PiecesHashAsTheirConcatenation)
{
    const char *whole = "abcdefghijklmnopq"; /* 17 bytes: four blocks and a tail */
    const uint32_t expected = hash_one(whole, strlen(whole));
    uint32_t h = 0;

    // The lengths are written as size_t because a bare 2 would be passed as an int through the
    // variable arguments. The cut after "ab" falls inside the first four-byte block.
    tessik_hash_murmur3(&h, "ab", size_t{2}, "cdefghijklmnopq", size_t{15},
                        static_cast<void *>(nullptr));
    EXPECT_EQ(expected, h);

    /* Pieces of 1 to 3 bytes that complete one another's blocks, and empty
     * pieces anywhere in the list. */
    h = 0;
    // "a" and "bcd" fill the first block; "e", "fg" and the "h" of the next piece fill the second.
    // The lengths add up to 17.
    tessik_hash_murmur3(&h, "", size_t{0}, "a", size_t{1}, "bcd", size_t{3}, "e", size_t{1}, "",
                        size_t{0}, "fg", size_t{2}, "hijklmn", size_t{7}, "opq", size_t{3}, "",
                        size_t{0}, static_cast<void *>(nullptr));
    EXPECT_EQ(expected, h);

    /* Every split point of the text, into two and three pieces. */
    for (size_t i = 0; i <= 17; ++i) {
        // Starting j at i keeps the middle length j - i from going below zero. With i = 3 and j =
        // 5 the pieces have 3, 2 and 12 bytes; with i = j the middle one is empty.
        for (size_t j = i; j <= 17; ++j) {
            SCOPED_TRACE(testing::Message() << "split " << i << ", " << j);
            // Cleared each time, so that a call that writes nothing cannot pass on the previous
            // result.
            h = 0;
            tessik_hash_murmur3(&h, whole, i, whole + i, j - i, whole + j, 17 - j,
                                static_cast<void *>(nullptr));
            EXPECT_EQ(expected, h);
        }
    }

    // Four bytes are exactly one block, so here the split must come out right with no tail left
    // over.
    uint32_t abcd = 0;
    uint32_t split = 0;
    tessik_hash_murmur3(&abcd, "abcd", size_t{4}, static_cast<void *>(nullptr));
    tessik_hash_murmur3(&split, "ab", size_t{2}, "cd", size_t{2}, static_cast<void *>(nullptr));
    EXPECT_EQ(abcd, split);
}

TEST(Murmur3, WritesFourBytesOnly)
{
    // The result takes bytes 2 to 5, leaving two guard bytes on either side.
    unsigned char out[8];
    memset(out, 0xAA, sizeof out);
    tessik_hash_murmur3(out + 2, "x", size_t{1}, static_cast<void *>(nullptr));
    uint32_t expected = tessik::murmur3_x86_32(42, "x", 1);
    // Compared as bytes, since out + 2 need not be aligned for a uint32_t.
    EXPECT_EQ(0, memcmp(out + 2, &expected, 4));
    EXPECT_EQ(0xAA, out[0]);
    EXPECT_EQ(0xAA, out[1]);
    EXPECT_EQ(0xAA, out[6]);
    EXPECT_EQ(0xAA, out[7]);
}

TEST(Murmur3, NullFirstPieceIsAnEmptyList)
{
    uint32_t h = 1;
    tessik_hash_murmur3(&h, nullptr, size_t{0}, static_cast<void *>(nullptr));
    EXPECT_EQ(hash_one("", 0), h);
}

} // namespace
