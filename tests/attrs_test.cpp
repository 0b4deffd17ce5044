#include "attrs.h"
#include "compat.h"
#include "hash.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using tessik::AttrsPtr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr CK_ULONG UNAVAILABLE = CK_UNAVAILABLE_INFORMATION;

/* A record over a string literal (length without the NUL). */
CK_ATTRIBUTE text(CK_ATTRIBUTE_TYPE type, const char *value)
{
    // The record borrows the literal. The cast is needed because pValue is not const, but the
    // memory must not be written or freed, so these records go to the copying builds and not to
    // tessik_attrs_take.
    return {type, const_cast<char *>(value), static_cast<CK_ULONG>(strlen(value))};
}

/* A heap copy of a string, for the taking operations. */
void *heap(const char *value)
{
    // The array that takes this block later frees it, so it comes from the library's own
    // allocator. The result is not checked for null: call this before tessik_alloc_fail_after()
    // arms the hook. The NUL is copied too, but callers pass the length without it, as in
    // heap("new") with 3.
    void *copy = tessik_malloc(strlen(value) + 1);
    memcpy(copy, value, strlen(value) + 1);
    return copy;
}

/* One line per array: "type=value" for each attribute, in order; a null
 * value shows as <null/length>. Makes the expected arrays readable. */
std::string describe(const CK_ATTRIBUTE *attrs)
{
    std::string out;
    for (CK_ULONG i = 0; i < tessik_attrs_count(attrs); i++) {
        const CK_ATTRIBUTE &a = attrs[i];
        if (!out.empty()) out += ' ';
        out += std::to_string(a.type) + '=';
        if (a.pValue == nullptr)
            out +=
                "<null/" +
                (a.ulValueLen == UNAVAILABLE ? std::string("-1") : std::to_string(a.ulValueLen)) +
                '>';
        else
            out.append(static_cast<const char *>(a.pValue), a.ulValueLen);
    }
    return out;
}

// Builds an owned array from a braced list. The values are copied during the call, so the list and
// its records may be temporaries. A failed build comes back as an empty pointer, which the caller
// has to check if it matters.
AttrsPtr make(std::initializer_list<CK_ATTRIBUTE> records)
{
    return AttrsPtr{tessik_attrs_buildn(nullptr, records.begin(), records.size())};
}

class AttrsTest : public testing::Test
{
  protected:
    // The hook outlives a single test, so it is switched off here as well. This also runs when a
    // failed ASSERT leaves a test early, and keeps later tests from seeing allocation failures
    // they did not ask for.
    void TearDown() override { tessik_alloc_fail_after(-1); }
};

TEST_F(AttrsTest, NullIsAnEmptyArray)
{
    // Reading, finding, removing and freeing all accept null and treat it as an array without
    // records.
    EXPECT_EQ(0u, tessik_attrs_count(nullptr));
    EXPECT_TRUE(tessik_attrs_terminator(nullptr));
    EXPECT_EQ(nullptr, tessik_attrs_find(nullptr, CKA_LABEL));
    EXPECT_FALSE(tessik_attrs_remove(nullptr, CKA_LABEL));
    tessik_attrs_free(nullptr);

    // Duplicating null gives a real block holding just the end marker, not null, because a null
    // result stands for failure.
    AttrsPtr dup{tessik_attrs_dup(nullptr)};
    ASSERT_NE(nullptr, dup);
    EXPECT_EQ(0u, tessik_attrs_count(dup.get()));
    EXPECT_TRUE(tessik_attrs_terminator(dup.get()));

    // The cast matters in a variadic call: the list must end with a null of the pointer type that
    // is read back, and no parameter type is there to convert it.
    AttrsPtr built{tessik_attrs_build(nullptr, (CK_ATTRIBUTE *)nullptr)};
    ASSERT_NE(nullptr, built);
    EXPECT_EQ(0u, tessik_attrs_count(built.get()));
}

