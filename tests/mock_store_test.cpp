/* The object stores: whatever the objects went through, a search finds
 * exactly what a walk of the stores' dictionaries finds, and each store's
 * index holds its objects, once each, in handle order. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "attrs.h"
#include "mock_fixture.h"

using namespace mock_test;

namespace
{

using Handles = std::vector<CK_OBJECT_HANDLE>;

/* The matching rule of a search, applied to one dictionary entry. */
bool reference_match(CK_ATTRIBUTE *attrs, const std::vector<CK_ATTRIBUTE> &templ)
{
    if (!object_visible(attrs)) return false;
    for (const CK_ATTRIBUTE &want : templ) {
        const CK_ATTRIBUTE *attr = tessik_attrs_find(attrs, want.type);
        if (attr == nullptr || attr->ulValueLen != want.ulValueLen) return false;
        if (attr->ulValueLen != 0 &&
            (attr->pValue == nullptr || memcmp(attr->pValue, want.pValue, want.ulValueLen) != 0))
            return false;
    }
    return true;
}

/* Every object of a store's dictionary, handle to array. */
using Contents = std::map<CK_OBJECT_HANDLE, CK_ATTRIBUTE *>;

Contents contents_of(ObjectStore &store)
{
    Contents contents;
    store.walk(
        [](CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs, void *data) {
            return static_cast<Contents *>(data)->emplace(handle, attrs).second;
        },
        &contents);
    return contents;
}

/* What a search must find: every matching object of both dictionaries, in
 * ascending handle order. */
