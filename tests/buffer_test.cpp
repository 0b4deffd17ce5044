#include "buffer.h"

#include "compat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Google Test allows one stderr capture at a time, so calls to this must not be nested. Its own
// failure messages go to stdout, so an EXPECT inside `f` does not disturb the captured text.
template <class F> std::string stderr_of(F &&f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// `cond` has to match the library's report character for character, spacing included:
// "tessik_buffer_ok (buffer)" has a blank before the parenthesis.
std::string not_true(const char *cond, const char *func)
{
    return std::string("tessik: '") + cond + "' not true at " + func + "\n";
}

std::string not_reached(const char *func)
{
    return std::string("tessik: shouldn't be reached at ") + func + "\n";
}

// Takes `len` bytes instead of stopping at a NUL, so it also works for plain buffers, which have
// no terminator.
std::string contents(const tessik_buffer &buf)
{
    return std::string(static_cast<const char *>(buf.bytes), buf.len);
}

/* A resize function that records what it was asked for and refuses sizes
 * at or above `refuse_from`, so that growth can be watched and huge sizes
 * tried without allocating them. */
struct Recorder {
    std::vector<size_t> sizes;
    // The comparison is >=, so with this default just a request for SIZE_MAX itself is refused.
    size_t refuse_from = SIZE_MAX;
};
// The resize function gets no context argument, so the recorder has to be found through a global.
// It points into the fixture and is valid from SetUp to TearDown; recording_realloc dereferences
// it unchecked.
Recorder *recorder;

void *recording_realloc(void *block, size_t size)
{
    // Recorded before the refusal test, so refused requests show up in `sizes` as well.
    recorder->sizes.push_back(size);
    if (size >= recorder->refuse_from) return nullptr;
    // realloc with size 0 may free the block and return NULL, which the buffer would take for a
    // failure; asking for 1 byte keeps the two apart.
    return realloc(block, size ? size : 1);
}

// Counts calls of counting_free, one with a null block included. SetUp sets it back to 0 because
// it outlives the single test.
int releases;
void counting_free(void *block)
{
    ++releases;
    free(block);
}

class BufferTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        recorder = &rec;
        releases = 0;
    }
    void TearDown() override
    {
        // The failure setting belongs to no buffer and would carry over into the next test. Doing
        // this here covers tests that an ASSERT ends early.
        tessik_alloc_fail_after(-1);
        recorder = nullptr;
    }
    Recorder rec;
};

TEST_F(BufferTest, InitNullThenAddKeepsNulAfterContents)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init_null(&buf, 0));
    tessik_buffer_add(&buf, "abc", 3);
    ASSERT_TRUE(tessik_buffer_ok(&buf));
    // "abc" and its NUL need 4 bytes, but the first block is not made smaller than 16.
    EXPECT_EQ(16u, buf.size);
    EXPECT_EQ(3u, buf.len);
    EXPECT_STREQ("abc", static_cast<const char *>(buf.bytes));
    // Uninit clears the flags and both function pointers too, unlike steal, which keeps them. The
    // buffer needs a new init before it is used again.
    tessik_buffer_uninit(&buf);
    EXPECT_EQ(nullptr, buf.bytes);
    EXPECT_EQ(0u, buf.len);
    EXPECT_EQ(0u, buf.size);
    EXPECT_EQ(0, buf.flags);
    EXPECT_EQ(nullptr, buf.frealloc);
    EXPECT_EQ(nullptr, buf.frelease);
}