TEST_F(AttrsTest, BuildReplacesInPlaceAndAppendsInOrder)
{
    // The second list mixes new types with one already present. Type 1 keeps its place at the
    // front and only its value changes, while 3 and 4 go to the end in the order given.
    const CK_ATTRIBUTE first[] = {text(1, "one"), text(2, "two")};
    const CK_ATTRIBUTE second[] = {text(3, "three"), text(1, "uno"), text(4, "four")};

    AttrsPtr attrs{tessik_attrs_buildn(nullptr, first, 2)};
    ASSERT_NE(nullptr, attrs);
    // release() runs before the build, so the smart pointer no longer owns a block that the call
    // may move, or free on failure. Passing get() instead would make reset() free the old block a
    // second time.
    attrs.reset(tessik_attrs_buildn(attrs.release(), second, 3));
    ASSERT_NE(nullptr, attrs);
    EXPECT_EQ("1=uno 2=two 3=three 4=four", describe(attrs.get()));

    /* The varargs form behaves the same; NULL ends the list. */
    CK_ATTRIBUTE two = text(2, "dos"), five = text(5, "five");
    attrs.reset(tessik_attrs_build(attrs.release(), &two, &five, (CK_ATTRIBUTE *)nullptr));
    ASSERT_NE(nullptr, attrs);
    EXPECT_EQ("1=uno 2=dos 3=three 4=four 5=five", describe(attrs.get()));

    /* Values are copies, not the caller's memory. */
    EXPECT_NE(two.pValue, tessik_attrs_find(attrs.get(), 2)->pValue);
}

TEST_F(AttrsTest, OnlyTypesPresentBeforeTheCallAreReplaced)
{
    const CK_ATTRIBUTE twice[] = {text(7, "a"), text(7, "b")};

    // Neither record finds a 7 in the array as it was before the call, so both are appended and
    // the duplicate type stays.
    AttrsPtr one_call{tessik_attrs_buildn(nullptr, twice, 2)};
    EXPECT_EQ("7=a 7=b", describe(one_call.get()));

    // Split over two calls, the second record does find the 7 stored by the first, and replaces
    // it.
    AttrsPtr two_calls{tessik_attrs_buildn(nullptr, twice, 1)};
    two_calls.reset(tessik_attrs_buildn(two_calls.release(), twice + 1, 1));
    EXPECT_EQ("7=b", describe(two_calls.get()));

    /* A type present before the call is found again for every incoming
     * record: the last one wins and no second record appears. */
    const CK_ATTRIBUTE again[] = {text(7, "c"), text(7, "d")};
    two_calls.reset(tessik_attrs_buildn(two_calls.release(), again, 2));
    EXPECT_EQ("7=d", describe(two_calls.get()));
}

TEST_F(AttrsTest, EndMarkerRecordsAreSkipped)
{
    // A stored end marker would cut the array short: everything after it would be out of reach and
    // this result would read "1=a". The record is dropped and the ones after it move up.
    const CK_ATTRIBUTE records[] = {text(1, "a"), text(CKA_ARRAY_END, "x"), text(2, "b")};
    AttrsPtr attrs{tessik_attrs_buildn(nullptr, records, 3)};
    EXPECT_EQ("1=a 2=b", describe(attrs.get()));

    CK_ATTRIBUTE end = text(CKA_ARRAY_END, "x");
    attrs.reset(tessik_attrs_build(attrs.release(), &end, (CK_ATTRIBUTE *)nullptr));
    EXPECT_EQ("1=a 2=b", describe(attrs.get()));

    /* The taken value cannot be stored, so it is freed (ASan: no leak). */
    attrs.reset(tessik_attrs_take(attrs.release(), CKA_ARRAY_END, heap("x"), 1));
    EXPECT_EQ("1=a 2=b", describe(attrs.get()));
}

TEST_F(AttrsTest, CopiesKeepEmptyAndMissingValuesApart)
{
    char empty[1] = {'z'};
    const CK_ATTRIBUTE records[] = {
        {1, empty, 0},
        {2, nullptr, 5},
        {3, nullptr, UNAVAILABLE},
    };
    AttrsPtr attrs{tessik_attrs_buildn(nullptr, records, 3)};
    ASSERT_EQ(3u, tessik_attrs_count(attrs.get()));

    EXPECT_NE(nullptr, attrs.get()[0].pValue);
    EXPECT_NE(static_cast<void *>(empty), attrs.get()[0].pValue);
    EXPECT_EQ(0u, attrs.get()[0].ulValueLen);
    EXPECT_EQ("1= 2=<null/5> 3=<null/-1>", describe(attrs.get()));

    AttrsPtr dup{tessik_attrs_dup(attrs.get())};
    EXPECT_EQ(describe(attrs.get()), describe(dup.get()));
    EXPECT_NE(nullptr, dup.get()[0].pValue);
    EXPECT_NE(attrs.get()[0].pValue, dup.get()[0].pValue);
}