Handles reference_find(ObjectStore &session_objects, const std::vector<CK_ATTRIBUTE> &templ)
{
    Handles found;
    for (ObjectStore *store : {the_objects, &session_objects}) {
        for (const auto &[handle, attrs] : contents_of(*store)) {
            if (reference_match(attrs, templ)) found.push_back(handle);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

/* The index holds the live objects of its dictionary, each once, under
 * their own arrays, in strictly ascending handle order. */
void expect_index_of(ObjectStore &store)
{
    const Contents contents = contents_of(store);
    const ObjectSlot *slots = store.slots();
    size_t live = 0;
    for (size_t i = 0; i < store.slot_count(); i++) {
        if (i > 0) {
            EXPECT_LT(slots[i - 1].handle, slots[i].handle);
        }
        if (slots[i].attrs == nullptr) continue;
        live++;
        const auto entry = contents.find(slots[i].handle);
        ASSERT_NE(contents.end(), entry) << "handle " << slots[i].handle;
        EXPECT_EQ(entry->second, slots[i].attrs) << "handle " << slots[i].handle;
    }
    EXPECT_EQ(contents.size(), live);
    EXPECT_EQ(store.size(), live);
    EXPECT_EQ(store.slot_count() - live, store.dead_slots());
}

class StoreTest : public MockTest
{
  protected:
    void SetUp() override
    {
        MockTest::SetUp();
        sessions[0] = open_session(CKF_SERIAL_SESSION | CKF_RW_SESSION);
        sessions[1] = open_session(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    }

    Session *session_record(CK_SESSION_HANDLE handle)
    {
        Session *sess = nullptr;
        EXPECT_EQ(CKR_OK, lookup_session(handle, &sess));
        return sess;
    }

    /* Both sessions search with the template and find what the walk of the
     * dictionaries finds; every index matches its dictionary. */
    void expect_searches_agree(const std::vector<CK_ATTRIBUTE> &templ)
    {
        for (CK_SESSION_HANDLE handle : sessions) {
            Session *sess = session_record(handle);
            std::vector<CK_ATTRIBUTE> copy = templ;
            EXPECT_EQ(reference_find(sess->objects, templ),
                      find(handle, copy.empty() ? nullptr : copy.data(), copy.size()));
            expect_index_of(sess->objects);
        }
        expect_index_of(*the_objects);
    }

    CK_SESSION_HANDLE sessions[2] = {0, 0};
};

/* A long run of random creations, copies, changes, destructions and login
 * changes over both stores, searched all along with templates that the
 * summaries can and cannot tell apart: values longer than the hashed ends
 * that differ only in the middle, a second record of a type (the first one
 * counts), labels and identifiers (which have lanes of their own), empty
 * values, the private flag. */
TEST_F(StoreTest, SearchesFindWhatTheStoresHold)
{
    const char *labels[] = {"alpha", "beta", "gamma",
                            "a label much longer than thirty-two bytes, #1",
                            "a label much longer than thirty-two bytes, #2"};
    const char *ids[] = {"", "01", "02"};
    CK_OBJECT_CLASS data = CKO_DATA, key = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<std::vector<CK_ATTRIBUTE>> templates = {
        {},
        {{CKA_CLASS, &data, sizeof data}},
        {{CKA_CLASS, &key, sizeof key}, {CKA_PRIVATE, &yes, 1}},
        {{CKA_PRIVATE, &no, 1}},
        {{CKA_ID, nullptr, 0}},
        {{CKA_ID, const_cast<char *>(ids[1]), 2}},
        {{CKA_ID, const_cast<char *>(ids[2]), 2}, {CKA_CLASS, &key, sizeof key}},
        {{CKA_TOKEN, &yes, 1}},
    };
    for (const char *label : labels)
        templates.push_back({{CKA_LABEL, const_cast<char *>(label), strlen(label)}});
    templates.push_back({{CKA_CLASS, &data, sizeof data},
                         {CKA_LABEL, const_cast<char *>(labels[3]), strlen(labels[3])}});

    uint64_t x = 0x2545f4914f6cdd1du;
    auto next = [&x](uint64_t bound) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x % bound;
    };
    ASSERT_EQ(CKR_OK, login(sessions[0]));
    bool in = true;
    Handles made;
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE(step);
        const CK_SESSION_HANDLE session = sessions[next(2)];
        const uint64_t what = next(100);
        if (what < 45 || made.empty()) {
            const char *label = labels[next(5)];
            const char *second = labels[next(5)];
            CK_BBOOL token = next(4) == 0 ? CK_TRUE : CK_FALSE;
            CK_BBOOL priv = next(3) == 0 ? CK_TRUE : CK_FALSE;
            CK_OBJECT_CLASS *cls = next(2) ? &data : &key;
            std::vector<CK_ATTRIBUTE> templ = {
                {CKA_CLASS, cls, sizeof *cls},
                {CKA_TOKEN, &token, 1},
                {CKA_PRIVATE, &priv, 1},
                {CKA_LABEL, const_cast<char *>(label), strlen(label)},
            };
            if (next(4) == 0)
                templ.push_back({CKA_LABEL, const_cast<char *>(second), strlen(second)});
            if (next(3) == 0) {
                const char *id = ids[next(3)];
                templ.push_back({CKA_ID, const_cast<char *>(id), strlen(id)});
            }
            CK_OBJECT_HANDLE object = 0;
            const CK_RV rv = list()->C_CreateObject(session, templ.data(), templ.size(), &object);
            ASSERT_EQ(priv && !in ? CKR_USER_NOT_LOGGED_IN : CKR_OK, rv);
            if (rv == CKR_OK) made.push_back(object);
        } else if (what < 70) {
            const size_t at = next(made.size());
            const CK_RV rv = list()->C_DestroyObject(session, made[at]);
            if (rv == CKR_OK) {
                made.erase(made.begin() + static_cast<long>(at));
            }
        } else if (what < 85) {
            const char *label = labels[next(5)];
            CK_BBOOL priv = next(2) ? CK_TRUE : CK_FALSE;
            CK_ATTRIBUTE change[] = {{CKA_LABEL, const_cast<char *>(label), strlen(label)},
                                     {CKA_PRIVATE, &priv, 1}};
            list()->C_SetAttributeValue(session, made[next(made.size())], change, next(2) + 1);
        } else if (what < 93) {
            CK_OBJECT_HANDLE copy = 0;
            if (list()->C_CopyObject(session, made[next(made.size())], nullptr, 0, &copy) == CKR_OK)
                made.push_back(copy);
        } else if (what < 97) {
            ASSERT_EQ(CKR_OK, in ? list()->C_Logout(sessions[0]) : login(sessions[0]));
            in = !in;
        } else {
            /* Its objects go with it; their handles stay in `made` and are
             * refused from then on. */
            ASSERT_EQ(CKR_OK, list()->C_CloseSession(sessions[1]));
            sessions[1] = open_session(CKF_SERIAL_SESSION | CKF_RW_SESSION);
        }
        if (step % 50 == 0 || step == 2999) {
            for (const auto &templ : templates)
                expect_searches_agree(templ);
            if (HasFailure()) return;
        }
    }
}

/* A creation that runs out of memory at any of its allocations leaves both
 * halves of the store as they were, also when the index has to grow (each
 * store is filled to the index's first capacity, 8, before). */
TEST_F(StoreTest, FailedCreationsLeaveBothHalvesAsTheyWere)
{
    char label[] = "full";
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, label, 4}, {CKA_TOKEN, &yes, 1}};
    struct Case {
        const char *name;
        CK_ULONG count;
        ObjectStore *store;
    };
    const Case cases[] = {{"session store", 1, &session_record(sessions[0])->objects},
                          {"token store", 2, the_objects}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        while (c.store->size() < 8) {
            CK_OBJECT_HANDLE object = 0;
            ASSERT_EQ(CKR_OK, list()->C_CreateObject(sessions[0], templ, c.count, &object));
        }
        const Handles before = find(sessions[0], templ, 1);
        for (long n = 0;; n++) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 30);
            CK_OBJECT_HANDLE object = 0;
            tessik_alloc_fail_after(n);
            CK_RV rv = CKR_OK;
            stderr_of([&] { rv = list()->C_CreateObject(sessions[0], templ, c.count, &object); });
            tessik_alloc_fail_after(-1);
            if (rv == CKR_OK) break;
            EXPECT_EQ(CKR_HOST_MEMORY, rv);
            EXPECT_EQ(8u, c.store->size());
            EXPECT_EQ(before, find(sessions[0], templ, 1));
            expect_searches_agree({{CKA_LABEL, label, 4}});
        }
        EXPECT_EQ(9u, c.store->size());
    }
}