TEST_F(BufferTest, GrowthDoublesOrJumpsToWhatIsNeeded)
{
    struct Case {
        int flags;
        size_t size; /* of the empty buffer before the append */
        size_t append;
        size_t size_after;
    };
    constexpr int NUL_BYTE = TESSIK_BUFFER_NUL_TERMINATED;
    constexpr Case CASES[] = {
        {NUL_BYTE, 16, 20, 32},                  /* twice 16 is enough for 21 */
        {NUL_BYTE, 16, 40, 41},                  /* twice 16 is not: exactly what is needed */
        {0, 16, 40, 40},        {0, 16, 16, 16}, /* fits exactly: no growth */
        {NUL_BYTE, 16, 16, 32},                  /* the NUL needs room too */
        {0, 0, 3, 16},                           /* the floor */
        {NUL_BYTE, 0, 0, 16},                    /* even an empty append needs room for the NUL */
        {0, 0, 0, 0},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << c.flags << " size " << c.size << " append " << c.append);
        tessik_buffer buf;
        tessik_buffer_init_full(&buf, nullptr, 0, c.flags, recording_realloc, free);
        ASSERT_TRUE(tessik_buffer_reset(&buf, c.size));
        ASSERT_EQ(c.size, buf.size);
        rec.sizes.clear();

        unsigned char *room = static_cast<unsigned char *>(tessik_buffer_append(&buf, c.append));
        ASSERT_NE(nullptr, room);
        EXPECT_EQ(buf.bytes, room);
        memset(room, 'x', c.append);
        EXPECT_EQ(c.size_after, buf.size);
        EXPECT_EQ(c.append, buf.len);
        if (c.flags & NUL_BYTE) {
            EXPECT_EQ(0, room[c.append]);
        }
        /* One reallocation when it grew, none when the room was there. */
        EXPECT_EQ(c.size_after != c.size ? 1u : 0u, rec.sizes.size());
        tessik_buffer_uninit(&buf);
    }
}

// A length with the top bit set means "measure the string". Both -1 and SIZE_MAX / 2 + 1, which
// has no other bit set, count, so the pieces add 5, 7 and 1 bytes: 13 in all.
TEST_F(BufferTest, AddMeasuresStringsWhenTheTopBitIsSet)
{
    for (int flags : {0, TESSIK_BUFFER_NUL_TERMINATED}) {
        SCOPED_TRACE(flags);
        tessik_buffer buf;
        tessik_buffer_init_full(&buf, nullptr, 0, flags, recording_realloc, free);
        tessik_buffer_add(&buf, "hello", static_cast<size_t>(-1));
        tessik_buffer_add(&buf, ", world", SIZE_MAX / 2 + 1);
        // A length without the top bit is taken as it stands, so the '?' stays out.
        tessik_buffer_add(&buf, "!?", 1);
        // Null data is accepted as long as the length is 0.
        tessik_buffer_add(&buf, nullptr, 0);
        ASSERT_TRUE(tessik_buffer_ok(&buf));
        EXPECT_EQ("hello, world!", contents(buf));
        if (flags) {
            EXPECT_STREQ("hello, world!", static_cast<const char *>(buf.bytes));
        }
        tessik_buffer_uninit(&buf);
    }
}

TEST_F(BufferTest, FailedReallocationLatchesUntilReset)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init_null(&buf, 0));
    tessik_buffer_add(&buf, "kept", 4);

    // The counter runs on across tests, so the check compares against its value from here.
    const unsigned long failures = tessik_alloc_failures();
    tessik_alloc_fail_after(0);
    // 4 bytes held, 16 more and the NUL make 21, more than the block of 16, so this add must
    // reallocate. Each function on the way out adds its own report.
    std::string err = stderr_of([&] { tessik_buffer_add(&buf, "0123456789abcdef", 16); });
    EXPECT_EQ(failures + 1, tessik_alloc_failures());
    EXPECT_EQ(not_reached("buffer_realloc") + not_reached("tessik_buffer_append") +
                  not_true("at != NULL", "tessik_buffer_add"),
              err);
    EXPECT_FALSE(tessik_buffer_ok(&buf));
    // A failed reallocation leaves the old block, its size and its contents in place; the failure
    // is kept in the flags.
    EXPECT_EQ(16u, buf.size);
    EXPECT_EQ("kept", contents(buf));

    /* Refused from now on, even appends that would fit. */
    err = stderr_of([&] { EXPECT_EQ(nullptr, tessik_buffer_append(&buf, 1)); });
    EXPECT_EQ(not_true("tessik_buffer_ok (buffer)", "tessik_buffer_append"), err);
    // A value steal would not write by itself: a refused steal must leave the caller's length
    // alone.
    size_t len = 99;
    err = stderr_of([&] { EXPECT_EQ(nullptr, tessik_buffer_steal(&buf, &len)); });
    EXPECT_EQ(not_true("tessik_buffer_ok (buffer)", "tessik_buffer_steal"), err);
    EXPECT_EQ(99u, len);

    ASSERT_TRUE(tessik_buffer_reset(&buf, 0));
    EXPECT_TRUE(tessik_buffer_ok(&buf));
    // The reset cleared the failure and, with a reserve of 0, kept the block of 16. "new" and its
    // NUL fit there, so nothing is reallocated.
    tessik_buffer_add(&buf, "new", 3);
    char *text = static_cast<char *>(tessik_buffer_steal(&buf, &len));
    EXPECT_STREQ("new", text);
    EXPECT_EQ(3u, len);
    // A stolen block belongs to the caller, who releases it with the function that matches the
    // buffer's allocator.
    free(text);
    tessik_buffer_uninit(&buf);
}