TEST_F(AttrsTest, TakeKeepsTheGivenPointer)
{
    AttrsPtr attrs = make({text(1, "old")});
    void *fresh = heap("new");
    attrs.reset(tessik_attrs_take(attrs.release(), 1, fresh, 3));
    ASSERT_NE(nullptr, attrs);
    // Comparing addresses proves that the value was stored without a copy. The array now owns the
    // block, so the test must not free it.
    EXPECT_EQ(fresh, attrs.get()[0].pValue);

    void *added = heap("added");
    attrs.reset(tessik_attrs_take(attrs.release(), 2, added, 5));
    EXPECT_EQ("1=new 2=added", describe(attrs.get()));
    EXPECT_EQ(added, attrs.get()[1].pValue);

    // A null value is stored as a record of its own; it does not mean "remove" or "ignore".
    attrs.reset(tessik_attrs_take(attrs.release(), 3, nullptr, 0));
    EXPECT_EQ("1=new 2=added 3=<null/0>", describe(attrs.get()));
}

TEST_F(AttrsTest, MergeMovesValuesIn)
{
    struct Case {
        bool replace;
        const char *expected;
    };
    constexpr Case CASES[] = {
        {true, "1=uno 2=two 3=tres"},
        {false, "1=one 2=two 3=tres"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.replace);
        AttrsPtr attrs = make({text(1, "one"), text(2, "two")});
        CK_ATTRIBUTE *merge = make({text(1, "uno"), text(3, "tres")}).release();
        void *tres = merge[1].pValue;
        attrs.reset(tessik_attrs_merge(attrs.release(), merge, c.replace));
        ASSERT_NE(nullptr, attrs);
        EXPECT_EQ(c.expected, describe(attrs.get()));
        /* Moved, not copied; the merged array's block and the values not
         * kept are freed (ASan: no leak). */
        EXPECT_EQ(tres, tessik_attrs_find(attrs.get(), 3)->pValue);
    }

    CK_ATTRIBUTE *merge = make({text(1, "uno")}).release();
    AttrsPtr same{tessik_attrs_merge(nullptr, merge, true)};
    EXPECT_EQ(merge, same.get());
    EXPECT_EQ("1=uno", describe(same.get()));
}

TEST_F(AttrsTest, TypedFindsPassOverUnusableRecords)
{
    const CK_BBOOL yes = CK_TRUE;
    const CK_ULONG four = 4, word = 0x12345678;
    const CK_BBOOL two = 2; /* copied as stored, not normalised */
    // For each type the first two records are unusable, one for its wrong size and one for its
    // null value, and the third is good. The good ones sit at index 2 for CKA_TOKEN and index 5
    // for CKA_CLASS.
    const CK_ATTRIBUTE records[] = {
        {CKA_TOKEN, const_cast<CK_ULONG *>(&four), 4},
        {CKA_TOKEN, nullptr, 1},
        {CKA_TOKEN, const_cast<CK_BBOOL *>(&two), 1},
        {CKA_CLASS, const_cast<CK_BBOOL *>(&yes), 1},
        {CKA_CLASS, nullptr, sizeof(CK_ULONG)},
        {CKA_CLASS, const_cast<CK_ULONG *>(&word), sizeof(CK_ULONG)},
    };
    AttrsPtr attrs{tessik_attrs_buildn(nullptr, records, 6)};

    CK_BBOOL b = 0x55;
    CK_ULONG u = 0x55;
    EXPECT_TRUE(tessik_attrs_find_bool(attrs.get(), CKA_TOKEN, &b));
    EXPECT_EQ(2, b);
    EXPECT_TRUE(tessik_attrs_findn_bool(records, 6, CKA_TOKEN, &b));
    EXPECT_TRUE(tessik_attrs_find_ulong(attrs.get(), CKA_CLASS, &u));
    EXPECT_EQ(word, u);
    EXPECT_TRUE(tessik_attrs_findn_ulong(records, 6, CKA_CLASS, &u));

    /* Within the count only unusable records of the type: not found, and
     * the out-parameters untouched. */
    b = 0x55;
    u = 0x55;
    // The counts 2 and 5 stop just before the good record of each type, at index 2 and index 5.
    EXPECT_FALSE(tessik_attrs_findn_bool(records, 2, CKA_TOKEN, &b));
    EXPECT_FALSE(tessik_attrs_findn_ulong(records, 5, CKA_CLASS, &u));
    EXPECT_FALSE(tessik_attrs_find_bool(attrs.get(), CKA_LABEL, &b));
    EXPECT_FALSE(tessik_attrs_find_ulong(nullptr, CKA_CLASS, &u));
    EXPECT_EQ(0x55, b);
    EXPECT_EQ(0x55u, u);
}

