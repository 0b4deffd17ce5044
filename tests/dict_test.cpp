/* The hash dictionary: growth, iteration order, ownership through the free
 * functions, and the failure paths. */
#include "dict.h"

#include "compat.h"
#include "hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// These tests drive the hash dictionary through its public calls and compare sizes, bucket counts,
// walk order and frees with exact expected values. Numbers cast to pointers serve as keys where
// order and bucket placement matter, while heap strings serve where ownership matters. The free
// functions log each text in one shared list, which the fixture empties before and after each
// test, so a test can check what was freed and in which order. Memory failures are armed by a
// countdown just before the call under test, and the fixture switches the countdown off again
// before it frees the tables.
void *key_of(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

uintptr_t num_of(void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

/* What the free functions were called on, in order: "key:<text>" and
 * "value:<text>". */
std::vector<std::string> freed;

// Logs the text before releasing it, since the string can't be read afterwards. Keys given to an
// owning table must therefore be heap strings, which is why the tests wrap literals in text() when
// they store them and pass bare literals just for lookups.
void free_key(void *p)
{
    freed.push_back(std::string("key:") + (p ? static_cast<char *>(p) : "(null)"));
    free(p);
}

void free_value(void *p)
{
    // A null value does reach this function, and building a std::string from a null pointer is
    // undefined, so the log entry becomes "value:(null)" instead. The free() below accepts null.
    freed.push_back(std::string("value:") + (p ? static_cast<char *>(p) : "(null)"));
    free(p);
}

char *text(const char *s)
{
    return strdup(s);
}

class Dict : public testing::Test
{
  protected:
    void SetUp() override { freed.clear(); }
    void TearDown() override
    {
        // Switching failures off comes first because a failed ASSERT leaves a test early, possibly
        // with a countdown still armed. Freeing the tables then logs any pairs left in them, so
        // the list is cleared last. A table the test never made is still null, which
        // tessik_dict_free accepts.
        tessik_alloc_fail_after(-1);
        tessik_dict_free(owning);
        tessik_dict_free(direct);
        freed.clear();
    }

    // Keeps the table in the fixture so that TearDown frees it even when an ASSERT ends the test.
    // Call it at most once per test: a second call would overwrite the pointer and leak the first
    // table. A test must not free the result itself either, or it would be freed twice.
    tessik_dict *make_owning()
    {
        owning = tessik_dict_new(tessik_dict_str_hash, tessik_dict_str_equal, free_key, free_value);
        return owning;
    }

    // With null free functions the table never touches what its keys and values point to, so plain
    // numbers can stand in for pointers. The rule of one call per test holds here as for
    // make_owning().
    tessik_dict *make_direct()
    {
        direct =
            tessik_dict_new(tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr, nullptr);
        return direct;
    }

    // Collects the keys in the table's own order. The value out-parameter is null because
    // tessik_dict_next lets a caller leave it out.
    std::vector<uintptr_t> walk(tessik_dict *dict)
    {
        std::vector<uintptr_t> order;
        tessik_dict_iter iter;
        void *key;
        tessik_dict_iterate(dict, &iter);
        while (tessik_dict_next(&iter, &key, nullptr))
            order.push_back(num_of(key));
        return order;
    }

    tessik_dict *owning = nullptr;
    tessik_dict *direct = nullptr;
};

TEST_F(Dict, GrowsWhenEntriesExceedBuckets)
{
    tessik_dict *dict = make_direct();
    ASSERT_NE(nullptr, dict);
    EXPECT_EQ(0u, tessik_dict_size(dict));
    EXPECT_EQ(9u, dict->bucket_count);

    struct Step {
        uintptr_t entries;
        uint32_t buckets;
    };
    // Growth happens when the entry count passes the bucket count, and the new size is twice the
    // old plus one: 9 entries still fit 9 buckets, the 10th gives 2 * 9 + 1 = 19, the 20th gives
    // 39. The pairs sit on both sides of each threshold.
    constexpr Step steps[] = {{9, 9}, {10, 19}, {19, 19}, {20, 39}, {39, 39}, {40, 79}, {80, 159}};
    uintptr_t n = 0;
    for (const auto &step : steps) {
        // n carries over from step to step, so each step adds just the missing keys and the steps
        // must be listed in rising order.
        while (n < step.entries) {
            ++n;
            ASSERT_TRUE(tessik_dict_set(dict, key_of(n), key_of(n * 10)));
        }
        SCOPED_TRACE(step.entries);
        EXPECT_EQ(step.entries, tessik_dict_size(dict));
        EXPECT_EQ(step.buckets, dict->bucket_count);
    }
    // n is 80 by now, after four growths. Looking up 1 to 80 shows that no entry was lost or left
    // in a wrong bucket on the way, and 81 was never stored.
    for (uintptr_t i = 1; i <= n; ++i)
        EXPECT_EQ(key_of(i * 10), tessik_dict_get(dict, key_of(i))) << i;
    EXPECT_EQ(nullptr, tessik_dict_get(dict, key_of(n + 1)));
}

TEST_F(Dict, NeverStoredIntoIsEmptyToEveryCall)
{
    /* No bucket array of its own yet: every call that only reads, removes
     * or frees sees an empty table, and none frees anything. */
    tessik_dict *dict = make_owning();
    ASSERT_NE(nullptr, dict);
    EXPECT_EQ(9u, dict->bucket_count);
    EXPECT_EQ(0u, tessik_dict_size(dict));
    EXPECT_EQ(nullptr, tessik_dict_get(dict, "a"));
    // The 7 is a marker: a steal that finds nothing must leave both out-parameters as they were,
    // so it has to be there still after the call.
    void *stolen = key_of(7);
    EXPECT_FALSE(tessik_dict_steal(dict, "a", &stolen, &stolen));
    EXPECT_EQ(key_of(7), stolen);
    EXPECT_FALSE(tessik_dict_remove(dict, "a"));
    tessik_dict_iter iter;
    tessik_dict_iterate(dict, &iter);
    EXPECT_FALSE(tessik_dict_next(&iter, nullptr, nullptr));
    // Asking again after the end must give the same answer, not step past it.
    EXPECT_FALSE(tessik_dict_next(&iter, nullptr, nullptr));
    tessik_dict_clear(dict);
    EXPECT_EQ(9u, dict->bucket_count);
    EXPECT_TRUE(freed.empty());

    /* Another one stored into does not disturb it. */
    tessik_dict *other = make_direct();
    ASSERT_TRUE(tessik_dict_set(other, key_of(1), key_of(10)));
    EXPECT_EQ(nullptr, tessik_dict_get(dict, "a"));
    EXPECT_EQ((std::vector<uintptr_t>{}), walk(dict));

    /* Still usable after all of that; freed empty, it frees nothing. */
    ASSERT_TRUE(tessik_dict_set(dict, text("a"), text("b")));
    EXPECT_STREQ("b", static_cast<char *>(tessik_dict_get(dict, "a")));
    EXPECT_TRUE(tessik_dict_remove(dict, "a"));
    EXPECT_EQ((std::vector<std::string>{"key:a", "value:b"}), freed);
    // Its free functions would add to the log if they were called, so the count staying at the 2
    // from the removal above shows that freeing an empty table calls neither.
    tessik_dict_free(
        tessik_dict_new(tessik_dict_str_hash, tessik_dict_str_equal, free_key, free_value));
    EXPECT_EQ(2u, freed.size());
}

TEST_F(Dict, InitAndFiniKeepTheRecordTheCallerOwns)
{
    /* Initialised in place, the table allocates nothing until a set; fini
     * frees every pair but not the record, which is an empty table again,
     * stored into anew, and finished once more. */
    tessik_dict table;
    // A countdown of 0 makes the very next allocation fail. If init allocated nothing, that
    // failure is still pending afterwards, so it has to be switched off before the sets below, or
    // the first of them would be refused.
    tessik_alloc_fail_after(0);
    tessik_dict_init(&table, tessik_dict_str_hash, tessik_dict_str_equal, free_key, free_value);
    tessik_alloc_fail_after(-1);
    EXPECT_EQ(9u, table.bucket_count);
    EXPECT_EQ(0u, tessik_dict_size(&table));
    EXPECT_EQ(nullptr, tessik_dict_get(&table, "a"));
    // The second round repeats the first on the same record without another init, which works only
    // if fini leaves the hash, equality and free functions in place.
    for (const char *round : {"first", "second"}) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 12; ++i) {
            std::string name = std::string(1, static_cast<char>('a' + i));
            ASSERT_TRUE(tessik_dict_set(&table, text(name.c_str()), text(name.c_str())));
        }
        // Twelve entries pass the limit of 9 once, at the tenth, and stay under 19. The 12 pairs
        // then make 24 frees. Unlike clear, fini also gives up the grown bucket array, so the
        // count reads 9 again.
        EXPECT_EQ(19u, table.bucket_count);
        tessik_dict_fini(&table);
        EXPECT_EQ(24u, freed.size());
        freed.clear();
        EXPECT_EQ(0u, tessik_dict_size(&table));
        EXPECT_EQ(9u, table.bucket_count);
        EXPECT_EQ(nullptr, tessik_dict_get(&table, "a"));
        EXPECT_EQ((std::vector<uintptr_t>{}), walk(&table));
    }
    tessik_dict_fini(&table);
    tessik_dict_fini(nullptr);
    EXPECT_TRUE(freed.empty());
}