TEST_F(BufferTest, InitReportsAFailedReserve)
{
    for (bool null_mode : {false, true}) {
        SCOPED_TRACE(null_mode);
        tessik_buffer buf;
        // Set anew in each round. The reserve of 8 makes init allocate at once, and that
        // allocation is the one that fails.
        tessik_alloc_fail_after(0);
        std::string err = stderr_of([&] {
            EXPECT_FALSE(null_mode ? tessik_buffer_init_null(&buf, 8)
                                   : tessik_buffer_init(&buf, 8));
        });
        EXPECT_EQ(not_reached("buffer_realloc"), err);
        EXPECT_FALSE(tessik_buffer_ok(&buf));
        EXPECT_EQ(nullptr, buf.bytes);
        // A failed init still leaves a buffer that uninit accepts.
        tessik_buffer_uninit(&buf);
    }
}

TEST_F(BufferTest, FixedBlockCannotGrowButIsNotFailed)
{
    char block[] = {'a', 'b', 'c', 'd'};
    tessik_buffer buf;
    // The length given is both size and content length, so the buffer starts full. Without a
    // resize function it can use this block and no other.
    tessik_buffer_init_full(&buf, block, sizeof block, 0, nullptr, nullptr);
    EXPECT_EQ(4u, buf.size);
    EXPECT_EQ(4u, buf.len);
    EXPECT_EQ(block, buf.bytes);

    std::string err = stderr_of([&] { EXPECT_EQ(nullptr, tessik_buffer_append(&buf, 1)); });
    EXPECT_EQ(not_true("buffer->frealloc != NULL", "buffer_realloc") +
                  not_reached("tessik_buffer_append"),
              err);
    // Having no resize function is reported but not latched, in contrast to a reallocation that
    // was tried and failed.
    EXPECT_TRUE(tessik_buffer_ok(&buf));
    EXPECT_EQ(4u, buf.len);

    /* Room that is there is handed out without growing. */
    ASSERT_TRUE(tessik_buffer_reset(&buf, 2));
    // The reset to 2 needed no resize function because 2 is below the size of 4. A reserve of 4
    // would have asked for one, since reset also reallocates when the two are equal.
    EXPECT_EQ(block, tessik_buffer_append(&buf, 4));
    tessik_buffer_uninit(&buf); /* no release function: the block is not freed */
    EXPECT_EQ(nullptr, buf.bytes);
}

// The report does not stop the init: flags and functions are stored as given, so the buffer starts
// out failed and refuses appends until a reset.
TEST_F(BufferTest, InitFullReportsAFailedFlagAndStoresItAnyway)
{
    tessik_buffer buf;
    std::string err = stderr_of([&] {
        tessik_buffer_init_full(&buf, nullptr, 0,
                                TESSIK_BUFFER_FAILED | TESSIK_BUFFER_NUL_TERMINATED,
                                recording_realloc, counting_free);
    });
    EXPECT_EQ(not_true("!(flags & TESSIK_BUFFER_FAILED)", "tessik_buffer_init_full"), err);
    EXPECT_EQ(TESSIK_BUFFER_FAILED | TESSIK_BUFFER_NUL_TERMINATED, buf.flags);
    EXPECT_EQ(recording_realloc, buf.frealloc);
    EXPECT_FALSE(tessik_buffer_ok(&buf));
}