TEST_F(AttrsTest, FindValidPassesOverEmptyAndUnavailableValues)
{
    char x[] = "x";
    const CK_ATTRIBUTE records[] = {
        {CKA_LABEL, nullptr, 3},  {CKA_LABEL, x, 0},  {CKA_LABEL, x, UNAVAILABLE},
        text(CKA_LABEL, "label"), text(CKA_ID, "id"),
    };
    CK_ATTRIBUTE *attrs = const_cast<CK_ATTRIBUTE *>(records);

    EXPECT_EQ(attrs, tessik_attrs_findn(attrs, 5, CKA_LABEL));
    EXPECT_EQ(attrs + 4, tessik_attrs_findn(attrs, 5, CKA_ID));
    EXPECT_EQ(nullptr, tessik_attrs_findn(attrs, 4, CKA_ID));

    /* An array with the same records, for the end-marked finds. */
    CK_ATTRIBUTE block[6];
    memcpy(block, records, sizeof records);
    block[5].type = CKA_ARRAY_END;

    EXPECT_EQ(block, tessik_attrs_find(block, CKA_LABEL));
    EXPECT_EQ(block + 3, tessik_attrs_find_valid(block, CKA_LABEL));
    size_t length = 99;
    EXPECT_EQ(records[3].pValue, tessik_attrs_find_value(block, CKA_LABEL, &length));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(records[4].pValue, tessik_attrs_find_value(block, CKA_ID, nullptr));

    length = 99;
    EXPECT_EQ(nullptr, tessik_attrs_find_value(block, CKA_VALUE, &length));
    EXPECT_EQ(99u, length);
    block[3].type = CKA_VALUE; /* leaves only unusable labels */
    EXPECT_EQ(nullptr, tessik_attrs_find_valid(block, CKA_LABEL));
    EXPECT_EQ(nullptr, tessik_attrs_find_value(block, CKA_LABEL, &length));
    EXPECT_EQ(99u, length);
}

TEST_F(AttrsTest, RemoveTakesOnlyTheFirstOfItsType)
{
    const CK_ATTRIBUTE twice[] = {text(1, "a"), text(2, "b"), text(1, "c"), text(3, "d")};
    AttrsPtr attrs{tessik_attrs_buildn(nullptr, twice, 4)};
    // Kept to show that removal works inside the same block. The function returns only whether it
    // removed something, so the caller's pointer has to stay valid.
    const CK_ATTRIBUTE *block = attrs.get();

    EXPECT_FALSE(tessik_attrs_remove(attrs.get(), 9));
    EXPECT_EQ("1=a 2=b 1=c 3=d", describe(attrs.get()));

    // Of the two records of type 1 the first goes, and those behind it move down one place with
    // their order kept.
    EXPECT_TRUE(tessik_attrs_remove(attrs.get(), 1));
    EXPECT_EQ("2=b 1=c 3=d", describe(attrs.get()));
    EXPECT_TRUE(tessik_attrs_remove(attrs.get(), 3));
    EXPECT_EQ("2=b 1=c", describe(attrs.get()));
    EXPECT_EQ(block, attrs.get());

    /* A shrunk array still grows correctly. */
    attrs.reset(tessik_attrs_buildn(attrs.release(), twice + 3, 1));
    EXPECT_EQ("2=b 1=c 3=d", describe(attrs.get()));
}

