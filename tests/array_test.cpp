#include "array.h"
#include "compat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

/* Elements are plain numbers in the pointers, as the token's search arrays
 * hold handles. */
void *num(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

// Reads num entries, not capacity, and turns them back into integers, so a whole array can be
// compared with one vector and a mismatch prints as numbers.
std::vector<uintptr_t> contents(const tessik_array *array)
{
    std::vector<uintptr_t> out;
    for (uint32_t i = 0; i < array->num; i++)
        out.push_back(reinterpret_cast<uintptr_t>(array->elements[i]));
    return out;
}

/* What the element free function was called on, in order. */
std::vector<uintptr_t> freed;

// A free function receives the element and nothing else, so the log it writes to has to be a
// global. It only notes the number, which is why elements that are no real addresses can go
// through it.
void record_free(void *element)
{
    freed.push_back(reinterpret_cast<uintptr_t>(element));
}

class ArrayTest : public testing::Test
{
  protected:
    // Needed because TearDown frees the array after a case's checks, and with record_free that
    // adds the leftover elements to the log.
    void SetUp() override { freed.clear(); }
    // The value -1 disarms the allocation hook, so a case that stops at a failed ASSERT cannot
    // make an allocation of the next one fail. A case that never set the array member passes null
    // here, which tessik_array_free accepts.
    void TearDown() override
    {
        tessik_alloc_fail_after(-1);
        tessik_array_free(array);
    }

    // Pushes 1 to count and starts again at 1 on every call, whatever the array already holds. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void fill(tessik_array *a, uintptr_t count)
    {
        for (uintptr_t i = 1; i <= count; i++)
            ASSERT_TRUE(tessik_array_push(a, num(i)));
    }

    tessik_array *array = nullptr;
};

TEST_F(ArrayTest, GrowsByDoublingFromSixteen)
{
    array = tessik_array_new(nullptr);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(0u, array->num);
    EXPECT_EQ(16u, array->capacity);
    EXPECT_EQ(nullptr, array->element_free_func);

    struct Step {
        uintptr_t pushes;
        uint32_t capacity;
    };
    constexpr Step STEPS[] = {{16, 16}, {17, 32}, {32, 32}, {33, 64}, {65, 128}};
    uintptr_t pushed = 0;
    for (const auto &step : STEPS) {
        SCOPED_TRACE(step.pushes);
        while (pushed < step.pushes)
            ASSERT_TRUE(tessik_array_push(array, num(++pushed)));
        EXPECT_EQ(step.pushes, array->num);
        EXPECT_EQ(step.capacity, array->capacity);
    }
    for (uint32_t i = 0; i < array->num; i++)
        ASSERT_EQ(num(i + 1), array->elements[i]);
}

TEST_F(ArrayTest, StoresNullElements)
{
    array = tessik_array_new(record_free);
    ASSERT_NE(nullptr, array);
    ASSERT_TRUE(tessik_array_push(array, nullptr));
    ASSERT_TRUE(tessik_array_insert(array, 0, num(7)));
    // Null counts as an element like any other: it takes a slot, is moved up by the insert and
    // reads back as 0.
    EXPECT_EQ((std::vector<uintptr_t>{7, 0}), contents(array));
}

TEST_F(ArrayTest, InsertShiftsOrAppends)
{
    array = tessik_array_new(nullptr);
    ASSERT_NE(nullptr, array);
    fill(array, 3);

    // An index equal to num is valid and appends. The later inserts go to the front, which moves
    // everything, and to index 2, which moves only 2, 3 and 4.
    ASSERT_TRUE(tessik_array_insert(array, 3, num(4)));
    EXPECT_EQ((std::vector<uintptr_t>{1, 2, 3, 4}), contents(array));
    ASSERT_TRUE(tessik_array_insert(array, 0, num(9)));
    EXPECT_EQ((std::vector<uintptr_t>{9, 1, 2, 3, 4}), contents(array));
    ASSERT_TRUE(tessik_array_insert(array, 2, num(8)));
    EXPECT_EQ((std::vector<uintptr_t>{9, 1, 8, 2, 3, 4}), contents(array));
}

TEST_F(ArrayTest, InsertGrowsAFullArray)
{
    array = tessik_array_new(nullptr);
    ASSERT_NE(nullptr, array);
    fill(array, 16);
    ASSERT_TRUE(tessik_array_insert(array, 0, num(99)));
    EXPECT_EQ(32u, array->capacity);
    ASSERT_EQ(17u, array->num);
    EXPECT_EQ(num(99), array->elements[0]);
    // The old last element now sits at index 16, the first slot the former storage did not have,
    // so growth has to come before the shift.
    EXPECT_EQ(num(16), array->elements[16]);
}

TEST_F(ArrayTest, InsertPastTheEndIsRefused)
{
    array = tessik_array_new(record_free);
    ASSERT_NE(nullptr, array);
    fill(array, 2);

    CaptureStderr();
    // With two elements, index 2 would append and 3 is the first one refused. The refused element
    // is not passed to the free function: it stays with the caller.
    EXPECT_FALSE(tessik_array_insert(array, 3, num(5)));
    EXPECT_EQ("tessik: 'index <= array->num' not true at tessik_array_insert\n",
              GetCapturedStderr());
    EXPECT_EQ((std::vector<uintptr_t>{1, 2}), contents(array));
    EXPECT_TRUE(freed.empty());
}

TEST_F(ArrayTest, RemoveShiftsDownAndFreesOnlyTheRemoved)
{
    array = tessik_array_new(record_free);
    ASSERT_NE(nullptr, array);
    fill(array, 4);

    tessik_array_remove(array, 3);
    EXPECT_EQ((std::vector<uintptr_t>{1, 2, 3}), contents(array));
    tessik_array_remove(array, 0);
    EXPECT_EQ((std::vector<uintptr_t>{2, 3}), contents(array));
    EXPECT_EQ((std::vector<uintptr_t>{4, 1}), freed);
    EXPECT_EQ(16u, array->capacity);
}

TEST_F(ArrayTest, RemovePastTheEndChangesAndFreesNothing)
{
    array = tessik_array_new(record_free);
    ASSERT_NE(nullptr, array);
    fill(array, 2);

    // Index 2 equals num, which insert accepts but remove must not. The largest value catches a
    // check written as index + 1 <= num, where the sum would wrap to 0 and pass.
    for (unsigned int index : {2u, 3u, 0xffffffffu}) {
        SCOPED_TRACE(index);
        CaptureStderr();
        tessik_array_remove(array, index);
        EXPECT_EQ("tessik: 'index < array->num' not true at tessik_array_remove\n",
                  GetCapturedStderr());
        EXPECT_EQ((std::vector<uintptr_t>{1, 2}), contents(array));
        EXPECT_TRUE(freed.empty());
    }
}

TEST_F(ArrayTest, ClearFreesInOrderAndKeepsTheStorage)
{
    array = tessik_array_new(record_free);
    ASSERT_NE(nullptr, array);
    fill(array, 20);
    // Twenty elements have forced one growth, so the later checks can tell kept storage (32) from
    // a reset to the initial 16.
    ASSERT_EQ(32u, array->capacity);

    tessik_array_clear(array);
    EXPECT_EQ(0u, array->num);
    EXPECT_EQ(32u, array->capacity);
    std::vector<uintptr_t> expected;
    for (uintptr_t i = 1; i <= 20; i++)
        expected.push_back(i);
    EXPECT_EQ(expected, freed);

    /* Refilling up to the old capacity must not touch the storage. */
    void **storage = array->elements;
    fill(array, 32);
    EXPECT_EQ(storage, array->elements);
    EXPECT_EQ(32u, array->capacity);
    ASSERT_TRUE(tessik_array_push(array, num(33)));
    EXPECT_EQ(64u, array->capacity);
}

TEST_F(ArrayTest, FreeFreesEveryElement)
{
    // Held in a local, not in the fixture's member, because the test frees it itself and TearDown
    // would otherwise free it a second time.
    tessik_array *a = tessik_array_new(record_free);
    ASSERT_NE(nullptr, a);
    fill(a, 3);
    tessik_array_free(a);
    EXPECT_EQ((std::vector<uintptr_t>{1, 2, 3}), freed);

    tessik_array_free(nullptr);
}

TEST_F(ArrayTest, ElementsWithoutAFreeFunctionStayTheCallers)
{
    /* Heap elements under ASan: freeing them here would be a double free,
     * forgetting them there a leak. */
    std::vector<std::unique_ptr<int>> owned;
    array = tessik_array_new(nullptr);
    ASSERT_NE(nullptr, array);
    for (int i = 0; i < 3; i++) {
        owned.push_back(std::make_unique<int>(i));
        ASSERT_TRUE(tessik_array_push(array, owned.back().get()));
    }
    tessik_array_remove(array, 1);
    tessik_array_clear(array);
    // Reading the removed element proves that neither the remove nor the clear released it.
    EXPECT_EQ(1, *owned[1]);
}

TEST_F(ArrayTest, ElementsWithAFreeFunctionAreTheArrays)
{
    array = tessik_array_new(free);
    ASSERT_NE(nullptr, array);
    for (int i = 0; i < 20; i++)
        ASSERT_TRUE(tessik_array_push(array, tessik_malloc(8)));
    tessik_array_remove(array, 5);
    /* The rest is freed by TearDown; ASan reports any that is not. */
}

TEST_F(ArrayTest, NewFailsCleanlyWhenMemoryRunsOut)
{
    // The number is how many allocations succeed before one fails: 0 hits the array record, 1 lets
    // the record through and hits the element storage. In the second case the record must be
    // released again.
    for (long n : {0L, 1L}) {
        SCOPED_TRACE(n);
        // The failure counter is compared with its value beforehand; a rise of exactly one shows
        // that the armed failure was really reached.
        unsigned long before = tessik_alloc_failures();
        tessik_alloc_fail_after(n);
        CaptureStderr();
        EXPECT_EQ(nullptr, tessik_array_new(nullptr));
        std::string report = GetCapturedStderr();
        EXPECT_EQ(before + 1, tessik_alloc_failures());
        /* Only the storage's failure is reported; a missing record is an
         * ordinary NULL answer. */
        EXPECT_EQ(n == 0 ? "" : "tessik: 'new_memory != NULL' not true at maybe_expand_array\n",
                  report);
    }
}

TEST_F(ArrayTest, FailedGrowthLeavesTheArrayAsItWas)
{
    array = tessik_array_new(record_free);
    ASSERT_NE(nullptr, array);
    // Sixteen elements fill the first storage exactly, so the next push or insert has to allocate.
    fill(array, 16);
    void **storage = array->elements;

    tessik_alloc_fail_after(0);
    CaptureStderr();
    EXPECT_FALSE(tessik_array_push(array, num(17)));
    EXPECT_EQ("tessik: 'new_memory != NULL' not true at maybe_expand_array\n"
              "tessik: shouldn't be reached at tessik_array_push\n",
              GetCapturedStderr());

    // Armed a second time because the failed push has used up the first failure.
    tessik_alloc_fail_after(0);
    CaptureStderr();
    EXPECT_FALSE(tessik_array_insert(array, 0, num(17)));
    EXPECT_EQ("tessik: 'new_memory != NULL' not true at maybe_expand_array\n"
              "tessik: shouldn't be reached at tessik_array_insert\n",
              GetCapturedStderr());

    EXPECT_EQ(16u, array->num);
    EXPECT_EQ(16u, array->capacity);
    EXPECT_EQ(storage, array->elements);
    // An insert at 0 that shifted before it tried to grow would have disturbed this element.
    EXPECT_EQ(num(1), array->elements[0]);
    EXPECT_TRUE(freed.empty());

    /* The hook fails one allocation only: the next push grows. */
    ASSERT_TRUE(tessik_array_push(array, num(17)));
    EXPECT_EQ(32u, array->capacity);
}

} // namespace