TEST_F(BufferTest, StealHandsOverTheBlockAndStartsAfresh)
{
    tessik_buffer buf;
    tessik_buffer_init_full(&buf, nullptr, 0, TESSIK_BUFFER_NUL_TERMINATED, recording_realloc,
                            counting_free);
    tessik_buffer_add(&buf, "abc", 3);
    size_t len = 0;
    // Steal empties the block, length and size but keeps the flags and functions, so the same
    // buffer can be filled again without an init.
    char *text = static_cast<char *>(tessik_buffer_steal(&buf, &len));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("abc", text);
    EXPECT_EQ(3u, len);
    EXPECT_EQ(nullptr, buf.bytes);
    EXPECT_EQ(0u, buf.len);
    EXPECT_EQ(0u, buf.size);
    EXPECT_EQ(TESSIK_BUFFER_NUL_TERMINATED, buf.flags);
    EXPECT_EQ(counting_free, buf.frelease);

    rec.sizes.clear();
    tessik_buffer_add(&buf, "de", 2);
    // Starting over from size 0, the 3 bytes needed are raised to the floor of 16 in a single
    // request.
    EXPECT_EQ(std::vector<size_t>{16}, rec.sizes);
    EXPECT_STREQ("de", static_cast<const char *>(buf.bytes));
    // `text` is still allocated here, so a different address proves that the buffer no longer uses
    // the stolen block.
    EXPECT_NE(static_cast<void *>(text), buf.bytes);
    free(text);

    tessik_buffer_uninit(&buf);
    // The stolen block went through plain free above, so the one release counted is that of the
    // second block.
    EXPECT_EQ(1, releases);
}

TEST_F(BufferTest, NulTerminatedStealIsAStringEvenWhenEmpty)
{
    /* Nothing appended, emptied by a reset, or a block handed in whole: the
     * stolen block must still read as the contents. */
    tessik_buffer buf;

    ASSERT_TRUE(tessik_buffer_init_null(&buf, 0));
    // In the NUL-terminated mode a null result means failure; an empty buffer yields a block
    // holding just the NUL.
    char *text = static_cast<char *>(tessik_buffer_steal(&buf, nullptr));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    free(text);
    tessik_buffer_uninit(&buf);

    ASSERT_TRUE(tessik_buffer_init_null(&buf, 8));
    tessik_buffer_add(&buf, "old", 3);
    // The reset has to write a NUL at the start, or the block would still read as "old".
    ASSERT_TRUE(tessik_buffer_reset(&buf, 0));
    EXPECT_STREQ("", static_cast<const char *>(buf.bytes));
    text = static_cast<char *>(tessik_buffer_steal(&buf, nullptr));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    free(text);
    tessik_buffer_uninit(&buf);

    // Three bytes without a terminator fill this block completely. It must have grown to at least
    // 4 bytes by the time steal returns, while the reported length stays 3.
    char *block = static_cast<char *>(malloc(3));
    memcpy(block, "xyz", 3);
    tessik_buffer_init_full(&buf, block, 3, TESSIK_BUFFER_NUL_TERMINATED, recording_realloc, free);
    size_t len = 0;
    text = static_cast<char *>(tessik_buffer_steal(&buf, &len));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("xyz", text);
    EXPECT_EQ(3u, len);
    free(text);
    tessik_buffer_uninit(&buf);
}

TEST_F(BufferTest, PlainStealOfABufferWithoutBlockGivesNothing)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init(&buf, 0));
    size_t len = 7;
    // Here NULL is the proper result for empty contents. The length is set to 0 and the buffer
    // stays usable, which tells it apart from a refused steal.
    EXPECT_EQ(nullptr, tessik_buffer_steal(&buf, &len));
    EXPECT_EQ(0u, len);
    EXPECT_TRUE(tessik_buffer_ok(&buf));
    tessik_buffer_uninit(&buf);
}