TEST_F(AttrsTest, PurgeDropsUnavailableAttributes)
{
    struct Case {
        const char *name;
        std::initializer_list<CK_ULONG> lengths; /* for types 1, 2, 3, ... */
        const char *expected;
    };
    const Case CASES[] = {
        {"middle", {1, UNAVAILABLE, 1}, "1=a 3=c"},
        {"first and last", {UNAVAILABLE, 1, UNAVAILABLE}, "2=b"},
        {"none", {1, 1}, "1=a 2=b"},
        {"all", {UNAVAILABLE, UNAVAILABLE}, ""},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        CK_ATTRIBUTE *attrs = tessik_attrs_build(nullptr, (CK_ATTRIBUTE *)nullptr);
        CK_ATTRIBUTE_TYPE type = 1;
        for (CK_ULONG length : c.lengths) {
            /* Every dropped record still owns a value: ASan checks that it
             * is freed. */
            char letter[] = {static_cast<char>('a' + type - 1), '\0'};
            attrs = tessik_attrs_take(attrs, type++, heap(letter), length);
            ASSERT_NE(nullptr, attrs);
        }
        tessik_attrs_purge(attrs);
        EXPECT_EQ(c.expected, describe(attrs));
        tessik_attrs_free(attrs);
    }

    CaptureStderr();
    tessik_attrs_purge(nullptr);
    EXPECT_EQ("tessik: 'attrs != NULL' not true at tessik_attrs_purge\n", GetCapturedStderr());
}

TEST_F(AttrsTest, MatchValue)
{
    char abc[] = "abc", abd[] = "abd";
    const CK_ATTRIBUTE attr = {CKA_LABEL, abc, 3};
    const CK_ATTRIBUTE empty = {CKA_LABEL, nullptr, 0};
    const CK_ATTRIBUTE unavailable = {CKA_LABEL, nullptr, UNAVAILABLE};
    const CK_ATTRIBUTE unavailable_value = {CKA_LABEL, abc, UNAVAILABLE};

    struct Case {
        const char *name;
        const CK_ATTRIBUTE *attr;
        const void *value;
        size_t length;
        bool expected;
    };
    const Case CASES[] = {
        {"same bytes", &attr, "abc", 3, true},
        {"same pointer", &attr, abc, 3, true},
        {"other bytes", &attr, abd, 3, false},
        {"shorter", &attr, "ab", 2, false},
        {"measured string", &attr, "abc", (size_t)-1, true},
        {"measured other string", &attr, "abcd", (size_t)-1, false},
        {"any top-bit length measures", &attr, "abc", SIZE_MAX / 2 + 1, true},
        {"null attribute", nullptr, "abc", 3, false},
        {"null value", &attr, nullptr, 3, false},
        {"null attribute value", &empty, "", 0, false},
        {"both null", &empty, nullptr, 0, true},
        {"measured null is not measured", &attr, nullptr, (size_t)-1, false},
        {"measured null, unavailable null", &unavailable, nullptr, (size_t)-1, true},
        {"measured null, unavailable value", &unavailable_value, nullptr, (size_t)-1, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, tessik_attr_match_value(c.attr, c.value, c.length));
    }
}

TEST_F(AttrsTest, AttrEqual)
{
    char one[] = "abc", two[] = "abc";
    const CK_ATTRIBUTE a = {CKA_LABEL, one, 3};
    const CK_ATTRIBUTE b = {CKA_LABEL, two, 3};
    const CK_ATTRIBUTE other_type = {CKA_ID, two, 3};
    const CK_ATTRIBUTE other_value = text(CKA_LABEL, "abd");
    const CK_ATTRIBUTE unavailable = {CKA_LABEL, nullptr, UNAVAILABLE};
    const CK_ATTRIBUTE string_length = {CKA_LABEL, two, UNAVAILABLE};

    struct Case {
        const char *name;
        const CK_ATTRIBUTE *one, *two;
        bool expected;
    };
    const Case CASES[] = {
        {"two nulls", nullptr, nullptr, true},
        {"null first", nullptr, &a, false},
        {"null second", &a, nullptr, false},
        {"itself", &a, &a, true},
        {"equal copies", &a, &b, true},
        {"other type", &a, &other_type, false},
        {"other value", &a, &other_value, false},
        /* The second length passes through unchanged: all bits set asks
         * for the second value to be measured as a string. */
        {"second measured", &a, &string_length, true},
        {"unavailable pair", &unavailable, &unavailable, true},
        {"unavailable null against a value", &a, &unavailable, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, tessik_attr_equal(c.one, c.two));
    }
}