/* Emptying a big store in creation order, and in the opposite order, keeps
 * the index in step; so does closing the session that holds it. */
TEST_F(StoreTest, EmptyingAStoreInEitherOrder)
{
    char label[] = "many";
    CK_ATTRIBUTE templ[] = {{CKA_LABEL, label, 4}};
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        Handles made(500);
        for (auto &object : made)
            ASSERT_EQ(CKR_OK, list()->C_CreateObject(sessions[0], templ, 1, &object));
        EXPECT_EQ(made, find(sessions[0], templ, 1));
        if (!forward) std::reverse(made.begin(), made.end());
        for (size_t i = 0; i < made.size(); i++) {
            ASSERT_EQ(CKR_OK, list()->C_DestroyObject(sessions[0], made[i]));
            if (i % 97 == 0) expect_searches_agree({{CKA_LABEL, label, 4}});
        }
        EXPECT_EQ(Handles{}, find(sessions[0], templ, 1));
        Session *sess = session_record(sessions[0]);
        EXPECT_EQ(0u, sess->objects.slot_count() - sess->objects.dead_slots());
    }
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(sessions[1], templ, 1, &object));
    ASSERT_EQ(CKR_OK, list()->C_CloseSession(sessions[1]));
    sessions[1] = open_session();
    expect_searches_agree({{CKA_LABEL, label, 4}});
}

bool rename_in_place(CK_OBJECT_HANDLE, CK_ATTRIBUTE *attrs, void *)
{
    CK_ATTRIBUTE *label = tessik_attrs_find(attrs, CKA_LABEL);
    if (label != nullptr && label->ulValueLen == 5 && memcmp(label->pValue, "plain", 5) == 0)
        memcpy(label->pValue, "fancy", 5);
    return true;
}

/* A test program may change values in place through the enumeration
 * callback; the next search sees the new values. */
TEST_F(StoreTest, ValuesChangedThroughTheEnumerationAreFound)
{
    CK_BBOOL yes = CK_TRUE;
    char plain[] = "plain";
    char fancy[] = "fancy";
    CK_ATTRIBUTE token_templ[] = {{CKA_LABEL, plain, 5}, {CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE own = 0, shared = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(sessions[0], token_templ, 1, &own));
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(sessions[0], token_templ, 2, &shared));
    CK_ATTRIBUTE by_plain = {CKA_LABEL, plain, 5};
    CK_ATTRIBUTE by_fancy = {CKA_LABEL, fancy, 5};
    EXPECT_EQ((Handles{own, shared}), find(sessions[0], &by_plain, 1));
    mock_module_enumerate_objects(sessions[0], rename_in_place, nullptr);
    EXPECT_EQ(Handles{}, find(sessions[0], &by_plain, 1));
    EXPECT_EQ((Handles{own, shared}), find(sessions[0], &by_fancy, 1));
    EXPECT_EQ(Handles{shared}, find(sessions[1], &by_fancy, 1));
}

} // namespace