/* A plain buffer made with a reserve of 0, or stolen from, has no block.
 * Adding an empty piece to it (an empty string among the pieces of a text)
 * is no failure: no report, and the room handed out is a real pointer. */
TEST_F(BufferTest, EmptyAppendsToABufferWithoutBlockSucceed)
{
    struct Case {
        const char *name;
        bool steal_first;
        void (*append)(tessik_buffer *);
    };
    const Case CASES[] = {
        {"add", false, [](tessik_buffer *b) { tessik_buffer_add(b, "", static_cast<size_t>(-1)); }},
        {"add after steal", true, [](tessik_buffer *b) { tessik_buffer_add(b, "x", 0); }},
        {"append", false, [](tessik_buffer *b) { EXPECT_NE(nullptr, tessik_buffer_append(b, 0)); }},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        tessik_buffer buf;
        ASSERT_TRUE(tessik_buffer_init(&buf, 0));
        if (c.steal_first) {
            tessik_buffer_add(&buf, "ab", 2);
            free(tessik_buffer_steal(&buf, nullptr));
        }
        ASSERT_EQ(nullptr, buf.bytes);
        EXPECT_EQ("", stderr_of([&] { c.append(&buf); }));
        EXPECT_TRUE(tessik_buffer_ok(&buf));
        EXPECT_EQ(0u, buf.len);
        tessik_buffer_add(&buf, "cd", 2);
        EXPECT_EQ("cd", contents(buf));
        tessik_buffer_uninit(&buf);
    }
}

TEST_F(BufferTest, ResetNeverShrinks)
{
    struct Case {
        size_t reserve;
        size_t size_after;
        size_t reallocations;
    };
    /* Starting from a block of 16 bytes. Equal to the size still asks for
     * exactly that size again. */
    constexpr Case CASES[] = {{0, 16, 0}, {15, 16, 0}, {16, 16, 1}, {100, 100, 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.reserve);
        tessik_buffer buf;
        tessik_buffer_init_full(&buf, nullptr, 0, 0, recording_realloc, free);
        tessik_buffer_add(&buf, "0123456789", 10);
        rec.sizes.clear();
        ASSERT_TRUE(tessik_buffer_reset(&buf, c.reserve));
        EXPECT_EQ(0u, buf.len);
        EXPECT_EQ(c.size_after, buf.size);
        EXPECT_EQ(c.reallocations, rec.sizes.size());
        tessik_buffer_uninit(&buf);
    }
}

TEST_F(BufferTest, ResetReportsAFailedGrowth)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init(&buf, 4));
    tessik_alloc_fail_after(0);
    std::string err = stderr_of([&] { EXPECT_FALSE(tessik_buffer_reset(&buf, 64)); });
    EXPECT_EQ(not_reached("buffer_realloc"), err);
    EXPECT_FALSE(tessik_buffer_ok(&buf));
    // The failed growth leaves the old size in place; it is 4 because init reserves exactly what
    // it is asked for.
    EXPECT_EQ(4u, buf.size);
    tessik_buffer_uninit(&buf);
}