TEST_F(AttrsTest, MatchTemplates)
{
    const CK_BBOOL yes = CK_TRUE;
    const CK_ATTRIBUTE records[] = {text(CKA_LABEL, "first"), text(CKA_ID, "id"),
                                    text(CKA_LABEL, "second")};
    AttrsPtr attrs{tessik_attrs_buildn(nullptr, records, 3)};

    const CK_ATTRIBUTE label = text(CKA_LABEL, "first");
    const CK_ATTRIBUTE id = text(CKA_ID, "id");
    const CK_ATTRIBUTE second = text(CKA_LABEL, "second");
    const CK_ATTRIBUTE token = {CKA_TOKEN, const_cast<CK_BBOOL *>(&yes), 1};
    const CK_ATTRIBUTE wrong_id = text(CKA_ID, "di");

    struct Case {
        const char *name;
        std::initializer_list<CK_ATTRIBUTE> match;
        bool expected;
    };
    const Case CASES[] = {
        {"empty", {}, true},
        {"one", {id}, true},
        {"all", {label, id}, true},
        {"absent type", {label, token}, false},
        {"other value", {wrong_id}, false},
        /* Only the first attribute of a type is compared. */
        {"later of a type", {second}, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, tessik_attrs_matchn(attrs.get(), c.match.begin(), c.match.size()));
        AttrsPtr match{tessik_attrs_buildn(nullptr, c.match.begin(), c.match.size())};
        EXPECT_EQ(c.expected, tessik_attrs_match(attrs.get(), match.get()));
    }

    EXPECT_TRUE(tessik_attrs_match(attrs.get(), nullptr));
    EXPECT_TRUE(tessik_attrs_match(nullptr, nullptr));
    EXPECT_TRUE(tessik_attrs_matchn(nullptr, nullptr, 0));
    EXPECT_FALSE(tessik_attrs_matchn(nullptr, &id, 1));
}

TEST_F(AttrsTest, HashCoversTypeAndValue)
{
    EXPECT_EQ(0u, tessik_attr_hash(nullptr));

    char one[] = "value", two[] = "value";
    const CK_ATTRIBUTE a = {CKA_LABEL, one, 5};
    const CK_ATTRIBUTE b = {CKA_LABEL, two, 5};
    const CK_ATTRIBUTE other_type = {CKA_ID, one, 5};
    const CK_ATTRIBUTE shorter = {CKA_LABEL, one, 4};
    const CK_ATTRIBUTE no_value = {CKA_LABEL, nullptr, 0};

    uint32_t expected;
    CK_ATTRIBUTE_TYPE type = CKA_LABEL;
    // The expected hash is fed the bytes of the type and then those of the value, as pointer and
    // length pairs ended by a null pointer. The 5 is cast because a variadic call would otherwise
    // pass an int where a size_t is read.
    tessik_hash_murmur3(&expected, &type, sizeof type, "value", (size_t)5, (void *)nullptr);
    EXPECT_EQ(expected, tessik_attr_hash(&a));
    EXPECT_EQ(tessik_attr_hash(&a), tessik_attr_hash(&b));
    EXPECT_NE(tessik_attr_hash(&a), tessik_attr_hash(&other_type));
    EXPECT_NE(tessik_attr_hash(&a), tessik_attr_hash(&shorter));

    // A null value adds no piece at all, so the hash is that of the type alone.
    tessik_hash_murmur3(&expected, &type, sizeof type, (void *)nullptr);
    EXPECT_EQ(expected, tessik_attr_hash(&no_value));
}

/* Each building operation, made to fail at every allocation it makes in
 * turn: it must answer NULL with the report of the failing step and leave
 * nothing allocated (the ASan build checks for leaks). */