TEST_F(Dict, StealIfTakesOnlyWhatItsCallerAccepts)
{
    /* The owning table frees nothing here: a refused entry stays, a taken
     * one is handed out. */
    tessik_dict *dict = make_owning();
    ASSERT_TRUE(tessik_dict_set(dict, text("keep"), text("no")));
    ASSERT_TRUE(tessik_dict_set(dict, text("take"), text("yes")));
    // The callback is shown the value alone, not the key. It captures nothing, so it can be passed
    // as a plain function pointer.
    auto agrees = [](void *value) { return strcmp(static_cast<char *>(value), "yes") == 0; };
    struct Case {
        const char *key;
        tessik_dict_steal_result result;
        uint32_t size_after;
    };
    // The order matters: the second "take" finds nothing because the first one removed the entry.
    // Size falls from 2 to 1 on the successful steal and on no other row.
    const Case cases[] = {{"absent", TESSIK_DICT_ABSENT, 2},
                          {"keep", TESSIK_DICT_REFUSED, 2},
                          {"take", TESSIK_DICT_STOLEN, 1},
                          {"take", TESSIK_DICT_ABSENT, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Markers again: an absent or refused key must leave both untouched, so that a caller
        // never mistakes an entry still in the table for one it now owns.
        void *key = key_of(1);
        void *value = key_of(2);
        EXPECT_EQ(c.result, tessik_dict_steal_if(dict, c.key, agrees, &key, &value));
        EXPECT_EQ(c.size_after, tessik_dict_size(dict));
        if (c.result == TESSIK_DICT_STOLEN) {
            EXPECT_STREQ("take", static_cast<char *>(key));
            EXPECT_STREQ("yes", static_cast<char *>(value));
            // A stolen pair belongs to the caller. Plain free() is used rather than the logging
            // functions, so the log stays empty and the check after the loop can show that the
            // table itself freed nothing.
            free(key);
            free(value);
        } else {
            EXPECT_EQ(key_of(1), key);
            EXPECT_EQ(key_of(2), value);
        }
    }
    EXPECT_STREQ("no", static_cast<char *>(tessik_dict_get(dict, "keep")));
    EXPECT_TRUE(freed.empty());
}

TEST_F(Dict, IterationFollowsBucketsThenChains)
{
    tessik_dict *dict = make_direct();
    // A key's bucket is its hash modulo the bucket count. 9 % 9 is 0, so key 9 comes out first
    // although it was stored last, followed by 1 to 8 from buckets 1 to 8.
    for (uintptr_t i = 1; i <= 9; ++i)
        ASSERT_TRUE(tessik_dict_set(dict, key_of(i), nullptr));
    EXPECT_EQ((std::vector<uintptr_t>{9, 1, 2, 3, 4, 5, 6, 7, 8}), walk(dict));

    /* 10 shares bucket 1 with 1 and is appended behind it. */
    tessik_dict *small =
        tessik_dict_new(tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr, nullptr);
    ASSERT_NE(nullptr, small);
    // 10, 1 and 19 all leave 1 when divided by 9, so bucket 1 holds them in the order they were
    // stored. 2 was stored second but comes out last, because its bucket follows.
    for (uintptr_t k : {10, 2, 1, 19})
        tessik_dict_set(small, key_of(k), nullptr);
    EXPECT_EQ((std::vector<uintptr_t>{10, 1, 19, 2}), walk(small));
    // The fixture has no pointer to this second table, so the test frees it.
    tessik_dict_free(small);
}

TEST_F(Dict, GrowthReversesEachChain)
{
    /* 1 and 172 share a bucket with 9 buckets and with 19 (172 = 1 + 9 * 19). */
    tessik_dict *dict = make_direct();
    // Nine entries don't yet exceed nine buckets, so no growth has happened and the chain in
    // bucket 1 is still in insertion order, 1 before 172.
    for (uintptr_t k : {1, 172, 2, 3, 4, 5, 6, 7, 8})
        ASSERT_TRUE(tessik_dict_set(dict, key_of(k), nullptr));
    EXPECT_EQ((std::vector<uintptr_t>{1, 172, 2, 3, 4, 5, 6, 7, 8}), walk(dict));

    // The tenth entry triggers growth to 19. Entries are moved from the front of each old chain to
    // the front of a new one, so 1 goes in first and 172 lands ahead of it. Key 9 moves from
    // bucket 0 to bucket 9 and so from first to last.
    ASSERT_TRUE(tessik_dict_set(dict, key_of(9), nullptr));
    ASSERT_EQ(19u, dict->bucket_count);
    EXPECT_EQ((std::vector<uintptr_t>{172, 1, 2, 3, 4, 5, 6, 7, 8, 9}), walk(dict));

    /* New entries still go to the tail. */
    ASSERT_TRUE(tessik_dict_set(dict, key_of(1 + 19), nullptr));
    EXPECT_EQ((std::vector<uintptr_t>{172, 1, 20, 2, 3, 4, 5, 6, 7, 8, 9}), walk(dict));
}

// Replacement compares key and value pointers separately and frees just the ones that changed.
// Freeing by equality of content instead would destroy a string the table goes on using when the
// caller stores the same pointer again.
TEST_F(Dict, ReplacementFreesOnlyWhatItDrops)
{
    tessik_dict *dict = make_owning();
    char *key = text("k");
    char *value = text("v1");
    ASSERT_TRUE(tessik_dict_set(dict, key, value));

    /* The very same pointers again: nothing is freed. */
    ASSERT_TRUE(tessik_dict_set(dict, key, value));
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(1u, tessik_dict_size(dict));

    /* Same key pointer, new value: only the old value goes. */
    char *value2 = text("v2");
    ASSERT_TRUE(tessik_dict_set(dict, key, value2));
    EXPECT_EQ((std::vector<std::string>{"value:v1"}), freed);
    freed.clear();

    /* An equal but distinct key and a new value: old key first, then the old
     * value; the new key is the one kept. */
    char *key2 = text("k");
    char *value3 = text("v3");
    ASSERT_TRUE(tessik_dict_set(dict, key2, value3));
    EXPECT_EQ((std::vector<std::string>{"key:k", "value:v2"}), freed);
    freed.clear();
    // Compares pointers, not text, to show that value3 itself is stored.
    EXPECT_EQ(value3, tessik_dict_get(dict, "k"));
    tessik_dict_iter iter;
    void *stored_key = nullptr;
    // A lookup returns just the value, so the walk is the way to see which key pointer the table
    // kept. Keeping the old key would leave the table with a freed pointer.
    tessik_dict_iterate(dict, &iter);
    ASSERT_TRUE(tessik_dict_next(&iter, &stored_key, nullptr));
    EXPECT_EQ(key2, stored_key);

    /* An equal distinct key with the same value pointer: only the key goes. */
    char *key3 = text("k");
    ASSERT_TRUE(tessik_dict_set(dict, key3, value3));
    EXPECT_EQ((std::vector<std::string>{"key:k"}), freed);
    EXPECT_EQ(1u, tessik_dict_size(dict));
}

// A lookup returns null both for a missing key and for a key stored with a null value. The size,
// or the result of remove, tells the two apart.
TEST_F(Dict, AbsentKeysAndNullValues)
{
    tessik_dict *dict = make_owning();
    ASSERT_TRUE(tessik_dict_set(dict, text("present"), nullptr));
    EXPECT_EQ(nullptr, tessik_dict_get(dict, "present"));
    EXPECT_EQ(nullptr, tessik_dict_get(dict, "absent"));
    EXPECT_EQ(1u, tessik_dict_size(dict));

    void *k = key_of(1);
    void *v = key_of(2);
    EXPECT_FALSE(tessik_dict_steal(dict, "absent", &k, &v));
    EXPECT_EQ(key_of(1), k);
    EXPECT_EQ(key_of(2), v);
    EXPECT_FALSE(tessik_dict_remove(dict, "absent"));
    EXPECT_TRUE(freed.empty());

    /* A null value is still an entry; removal hands it to the value free
     * function like any other value. */
    EXPECT_TRUE(tessik_dict_remove(dict, "present"));
    EXPECT_EQ((std::vector<std::string>{"key:present", "value:(null)"}), freed);
    EXPECT_EQ(0u, tessik_dict_size(dict));
}

TEST_F(Dict, StealHandsBackUnfreedAndRemoveFrees)
{
    tessik_dict *dict = make_owning();
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
        ASSERT_TRUE(tessik_dict_set(dict, text(name), text(name)));
    // The tenth entry forced a growth, so the steals and removals below work on entries that have
    // been moved to new buckets.
    ASSERT_EQ(19u, dict->bucket_count);

    void *k = nullptr;
    void *v = nullptr;
    EXPECT_TRUE(tessik_dict_steal(dict, "c", &k, &v));
    EXPECT_STREQ("c", static_cast<char *>(k));
    EXPECT_STREQ("c", static_cast<char *>(v));
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(9u, tessik_dict_size(dict));
    EXPECT_EQ(nullptr, tessik_dict_get(dict, "c"));
    free(k);
    free(v);

    /* Either out-parameter may be left out. */
    void *d_value = tessik_dict_get(dict, "d");
    k = nullptr;
    EXPECT_TRUE(tessik_dict_steal(dict, "d", &k, nullptr));
    EXPECT_STREQ("d", static_cast<char *>(k));
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(8u, tessik_dict_size(dict));
    free(k);
    free(d_value);

    EXPECT_TRUE(tessik_dict_remove(dict, "e"));
    EXPECT_EQ((std::vector<std::string>{"key:e", "value:e"}), freed);
    EXPECT_EQ(7u, tessik_dict_size(dict));
    // Removal never shrinks this table: 7 entries would fit in 9 buckets, but the count stays at
    // 19.
    EXPECT_EQ(19u, dict->bucket_count);
}

TEST_F(Dict, ClearFreesAllAndKeepsBuckets)
{
    tessik_dict *dict = make_owning();
    std::set<std::string> names;
    for (int i = 0; i < 25; ++i) {
        std::string name = "n" + std::to_string(i);
        names.insert("key:" + name);
        names.insert("value:" + name);
        ASSERT_TRUE(tessik_dict_set(dict, text(name.c_str()), text(name.c_str())));
    }
    // 25 entries pass 9 and then 19, which leaves 39 buckets. Clear must keep that array, so that
    // refilling the table need not grow it again.
    ASSERT_EQ(39u, dict->bucket_count);
    tessik_dict_clear(dict);
    EXPECT_EQ(0u, tessik_dict_size(dict));
    EXPECT_EQ(39u, dict->bucket_count);
    EXPECT_EQ(50u, freed.size());
    // Compared as sets because the order depends on the string hash. The pairing is checked apart
    // from that: cutting 4 characters for "key:" and 6 for "value:" must leave the same name in
    // both halves of each pair.
    EXPECT_EQ(names, std::set<std::string>(freed.begin(), freed.end()));
    /* Each key is freed right before its own value. */
    for (size_t i = 0; i + 1 < freed.size(); i += 2)
        EXPECT_EQ(freed[i].substr(4), freed[i + 1].substr(6));
    EXPECT_EQ(std::vector<uintptr_t>{}, walk(dict));

    ASSERT_TRUE(tessik_dict_set(dict, text("again"), text("x")));
    EXPECT_STREQ("x", static_cast<char *>(tessik_dict_get(dict, "again")));
}

TEST_F(Dict, FreeReleasesInIterationOrder)
{
    tessik_dict_free(nullptr);

    freed.clear();
    // Built here instead of with make_owning() because the test frees it itself, and TearDown
    // would free it a second time.
    tessik_dict *dict =
        tessik_dict_new(tessik_dict_str_hash, tessik_dict_str_equal, free_key, free_value);
    ASSERT_NE(nullptr, dict);
    for (const char *name : {"one", "two", "three", "four"})
        ASSERT_TRUE(tessik_dict_set(dict, text(name), text(name)));
    std::vector<std::string> expected;
    tessik_dict_iter iter;
    void *key;
    // The expected log is taken before the free, as the keys are gone afterwards. Each value has
    // the same text as its key, so the key alone gives both lines.
    tessik_dict_iterate(dict, &iter);
    while (tessik_dict_next(&iter, &key, nullptr)) {
        expected.push_back(std::string("key:") + static_cast<char *>(key));
        expected.push_back(std::string("value:") + static_cast<char *>(key));
    }
    tessik_dict_free(dict);
    EXPECT_EQ(expected, freed);
}

TEST_F(Dict, RemovingTheLastReturnedEntryDuringAWalk)
{
    tessik_dict *dict = make_direct();
    for (uintptr_t i = 1; i <= 50; ++i)
        ASSERT_TRUE(tessik_dict_set(dict, key_of(i), nullptr));
    /* Collisions in the grown table too: 1, 80, 159 share bucket 1 of 79. */
    for (uintptr_t k : {80 + 79, 80 + 79 * 2})
        ASSERT_TRUE(tessik_dict_set(dict, key_of(k), nullptr));
    // A multiset keeps repeats, so a key returned twice would raise its size, while the set built
    // from it later shows whether all 52 are distinct. The two extra keys are 159 = 1 + 2 * 79 and
    // 238 = 1 + 3 * 79, which share bucket 1 with key 1.
    std::multiset<uintptr_t> seen;
    tessik_dict_iter iter;
    void *key;
    tessik_dict_iterate(dict, &iter);
    while (tessik_dict_next(&iter, &key, nullptr)) {
        seen.insert(num_of(key));
        if (num_of(key) % 2 == 0) {
            // Removing the entry just returned is allowed during a walk, so the iterator must not
            // need that entry to find the next one. Key 238 tests this inside a shared chain.
            ASSERT_TRUE(tessik_dict_remove(dict, key));
        }
    }
    EXPECT_EQ(52u, seen.size());
    EXPECT_EQ(52u, std::set<uintptr_t>(seen.begin(), seen.end()).size());
    // The even keys removed are the 25 from 2 to 50 and 238, 26 in all. The 25 odd keys up to 49
    // and 159 remain.
    EXPECT_EQ(26u, tessik_dict_size(dict));

    /* After the end, the walk stays at its end. */
    EXPECT_FALSE(tessik_dict_next(&iter, &key, nullptr));
    EXPECT_FALSE(tessik_dict_next(&iter, nullptr, nullptr));
}

TEST_F(Dict, HashIsComputedOnceAndComparedBeforeEquality)
{
    // Static, because lambdas without captures can reach them and still convert to function
    // pointers. They outlive one run of the test, so they are reset before use.
    static int hashes;
    static int equals;
    hashes = equals = 0;
    auto counting_hash = [](const void *p) -> uint32_t {
        ++hashes;
        return tessik_dict_direct_hash(p);
    };
    auto counting_equal = [](const void *a, const void *b) -> bool {
        ++equals;
        return a == b;
    };
    tessik_dict *dict = tessik_dict_new(counting_hash, counting_equal, nullptr, nullptr);
    ASSERT_NE(nullptr, dict);
    // The keys are 0, 39, 78 and so on up to 1131, all different, so no two hashes match. The
    // first is the null pointer, an ordinary key here. The table grows twice on the way, at 10 and
    // at 20 entries.
    for (uintptr_t i = 0; i < 30; ++i)
        ASSERT_TRUE(tessik_dict_set(dict, key_of(i * 39), nullptr));
    /* Every key lands in bucket 0 of 39 buckets. */
    ASSERT_EQ(39u, dict->bucket_count);
    EXPECT_EQ(30, hashes) << "growth must not hash again";
    EXPECT_EQ(0, equals) << "no stored hash matched";

    equals = 0;
    // The chain in bucket 0 holds all 30 entries, yet equality is called once: the stored hash
    // rules out the other 29 first.
    EXPECT_TRUE(tessik_dict_remove(dict, key_of(29 * 39)));
    EXPECT_EQ(1, equals);
    tessik_dict_free(dict);
}

TEST_F(Dict, ReadyMadeHashAndEqualityPairs)
{
    // The direct hash is the low 32 bits of the pointer, so the leading 0x12 is dropped. The
    // literal needs pointers wider than 32 bits.
    EXPECT_EQ(0x34567890u, tessik_dict_direct_hash(key_of(0x1234567890)));
    EXPECT_EQ(0u, tessik_dict_direct_hash(nullptr));
    EXPECT_TRUE(tessik_dict_direct_equal(nullptr, nullptr));
    EXPECT_FALSE(tessik_dict_direct_equal(key_of(1), key_of(2)));

    uint32_t abc = 0;
    // The length of 3 leaves out the terminating zero, so the string hash covers the characters
    // alone.
    tessik_hash_murmur3(&abc, "abc", size_t{3}, static_cast<void *>(nullptr));
    EXPECT_EQ(abc, tessik_dict_str_hash("abc"));
    char copy[] = "abc";
    EXPECT_TRUE(tessik_dict_str_equal("abc", copy));
    EXPECT_FALSE(tessik_dict_str_equal("abc", "abd"));
    EXPECT_FALSE(tessik_dict_str_equal("abc", "ab"));

    unsigned long low = 5;
    // Its low 32 bits are 5, the same as low, so the hashes collide although the numbers differ.
    // Equality must compare the full value, or the two keys would overwrite each other.
    unsigned long high = 0x100000005ul;
    EXPECT_EQ(5u, tessik_dict_ulongptr_hash(&high));
    EXPECT_EQ(tessik_dict_ulongptr_hash(&low), tessik_dict_ulongptr_hash(&high));
    EXPECT_FALSE(tessik_dict_ulongptr_equal(&low, &high));
    unsigned long low2 = 5;
    EXPECT_TRUE(tessik_dict_ulongptr_equal(&low, &low2));

    int minus_one = -1;
    // A second variable with the same number gives a different address, so equality has to read
    // the pointed-to value to succeed.
    int other = -1;
    EXPECT_EQ(0xffffffffu, tessik_dict_intptr_hash(&minus_one));
    EXPECT_TRUE(tessik_dict_intptr_equal(&minus_one, &other));
    other = 1;
    EXPECT_FALSE(tessik_dict_intptr_equal(&minus_one, &other));
}

TEST_F(Dict, OutOfMemory)
{
    /* A new dictionary is one block; its bucket array waits for the first
     * set. */
    unsigned long before = tessik_alloc_failures();
    tessik_alloc_fail_after(0);
    EXPECT_EQ(nullptr,
              tessik_dict_new(tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr, nullptr));
    EXPECT_EQ(before + 1, tessik_alloc_failures());
    tessik_alloc_fail_after(-1);

    /* The first set: the bucket array, then the entry. Either failure is
     * reported and refused, and leaves a usable empty dictionary. */
    for (long n : {0, 1}) {
        SCOPED_TRACE(n);
        tessik_dict *first =
            tessik_dict_new(tessik_dict_str_hash, tessik_dict_str_equal, free_key, free_value);
        ASSERT_NE(nullptr, first);
        char *first_key = text("k");
        char *first_value = text("v");
        before = tessik_alloc_failures();
        tessik_alloc_fail_after(n);
        CaptureStderr();
        EXPECT_FALSE(tessik_dict_set(first, first_key, first_value));
        EXPECT_EQ("tessik: shouldn't be reached at tessik_dict_set\n", GetCapturedStderr());
        EXPECT_EQ(before + 1, tessik_alloc_failures());
        EXPECT_EQ(0u, tessik_dict_size(first));
        EXPECT_EQ(nullptr, tessik_dict_get(first, "k"));
        EXPECT_TRUE(freed.empty());
        // The refused pair still belongs to the caller, so the same pointers can be offered again.
        // No reset is needed in between because an armed failure happens once and is then used up.
        EXPECT_TRUE(tessik_dict_set(first, first_key, first_value));
        EXPECT_EQ(first_value, tessik_dict_get(first, "k"));
        tessik_dict_free(first);
        EXPECT_EQ((std::vector<std::string>{"key:k", "value:v"}), freed);
        freed.clear();
    }

    /* A new entry: reported, refused, nothing freed or changed. */
    tessik_dict *dict = make_owning();
    ASSERT_TRUE(tessik_dict_set(dict, text("a"), text("a")));
    char *key = text("b");
    char *value = text("b");
    // The first set already made the bucket array, so the entry for "b" is the first allocation to
    // come and the one that fails.
    tessik_alloc_fail_after(0);
    CaptureStderr();
    EXPECT_FALSE(tessik_dict_set(dict, key, value));
    EXPECT_EQ("tessik: shouldn't be reached at tessik_dict_set\n", GetCapturedStderr());
    EXPECT_EQ(1u, tessik_dict_size(dict));
    EXPECT_EQ(nullptr, tessik_dict_get(dict, "b"));
    EXPECT_TRUE(freed.empty());
    free(key);
    free(value);
}

TEST_F(Dict, FailedGrowthIsSilentAndRetried)
{
    tessik_dict *dict = make_direct();
    for (uintptr_t i = 1; i <= 9; ++i)
        ASSERT_TRUE(tessik_dict_set(dict, key_of(i), nullptr));
    /* The entry for key 10 succeeds; the larger bucket array does not. */
    tessik_alloc_fail_after(1);
    CaptureStderr();
    EXPECT_TRUE(tessik_dict_set(dict, key_of(10), nullptr));
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ(10u, tessik_dict_size(dict));
    EXPECT_EQ(9u, dict->bucket_count);
    // Key 10 was stored with a null value, so this lookup can't show that it is present. The size
    // and the ten keys of the walk do.
    EXPECT_EQ(nullptr, tessik_dict_get(dict, key_of(10)));
    EXPECT_EQ(10u, walk(dict).size());

    /* Even a replacement retries the growth. */
    EXPECT_TRUE(tessik_dict_set(dict, key_of(3), key_of(33)));
    EXPECT_EQ(19u, dict->bucket_count);
    EXPECT_EQ(key_of(33), tessik_dict_get(dict, key_of(3)));
}

TEST_F(Dict, NullDictionaryIsReported)
{
    /* Each report names the function that was called. */
    struct Case {
        const char *function;
        void (*call)();
    };
    const Case CASES[] = {
        {"tessik_dict_get", [] { EXPECT_EQ(nullptr, tessik_dict_get(nullptr, key_of(1))); }},
        {"tessik_dict_set", [] { EXPECT_FALSE(tessik_dict_set(nullptr, key_of(1), nullptr)); }},
        {"tessik_dict_size", [] { EXPECT_EQ(0u, tessik_dict_size(nullptr)); }},
        {"tessik_dict_steal",
         [] { EXPECT_FALSE(tessik_dict_steal(nullptr, key_of(1), nullptr, nullptr)); }},
        {"tessik_dict_steal_if",
         [] {
             EXPECT_EQ(TESSIK_DICT_ABSENT,
                       tessik_dict_steal_if(
                           nullptr, key_of(1), [](void *) { return true; }, nullptr, nullptr));
         }},
        {"tessik_dict_init",
         [] {
             tessik_dict_init(nullptr, tessik_dict_direct_hash, tessik_dict_direct_equal, nullptr,
                              nullptr);
         }},
        {"tessik_dict_remove", [] { EXPECT_FALSE(tessik_dict_remove(nullptr, key_of(1))); }},
        {"tessik_dict_clear", [] { tessik_dict_clear(nullptr); }},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.function);
        CaptureStderr();
        c.call();
        EXPECT_EQ(std::string("tessik: 'dict != NULL' not true at ") + c.function + "\n",
                  GetCapturedStderr());
    }
}