TEST_F(BufferTest, SizeLimitsAreReportedWithoutFailingTheBuffer)
{
    /* terminator + length wraps around to 0 for SIZE_MAX in the
     * NUL-terminated mode; it must not pass for a small append. */
    struct Case {
        int flags;
        size_t len;
        size_t append;
    };
    constexpr Case CASES[] = {
        {TESSIK_BUFFER_NUL_TERMINATED, 0, SIZE_MAX},
        {TESSIK_BUFFER_NUL_TERMINATED, 0, SIZE_MAX - 1},
        {0, 1, SIZE_MAX - 1},
        {0, 0, SIZE_MAX},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.len << " " << c.append);
        rec.sizes.clear();
        char block[1] = {};
        tessik_buffer buf;
        tessik_buffer_init_full(&buf, block, c.len, c.flags, recording_realloc, nullptr);
        std::string err =
            stderr_of([&] { EXPECT_EQ(nullptr, tessik_buffer_append(&buf, c.append)); });
        EXPECT_EQ(
            not_true("SIZE_MAX - (terminator + length) > buffer->len", "tessik_buffer_append"),
            err);
        EXPECT_TRUE(tessik_buffer_ok(&buf));
        EXPECT_TRUE(rec.sizes.empty());
    }

    /* A block that is already half of the address space is not doubled. The
     * block pointer is never dereferenced on this path. */
    tessik_buffer buf;
    char block[1] = {};
    tessik_buffer_init_full(&buf, block, SIZE_MAX / 2, 0, recording_realloc, nullptr);
    std::string err = stderr_of([&] { EXPECT_EQ(nullptr, tessik_buffer_append(&buf, 1)); });
    EXPECT_EQ(not_true("buffer->size < SIZE_MAX / 2", "tessik_buffer_append"), err);
    EXPECT_TRUE(tessik_buffer_ok(&buf));
    EXPECT_TRUE(rec.sizes.empty());

    /* A huge append to a small buffer asks for exactly what it needs, and a
     * refusal latches the failure. */
    rec.refuse_from = SIZE_MAX / 4;
    tessik_buffer_init_full(&buf, nullptr, 0, 0, recording_realloc, free);
    err = stderr_of([&] { EXPECT_EQ(nullptr, tessik_buffer_append(&buf, SIZE_MAX / 2)); });
    EXPECT_EQ(std::vector<size_t>{SIZE_MAX / 2}, rec.sizes);
    EXPECT_EQ(not_reached("buffer_realloc") + not_reached("tessik_buffer_append"), err);
    EXPECT_FALSE(tessik_buffer_ok(&buf));
    tessik_buffer_uninit(&buf);
}

TEST_F(BufferTest, NullArgumentsAreReported)
{
    tessik_buffer buf;
    ASSERT_TRUE(tessik_buffer_init(&buf, 0));
    struct Case {
        const char *cond;
        const char *func;
        void (*call)(tessik_buffer *);
    };
    const Case CASES[] = {
        {"buffer != NULL", "tessik_buffer_uninit",
         [](tessik_buffer *) { tessik_buffer_uninit(nullptr); }},
        {"buffer != NULL", "tessik_buffer_append",
         [](tessik_buffer *) { EXPECT_EQ(nullptr, tessik_buffer_append(nullptr, 1)); }},
        {"buffer != NULL", "tessik_buffer_steal",
         [](tessik_buffer *) { EXPECT_EQ(nullptr, tessik_buffer_steal(nullptr, nullptr)); }},
        {"buffer != NULL", "tessik_buffer_reset",
         [](tessik_buffer *) { EXPECT_FALSE(tessik_buffer_reset(nullptr, 0)); }},
        {"buffer != NULL", "tessik_buffer_init",
         [](tessik_buffer *) { EXPECT_FALSE(tessik_buffer_init(nullptr, 0)); }},
        {"buffer != NULL", "tessik_buffer_init_null",
         [](tessik_buffer *) { EXPECT_FALSE(tessik_buffer_init_null(nullptr, 0)); }},
        {"buffer != NULL", "tessik_buffer_init_full",
         [](tessik_buffer *) {
             tessik_buffer_init_full(nullptr, nullptr, 0, 0, nullptr, nullptr);
         }},
        {"buffer != NULL", "tessik_buffer_ok",
         [](tessik_buffer *) { EXPECT_FALSE(tessik_buffer_ok(nullptr)); }},
        {"buffer != NULL", "tessik_buffer_add",
         [](tessik_buffer *) { tessik_buffer_add(nullptr, "a", 1); }},
        {"data != NULL || length == 0", "tessik_buffer_add",
         [](tessik_buffer *b) { tessik_buffer_add(b, nullptr, 1); }},
        {"data != NULL || length == 0", "tessik_buffer_add",
         [](tessik_buffer *b) { tessik_buffer_add(b, nullptr, static_cast<size_t>(-1)); }},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.func);
        EXPECT_EQ(not_true(c.cond, c.func), stderr_of([&] { c.call(&buf); }));
    }
    EXPECT_TRUE(tessik_buffer_ok(&buf));
    EXPECT_EQ(0u, buf.len);
    tessik_buffer_uninit(&buf);
}

} // namespace