TEST_F(AttrsTest, FailedBuildsLeaveNothingBehind)
{
    const CK_ATTRIBUTE add[] = {text(1, "uno"), text(3, "three"), {4, nullptr, 2}, text(5, "")};
    const std::string resize = "tessik: 'new_memory != NULL' not true at attrs_build\n";
    const std::string copy = "tessik: 'attr->pValue != NULL' not true at attrs_build\n";

    /* Each operation switches the hook on (fail after `n` allocations)
     * just before the call under test. */
    struct Op {
        const char *name;
        CK_ATTRIBUTE *(*run)(CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *add, long n);
    };
    const Op OPS[] = {
        {"buildn",
         [](CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *a, long n) {
             tessik_alloc_fail_after(n);
             return tessik_attrs_buildn(attrs, a, 4);
         }},
        {"build",
         [](CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *a, long n) {
             tessik_alloc_fail_after(n);
             return tessik_attrs_build(attrs, &a[0], &a[1], &a[2], &a[3], (CK_ATTRIBUTE *)nullptr);
         }},
        {"take",
         [](CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *, long n) {
             void *value = heap("uno");
             tessik_alloc_fail_after(n);
             return tessik_attrs_take(attrs, 1, value, 3);
         }},
        {"merge",
         [](CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *a, long n) {
             CK_ATTRIBUTE *merge = tessik_attrs_buildn(nullptr, a, 4);
             tessik_alloc_fail_after(n);
             return tessik_attrs_merge(attrs, merge, true);
         }},
        {"merge keeping",
         [](CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *a, long n) {
             CK_ATTRIBUTE *merge = tessik_attrs_buildn(nullptr, a, 4);
             tessik_alloc_fail_after(n);
             return tessik_attrs_merge(attrs, merge, false);
         }},
        {"dup",
         [](CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *, long n) {
             tessik_alloc_fail_after(n);
             CK_ATTRIBUTE *dup = tessik_attrs_dup(attrs);
             tessik_alloc_fail_after(-1);
             tessik_attrs_free(attrs);
             return dup;
         }},
    };

    for (const auto &op : OPS) {
        SCOPED_TRACE(op.name);
        bool succeeded = false;
        for (long n = 0; n < 10 && !succeeded; n++) {
            SCOPED_TRACE(n);
            CK_ATTRIBUTE *attrs = make({text(1, "one"), text(2, "two")}).release();
            ASSERT_NE(nullptr, attrs);

            unsigned long failures = tessik_alloc_failures();
            CaptureStderr();
            attrs = op.run(attrs, add, n);
            std::string report = GetCapturedStderr();
            bool failed = tessik_alloc_failures() != failures;
            tessik_alloc_fail_after(-1);

            if (!failed) {
                ASSERT_NE(nullptr, attrs);
                EXPECT_EQ("", report);
                succeeded = true;
            } else {
                EXPECT_EQ(nullptr, attrs);
                /* The resize is the first allocation; value copies follow. */
                EXPECT_TRUE(report == (n == 0 ? resize : copy)) << report;
            }
            tessik_attrs_free(attrs);
        }
        EXPECT_TRUE(succeeded);
    }
}

TEST_F(AttrsTest, OverflowingSizesAreRefused)
{
    const std::string report =
        "tessik: 'current <= length && length < SIZE_MAX' not true at attrs_build\n";
    CK_ATTRIBUTE add = text(1, "a");

    CK_ATTRIBUTE *attrs = make({text(1, "one")}).release();
    CaptureStderr();
    // One record plus ULONG_MAX wraps round to 0, which is below the current count, so the check
    // refuses it. It has to do so before reading any records, since only one exists. The array is
    // consumed by the refused call as well and is not freed here.
    EXPECT_EQ(nullptr, tessik_attrs_buildn(attrs, &add, ULONG_MAX));
    EXPECT_EQ(report, GetCapturedStderr());

    CaptureStderr();
    // Nothing wraps here, as 0 plus SIZE_MAX is SIZE_MAX, but the second half of the check refuses
    // it: no room is left to count the end marker.
    EXPECT_EQ(nullptr, tessik_attrs_buildn(nullptr, &add, SIZE_MAX));
    EXPECT_EQ(report, GetCapturedStderr());

    /* A length just below the limit passes the check; the allocation of
     * that many records is what fails then, with its own report. */
    CaptureStderr();
    EXPECT_EQ(nullptr, tessik_attrs_buildn(nullptr, &add, SIZE_MAX - 1));
    EXPECT_EQ("tessik: 'new_memory != NULL' not true at attrs_build\n", GetCapturedStderr());
}

} // namespace