TEST(DictDeathTest, ProgrammingErrorsStopTheProcess)
{
    // In this style each death check runs the test program anew in a child process, so a stop
    // there doesn't end the parent and the checks after it still run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(tessik_dict_new(nullptr, tessik_dict_direct_equal, nullptr, nullptr),
                 "dict\\.cpp:[0-9]+: tessik_dict_new: Assertion `hash_func' failed\\.");
    EXPECT_DEATH(tessik_dict_new(tessik_dict_direct_hash, nullptr, nullptr, nullptr),
                 "Assertion `equal_func' failed");
    tessik_dict table;
    EXPECT_DEATH(tessik_dict_init(&table, nullptr, tessik_dict_direct_equal, nullptr, nullptr),
                 "tessik_dict_init: Assertion `hash_func' failed");
    // Valid objects for the argument that isn't under test, so that the null one alone can trip
    // the assertion. They arrive in the callbacks as a and b.
    unsigned long ul = 1;
    int i = 1;
    struct Case {
        const char *name;
        void (*call)(void *, void *);
        const char *pattern;
    };
    const Case cases[] = {
        {"str_hash", [](void *, void *) { tessik_dict_str_hash(nullptr); },
         "tessik_dict_str_hash: Assertion `string' failed"},
        {"str_equal", [](void *, void *) { tessik_dict_str_equal(nullptr, "a"); },
         "Assertion `string_one' failed"},
        {"str_equal 2", [](void *, void *) { tessik_dict_str_equal("a", nullptr); },
         "Assertion `string_two' failed"},
        {"ulong_hash", [](void *, void *) { tessik_dict_ulongptr_hash(nullptr); },
         "Assertion `to_ulong' failed"},
        {"ulong_equal", [](void *a, void *) { tessik_dict_ulongptr_equal(nullptr, a); },
         "Assertion `ulong_one' failed"},
        {"ulong_equal 2", [](void *a, void *) { tessik_dict_ulongptr_equal(a, nullptr); },
         "Assertion `ulong_two' failed"},
        {"int_hash", [](void *, void *) { tessik_dict_intptr_hash(nullptr); },
         "Assertion `to_int' failed"},
        {"int_equal", [](void *, void *b) { tessik_dict_intptr_equal(nullptr, b); },
         "Assertion `int_one' failed"},
        {"int_equal 2", [](void *, void *b) { tessik_dict_intptr_equal(b, nullptr); },
         "Assertion `int_two' failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(&ul, &i), c.pattern);
    }
}

} // namespace
