/* Eight consumers' threads on one token at once, each with its own session,
 * mixing object creation, search, attribute reads and writes, encryption,
 * signing with its context login, digests and random data on the shared
 * token store, and (linked directly) the direct-link object operations.
 * Every answer is checked against what a single-threaded caller gets;
 * afterwards no handle is lost or handed out twice. It runs on the linked
 * token and on the built module through dlopen, where every thread asks
 * C_GetFunctionList for the list itself. Built with the thread sanitizer
 * (the tsan preset), this is also the race check.
 *
 * The login is one flag for the whole module, so one thread keeps logging
 * in and out while the others sign: a signing initialization may then meet
 * CKR_USER_NOT_LOGGED_IN, and every other answer must not change. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "attrs.h"
#include "mock.h"
#include "module_fixture.h"
#include "pkcs11.h"
#include "test.h"

namespace
{

using module_test::load_module;
using module_test::os_locking_args;
using module_test::scratch_folder;
using module_test::text;

constexpr int THREADS = 8;
constexpr int ROUNDS = 150;

std::string name(const char *kind, int thread, int round)
{
    return std::string(kind) + "-" + std::to_string(thread) + "-" + std::to_string(round);
}

/* One thread's work and what it saw. */
struct Worker {
    int id = 0;
    CK_SESSION_HANDLE session = 0;
    std::vector<CK_OBJECT_HANDLE> created;     /* every handle handed to it */
    std::vector<CK_OBJECT_HANDLE> kept_tokens; /* token objects it left, relabelled */
    std::vector<CK_OBJECT_HANDLE> own_objects; /* its session objects */
    int added = 0;                             /* objects added through the direct road */
    unsigned long calls = 0;
    unsigned long signatures = 0;
    std::vector<std::string> errors;
};

class Consumer
{
  public:
    /* `get` is the module's exported C_GetFunctionList, or null for the
     * linked token, whose direct-link operations are then used too. */
    Consumer(CK_FUNCTION_LIST *f, CK_C_GetFunctionList get, Worker &w) : f_(f), get_(get), w_(w) {}

    void operator()()
    {
        if (get_ != nullptr) {
            CK_FUNCTION_LIST *mine = nullptr;
            if (!expect(CKR_OK, get_(&mine), "C_GetFunctionList")) return;
            check(mine == f_, "C_GetFunctionList handed out another list");
        }
        if (!expect(CKR_OK,
                    f_->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                      nullptr, nullptr, &w_.session),
                    "C_OpenSession"))
            return;
        w_.created.push_back(w_.session);
        for (int round = 0; round < ROUNDS && w_.errors.size() < 10; round++)
            one_round(round);
    }

  private:
    bool expect(CK_RV want, CK_RV got, const std::string &what)
    {
        w_.calls++;
        if (want == got) return true;
        char line[160];
        snprintf(line, sizeof line, "thread %d: %s: 0x%lx instead of 0x%lx", w_.id, what.c_str(),
                 got, want);
        w_.errors.push_back(line);
        return false;
    }

    void check(bool ok, const std::string &what)
    {
        if (!ok) w_.errors.push_back("thread " + std::to_string(w_.id) + ": " + what);
    }

    std::vector<CK_OBJECT_HANDLE> find(CK_ATTRIBUTE *templ, CK_ULONG count)
    {
        std::vector<CK_OBJECT_HANDLE> found;
        if (!expect(CKR_OK, f_->C_FindObjectsInit(w_.session, templ, count), "C_FindObjectsInit"))
            return found;
        CK_OBJECT_HANDLE batch[8];
        CK_ULONG n = 0;
        do {
            if (!expect(CKR_OK, f_->C_FindObjects(w_.session, batch, 8, &n), "C_FindObjects"))
                break;
            found.insert(found.end(), batch, batch + n);
        } while (n > 0);
        expect(CKR_OK, f_->C_FindObjectsFinal(w_.session), "C_FindObjectsFinal");
        return found;
    }

    std::vector<CK_OBJECT_HANDLE> find_label(const std::string &label)
    {
        CK_ATTRIBUTE templ = {CKA_LABEL, const_cast<char *>(label.data()), label.size()};
        return find(&templ, 1);
    }

    std::string label_of(CK_OBJECT_HANDLE object, CK_RV want = CKR_OK)
    {
        char value[64];
        CK_ATTRIBUTE attr = {CKA_LABEL, value, sizeof value};
        if (!expect(want, f_->C_GetAttributeValue(w_.session, object, &attr, 1),
                    "C_GetAttributeValue"))
            return {};
        return want == CKR_OK ? std::string(value, attr.ulValueLen) : std::string();
    }

    CK_OBJECT_HANDLE create(const std::string &label, bool token)
    {
        CK_BBOOL on_token = token ? CK_TRUE : CK_FALSE;
        CK_OBJECT_CLASS klass = CKO_DATA;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &klass, sizeof klass},
                                {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                                {CKA_TOKEN, &on_token, 1}};
        CK_OBJECT_HANDLE handle = 0;
        if (expect(CKR_OK, f_->C_CreateObject(w_.session, templ, 3, &handle), "C_CreateObject"))
            w_.created.push_back(handle);
        return handle;
    }

    void objects(int round)
    {
        const std::string session_label = name("s", w_.id, round);
        const std::string token_label = name("k", w_.id, round);
        const CK_OBJECT_HANDLE own = create(session_label, false);
        const CK_OBJECT_HANDLE token = create(token_label, true);
        w_.own_objects.push_back(own);

        check(find_label(token_label) == std::vector<CK_OBJECT_HANDLE>{token},
              "search for its token object " + token_label);
        check(find_label(session_label) == std::vector<CK_OBJECT_HANDLE>{own},
              "search for its session object " + session_label);
        /* Another session's objects are never visible, whether they exist
         * yet or not. */
        check(find_label(name("s", (w_.id + 1) % THREADS, round)).empty(),
              "another session's object is visible");
        check(label_of(token) == token_label, "label of " + token_label);

        const std::string relabel = name("K", w_.id, round);
        CK_ATTRIBUTE attr = {CKA_LABEL, const_cast<char *>(relabel.data()), relabel.size()};
        expect(CKR_OK, f_->C_SetAttributeValue(w_.session, token, &attr, 1), "C_SetAttributeValue");
        check(label_of(token) == relabel, "label after C_SetAttributeValue");
        if (round % 2 == 0) {
            expect(CKR_OK, f_->C_DestroyObject(w_.session, token), "C_DestroyObject");
            label_of(token, CKR_OBJECT_HANDLE_INVALID);
        } else {
            w_.kept_tokens.push_back(token);
        }

        /* The public keys of the default objects, whatever else the
         * threads store (their objects are data objects). */
        CK_OBJECT_CLASS klass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE templ = {CKA_CLASS, &klass, sizeof klass};
        check(find(&templ, 1) ==
                  std::vector<CK_OBJECT_HANDLE>{MOCK_PUBLIC_KEY_CAPITALIZE, MOCK_PUBLIC_KEY_PREFIX},
              "search for the public keys");
    }

    /* The direct road: an added object gets a handle nobody is told, and
     * the enumeration sees every object this thread added so far. */
    void direct(int round)
    {
        const std::string label = name("a", w_.id, round);
        CK_ATTRIBUTE attrs[] = {{CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                                {CKA_ARRAY_END, nullptr, 0}};
        mock_module_add_object(MOCK_SLOT_ONE_ID, attrs);
        w_.added++;
        w_.calls++;

        struct Count {
            std::string prefix;
            int seen;
        } count = {"a-" + std::to_string(w_.id) + "-", 0};
        mock_module_enumerate_objects(
            w_.session,
            [](CK_OBJECT_HANDLE, CK_ATTRIBUTE *object, void *data) {
                auto *c = static_cast<Count *>(data);
                const CK_ATTRIBUTE *found = tessik_attrs_find(object, CKA_LABEL);
                if (found != nullptr && found->pValue != nullptr &&
                    found->ulValueLen > c->prefix.size() &&
                    memcmp(found->pValue, c->prefix.data(), c->prefix.size()) == 0)
                    c->seen++;
                return true;
            },
            &count);
        w_.calls++;
        check(count.seen == w_.added, "enumeration saw " + std::to_string(count.seen) + " of its " +
                                          std::to_string(w_.added) + " objects");
    }

    void cipher_and_digest(int round)
    {
        const std::string data =
            "thread " + std::to_string(w_.id) + " round " + std::to_string(round);
        std::string upper = data;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        CK_MECHANISM capitalize = {CKM_MOCK_CAPITALIZE, nullptr, 0};
        CK_BYTE out[64];
        CK_ULONG out_len = sizeof out;
        expect(CKR_OK, f_->C_EncryptInit(w_.session, &capitalize, MOCK_PUBLIC_KEY_CAPITALIZE),
               "C_EncryptInit");
        if (expect(CKR_OK,
                   f_->C_Encrypt(w_.session,
                                 reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data())),
                                 data.size(), out, &out_len),
                   "C_Encrypt"))
            check(std::string(reinterpret_cast<char *>(out), out_len) == upper, "ciphertext");

        CK_MECHANISM count = {CKM_MOCK_COUNT, nullptr, 0};
        out_len = sizeof out;
        expect(CKR_OK, f_->C_DigestInit(w_.session, &count), "C_DigestInit");
        if (expect(CKR_OK,
                   f_->C_Digest(w_.session,
                                reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data())),
                                data.size(), out, &out_len),
                   "C_Digest"))
            check(std::string(reinterpret_cast<char *>(out), out_len) ==
                      std::to_string(data.size()),
                  "digest");
    }

    void signature()
    {
        CK_MECHANISM prefix = {CKM_MOCK_PREFIX, nullptr, 0};
        const CK_RV rv = f_->C_SignInit(w_.session, &prefix, MOCK_PRIVATE_KEY_PREFIX);
        w_.calls++;
        /* The signing key is private: while the login thread has just
         * logged out, it cannot be used. */
        if (rv == CKR_USER_NOT_LOGGED_IN) return;
        if (!expect(CKR_OK, rv, "C_SignInit")) return;
        expect(CKR_OK, f_->C_Login(w_.session, CKU_CONTEXT_SPECIFIC, text(MOCK_DEFAULT_PIN), 4),
               "context login");
        CK_BYTE data[] = "data";
        CK_BYTE sig[64];
        CK_ULONG sig_len = sizeof sig;
        if (!expect(CKR_OK, f_->C_Sign(w_.session, data, 4, sig, &sig_len), "C_Sign")) return;
        static const char WANT[] = "fqxbfg-gvomwl:\0plumb4";
        check(sig_len == sizeof WANT - 1 && memcmp(sig, WANT, sig_len) == 0, "signature");
        w_.signatures++;
        expect(CKR_OK, f_->C_VerifyInit(w_.session, &prefix, MOCK_PUBLIC_KEY_PREFIX),
               "C_VerifyInit");
        expect(CKR_OK, f_->C_Verify(w_.session, data, 4, sig, sig_len), "C_Verify");
    }

    void random()
    {
        const std::string seed = "seed-" + std::to_string(w_.id);
        expect(CKR_OK,
               f_->C_SeedRandom(w_.session,
                                reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(seed.data())),
                                seed.size()),
               "C_SeedRandom");
        CK_BYTE out[14];
        if (expect(CKR_OK, f_->C_GenerateRandom(w_.session, out, sizeof out), "C_GenerateRandom"))
            check(std::string(reinterpret_cast<char *>(out), sizeof out) ==
                      (seed + seed + seed).substr(0, sizeof out),
                  "random data");
        CK_SESSION_INFO info;
        if (expect(CKR_OK, f_->C_GetSessionInfo(w_.session, &info), "C_GetSessionInfo"))
            check(info.slotID == MOCK_SLOT_ONE_ID && info.ulDeviceError == 1414, "session info");
    }

    /* The login thread's part: either answer of each pair is right,
     * depending on where the others are. */
    void toggle_login()
    {
        const CK_RV in = f_->C_Login(w_.session, CKU_USER, text(MOCK_DEFAULT_PIN), 4);
        w_.calls++;
        check(in == CKR_OK || in == CKR_USER_ALREADY_LOGGED_IN, "C_Login");
        const CK_RV out = f_->C_Logout(w_.session);
        w_.calls++;
        check(out == CKR_OK || out == CKR_USER_NOT_LOGGED_IN, "C_Logout");
        /* Logged in again before the next round, most of the time. */
        f_->C_Login(w_.session, CKU_USER, text(MOCK_DEFAULT_PIN), 4);
        w_.calls++;
    }

    void one_round(int round)
    {
        objects(round);
        if (get_ == nullptr) direct(round);
        cipher_and_digest(round);
        if (w_.id == THREADS - 1)
            toggle_login();
        else
            signature();
        random();
    }

    CK_FUNCTION_LIST *f_;
    CK_C_GetFunctionList get_;
    Worker &w_;
};

struct Survey {
    std::map<CK_OBJECT_HANDLE, std::string> objects;
};

bool survey_object(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs, void *data)
{
    const CK_ATTRIBUTE *label = tessik_attrs_find(attrs, CKA_LABEL);
    static_cast<Survey *>(data)->objects[handle] =
        label != nullptr && label->pValue != nullptr
            ? std::string(static_cast<const char *>(label->pValue), label->ulValueLen)
            : std::string();
    return true;
}

/* Initializes through `f`, logs in, runs the eight consumers and checks
 * what each saw and that no handle came twice. */
void run_consumers(CK_FUNCTION_LIST *f, CK_C_GetFunctionList get, std::vector<Worker> &workers)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
    CK_SESSION_HANDLE login_session = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                       &login_session));
    ASSERT_EQ(CKR_OK, f->C_Login(login_session, CKU_USER, text(MOCK_DEFAULT_PIN), 4));

    workers.assign(THREADS, Worker());
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++) {
        workers[i].id = i;
        threads.emplace_back(Consumer(f, get, workers[i]));
    }
    for (std::thread &thread : threads)
        thread.join();

    unsigned long calls = 0;
    unsigned long signatures = 0;
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const Worker &w : workers) {
        for (const std::string &error : w.errors)
            ADD_FAILURE() << error;
        calls += w.calls;
        signatures += w.signatures;
        handles.insert(handles.end(), w.created.begin(), w.created.end());
    }
    ASSERT_FALSE(::testing::Test::HasFailure());

    /* No handle twice, none below the first one a thread could get. */
    const std::set<CK_OBJECT_HANDLE> unique(handles.begin(), handles.end());
    EXPECT_EQ(handles.size(), unique.size()) << "a handle was handed out twice";
    EXPECT_GT(*unique.begin(), login_session);
    /* Seven signers: their signatures went through most of the time. */
    EXPECT_GT(signatures, 0u);

    ::testing::Test::RecordProperty("threads", THREADS);
    ::testing::Test::RecordProperty("calls", std::to_string(calls));
    printf("stress: %d threads, %lu calls, %lu signatures\n", THREADS, calls, signatures);
}

TEST(StressTest, EightThreadsGetTheAnswersOneThreadGets)
{
    mock_module_init();
    CK_FUNCTION_LIST *f = &mock_module;
    std::vector<Worker> workers;
    ASSERT_NO_FATAL_FAILURE(run_consumers(f, nullptr, workers));

    /* The token store holds the default objects, every kept and relabelled
     * token object and every added one, and nothing else. */
    Survey survey;
    mock_module_enumerate_objects(0, survey_object, &survey);
    std::set<CK_OBJECT_HANDLE> want_tokens = {2, 3, 4, 5, 6};
    for (const Worker &w : workers)
        want_tokens.insert(w.kept_tokens.begin(), w.kept_tokens.end());
    size_t added = 0;
    std::set<CK_OBJECT_HANDLE> have_tokens;
    for (const auto &[handle, label] : survey.objects) {
        if (label.rfind("a-", 0) == 0)
            added++;
        else
            have_tokens.insert(handle);
    }
    EXPECT_EQ(want_tokens, have_tokens);
    EXPECT_EQ(static_cast<size_t>(THREADS * ROUNDS), added);
    for (const Worker &w : workers) {
        for (size_t i = 0; i < w.kept_tokens.size(); i++) {
            const int round = static_cast<int>(2 * i + 1);
            EXPECT_EQ(name("K", w.id, round), survey.objects[w.kept_tokens[i]]);
        }
        /* Each session holds exactly its own session objects. */
        Survey own;
        mock_module_enumerate_objects(w.session, survey_object, &own);
        std::set<CK_OBJECT_HANDLE> session_objects;
        for (const auto &entry : own.objects)
            if (!survey.objects.count(entry.first)) session_objects.insert(entry.first);
        EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(w.own_objects.begin(), w.own_objects.end()),
                  session_objects);
    }
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    mock_module_reset();
}

/* Eight threads sign, verify, encrypt and decrypt with the same standard
 * RSA and EC keys at once: the keys the operations make are shared (the
 * token keeps one OpenSSL key per object), and every answer must be what
 * one thread gets. Built with the thread sanitizer, also the race check of
 * that sharing and of the random stream. */
TEST(StressTest, EightThreadsShareTheStandardKeys)
{
    mock_module_init();
    ASSERT_EQ(CKR_OK, mock_module_set_mechanisms("standard"));
    CK_FUNCTION_LIST *f = &mock_module;
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
    CK_SESSION_HANDLE maker = 0;
    ASSERT_EQ(CKR_OK,
              f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &maker));
    ASSERT_EQ(CKR_OK, f->C_Login(maker, CKU_USER, text(MOCK_DEFAULT_PIN), 4));
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 1024;
    CK_BYTE p256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    CK_ATTRIBUTE rsa_public[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE ec_public[] = {{CKA_EC_PARAMS, p256, sizeof p256}, {CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE private_key[] = {{CKA_TOKEN, &yes, 1}};
    CK_MECHANISM rsa_gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_MECHANISM ec_gen = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE rsa[2], ec[2];
    ASSERT_EQ(CKR_OK, f->C_GenerateKeyPair(maker, &rsa_gen, rsa_public, 2, private_key, 1, &rsa[0],
                                           &rsa[1]));
    ASSERT_EQ(CKR_OK,
              f->C_GenerateKeyPair(maker, &ec_gen, ec_public, 2, private_key, 1, &ec[0], &ec[1]));

    std::atomic<int> failures{0};
    auto consumer = [&](int id) {
        CK_SESSION_HANDLE s = 0;
        if (f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK)
            return void(failures++);
        CK_RSA_PKCS_OAEP_PARAMS oaep = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr,
                                        0};
        struct Use {
            CK_MECHANISM mechanism;
            CK_OBJECT_HANDLE signer, verifier;
            bool cipher;
        };
        const Use uses[] = {
            {{CKM_SHA256_RSA_PKCS, nullptr, 0}, rsa[1], rsa[0], false},
            {{CKM_ECDSA_SHA256, nullptr, 0}, ec[1], ec[0], false},
            {{CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep}, rsa[0], rsa[1], true},
        };
        for (int round = 0; round < 30; round++) {
            const std::string data = name("data", id, round);
            for (const Use &use : uses) {
                CK_MECHANISM m = use.mechanism;
                CK_BYTE out[256], back[256];
                CK_ULONG out_len = sizeof out, back_len = sizeof back;
                auto *in = reinterpret_cast<CK_BYTE *>(const_cast<char *>(data.data()));
                bool ok;
                if (use.cipher) {
                    ok = f->C_EncryptInit(s, &m, use.signer) == CKR_OK &&
                         f->C_Encrypt(s, in, data.size(), out, &out_len) == CKR_OK &&
                         f->C_DecryptInit(s, &m, use.verifier) == CKR_OK &&
                         f->C_Decrypt(s, out, out_len, back, &back_len) == CKR_OK &&
                         std::string(reinterpret_cast<char *>(back), back_len) == data;
                } else {
                    ok = f->C_SignInit(s, &m, use.signer) == CKR_OK &&
                         f->C_Sign(s, in, data.size(), out, &out_len) == CKR_OK &&
                         f->C_VerifyInit(s, &m, use.verifier) == CKR_OK &&
                         f->C_Verify(s, in, data.size(), out, out_len) == CKR_OK;
                }
                if (!ok) failures++;
            }
        }
        f->C_CloseSession(s);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++)
        threads.emplace_back(consumer, i);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    mock_module_set_mechanisms(nullptr);
    mock_module_reset();
}

/* Fault rules switched by mock_module_set_fail_rules while other threads
 * call: through the list itself, whose slots switch under them, through a
 * copy taken while the rules were on (the generated entries) and through
 * one taken while they were off (the token's own entries). Every call
 * answers as one of the two states says; built with the thread sanitizer,
 * the slots' switching is also checked for races. A consumer reads a slot
 * as it likes; these read it whole, as the module writes it. */
TEST(StressTest, RulesSwitchWhileThreadsCall)
{
    /* Each caller makes at least CALLS pairs of calls, and goes on until
     * the rules have switched SWITCHES times while it calls. */
    constexpr int CALLS = 100;
    constexpr int SWITCHES = 200;
    const char *rules = "C_GetInfo=CKR_DEVICE_ERROR C_GetSessionInfo=CKR_DEVICE_ERROR";
    mock_module_init();
    mock_module_reset();
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    ASSERT_EQ(CKR_OK, mock_module.C_Initialize(&args));
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, mock_module.C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr,
                                                nullptr, &session));
    const CK_FUNCTION_LIST plain = mock_module;
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(rules));
    const CK_FUNCTION_LIST generated = mock_module;
    ASSERT_NE(plain.C_GetInfo, generated.C_GetInfo);

    enum class Road { list, generated_copy, plain_copy };
    struct Caller {
        Road road;
        std::vector<std::string> errors;
    };
    std::vector<Caller> callers = {{Road::list, {}},           {Road::list, {}},
                                   {Road::list, {}},           {Road::generated_copy, {}},
                                   {Road::generated_copy, {}}, {Road::generated_copy, {}},
                                   {Road::plain_copy, {}}};
    std::atomic<int> switches = 0;
    const auto call = [&](Caller &caller) {
        const int from = switches;
        for (int i = 0; (i < CALLS || switches - from < SWITCHES) && caller.errors.size() < 10;
             i++) {
            CK_C_GetInfo get_info = nullptr;
            CK_C_GetSessionInfo get_session_info = nullptr;
            switch (caller.road) {
            case Road::list:
                get_info = std::atomic_ref(mock_module.C_GetInfo).load(std::memory_order_relaxed);
                get_session_info =
                    std::atomic_ref(mock_module.C_GetSessionInfo).load(std::memory_order_relaxed);
                break;
            case Road::generated_copy:
                get_info = generated.C_GetInfo;
                get_session_info = generated.C_GetSessionInfo;
                break;
            case Road::plain_copy:
                get_info = plain.C_GetInfo;
                get_session_info = plain.C_GetSessionInfo;
                break;
            }
            CK_INFO info;
            CK_SESSION_INFO session_info;
            const CK_RV answers[] = {get_info(&info), get_session_info(session, &session_info)};
            for (const CK_RV rv : answers) {
                const bool right = caller.road == Road::plain_copy
                                       ? rv == CKR_OK
                                       : rv == CKR_OK || rv == CKR_DEVICE_ERROR;
                if (!right)
                    caller.errors.push_back("call " + std::to_string(i) + ": " +
                                            std::to_string(rv));
            }
        }
    };
    /* The rules switch for as long as any caller runs: off, none, on. */
    std::atomic<size_t> finished = 0;
    std::vector<std::thread> threads;
    for (Caller &caller : callers) {
        threads.emplace_back([&call, &finished, target = &caller] {
            call(*target);
            finished++;
        });
    }
    CK_RV switched = CKR_OK;
    for (; finished < callers.size() && switched == CKR_OK; switches++) {
        const int state = switches % 3;
        switched = mock_module_set_fail_rules(state == 0 ? nullptr : state == 1 ? "" : rules);
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(CKR_OK, switched);
    ::testing::Test::RecordProperty("switches", switches.load());
    for (const Caller &caller : callers) {
        for (const std::string &error : caller.errors)
            ADD_FAILURE() << "road " << static_cast<int>(caller.road) << ": " << error;
    }

    /* Afterwards each road answers as the rules of now say. */
    CK_INFO info;
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(nullptr));
    EXPECT_EQ(0, memcmp(&plain, &mock_module, sizeof plain));
    EXPECT_EQ(CKR_OK, generated.C_GetInfo(&info));
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(rules));
    EXPECT_EQ(CKR_DEVICE_ERROR, mock_module.C_GetInfo(&info));
    EXPECT_EQ(CKR_DEVICE_ERROR, generated.C_GetInfo(&info));
    EXPECT_EQ(CKR_OK, plain.C_GetInfo(&info));
    ASSERT_EQ(CKR_OK, mock_module_set_fail_rules(nullptr));
    EXPECT_EQ(CKR_OK, mock_module.C_Finalize(nullptr));
    mock_module_reset();
}

/* The loaded module with the misuse checks on: eight threads get the
 * answers one thread gets, and the checks, counting the threads inside the
 * module before its lock, find no concurrency the consumers were promised
 * (they initialize with CKF_OS_LOCKING_OK). What they do find is what
 * these consumers do on purpose: their sessions left open at C_Finalize,
 * the handle of each token object they destroy read once more (which must
 * answer CKR_OBJECT_HANDLE_INVALID), and the one login of the module,
 * which one thread keeps taking and giving back while the others sign. Built with the thread
 * sanitizer, also the race check of the checks. */
TEST(StressTest, EightThreadsWithTheChecksOn)
{
    const std::string dir = scratch_folder("stress-check");
    const std::string findings = dir + "/findings.jsonl";
    setenv("TESSIK_CHECK", findings.c_str(), 1);
    void *module = nullptr;
    CK_C_GetFunctionList get = nullptr;
    CK_FUNCTION_LIST *f = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_module(&module, &get, &f));
    std::vector<Worker> workers;
    run_consumers(f, get, workers);
    unsetenv("TESSIK_CHECK");
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    dlclose(module);

    const std::set<std::string> allowed = {"session-leak", "stale-handle", "login-active",
                                           "not-logged-in"};
    std::map<std::string, unsigned long> codes;
    std::ifstream in(findings);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        const std::string code = parsed.value("finding", "");
        EXPECT_TRUE(allowed.count(code)) << line;
        codes[code]++;
    }
    /* The login session and each thread's; every other round's object. */
    EXPECT_EQ(static_cast<unsigned long>(THREADS + 1), codes["session-leak"]);
    EXPECT_EQ(static_cast<unsigned long>(THREADS * ROUNDS / 2), codes["stale-handle"]);
    for (const auto &[code, n] : codes)
        printf("stress: %lu %s\n", n, code.c_str());
    in.close();
    unlink(findings.c_str());
    rmdir(dir.c_str());
}

/* The loaded module with both controls of the environment on: a fault rule
 * on an entry point the consumers do not call, and the trace, which must
 * hold one whole line for every call through the list, numbered in the
 * order the module lock let them through. */
TEST(StressTest, EightThreadsThroughTheLoadedModule)
{
    const std::string dir = scratch_folder("stress-trace");
    const std::string trace = dir + "/trace";
    setenv("TESSIK_TRACE", trace.c_str(), 1);
    setenv("TESSIK_FAIL", "C_GetTokenInfo=CKR_DEVICE_ERROR", 1);
    void *module = nullptr;
    CK_C_GetFunctionList get = nullptr;
    CK_FUNCTION_LIST *f = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_module(&module, &get, &f));
    std::vector<Worker> workers;
    run_consumers(f, get, workers);
    unsetenv("TESSIK_TRACE");
    unsetenv("TESSIK_FAIL");
    CK_TOKEN_INFO token;
    EXPECT_EQ(CKR_DEVICE_ERROR, f->C_GetTokenInfo(MOCK_SLOT_ONE_ID, &token));

    /* Every counted call went through the list, except each thread's
     * C_GetFunctionList (the exported one); a C_SignInit that went on to
     * a signature is counted twice. run_consumers made three more calls,
     * and one C_GetTokenInfo follows. */
    unsigned long calls = 3 + 1;
    for (const Worker &w : workers)
        calls += w.calls - 1 - w.signatures;
    {
        std::ifstream in(trace);
        unsigned long lines = 0;
        unsigned long injected = 0;
        for (std::string line; std::getline(in, line);) {
            lines++;
            const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << "line " << lines << ": " << line;
            ASSERT_EQ(lines, parsed.value("seq", 0ul)) << line;
            if (parsed.value("injected", false)) {
                injected++;
                EXPECT_EQ("C_GetTokenInfo", parsed.value("fn", ""));
            }
        }
        EXPECT_EQ(calls, lines);
        EXPECT_EQ(1u, injected);
    }

    /* Seen from a new session: every object on the token is a default one
     * or one of the kept and relabelled ones, under its last label. */
    if (!::testing::Test::HasFailure()) {
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(CKR_OK, f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr,
                                           &session));
        const CK_RV login = f->C_Login(session, CKU_USER, text(MOCK_DEFAULT_PIN), 4);
        ASSERT_TRUE(login == CKR_OK || login == CKR_USER_ALREADY_LOGGED_IN);
        ASSERT_EQ(CKR_OK, f->C_FindObjectsInit(session, nullptr, 0));
        std::vector<CK_OBJECT_HANDLE> found(THREADS * ROUNDS + 16);
        CK_ULONG n = 0;
        ASSERT_EQ(CKR_OK, f->C_FindObjects(session, found.data(), found.size(), &n));
        found.resize(n);
        std::set<CK_OBJECT_HANDLE> want = {2, 3, 4, 5, 6};
        for (const Worker &w : workers)
            want.insert(w.kept_tokens.begin(), w.kept_tokens.end());
        EXPECT_EQ(want, std::set<CK_OBJECT_HANDLE>(found.begin(), found.end()));
        for (const Worker &w : workers) {
            for (size_t i = 0; i < w.kept_tokens.size(); i++) {
                char value[32];
                CK_ATTRIBUTE attr = {CKA_LABEL, value, sizeof value};
                ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, w.kept_tokens[i], &attr, 1));
                EXPECT_EQ(name("K", w.id, static_cast<int>(2 * i + 1)),
                          std::string(value, attr.ulValueLen));
            }
        }
    }
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    dlclose(module);
    unlink(trace.c_str());
    rmdir(dir.c_str());
}

/* The child's part of the fork test; each failing step has its own exit
 * status. */
int forked_life(CK_FUNCTION_LIST *f)
{
    CK_C_INITIALIZE_ARGS args = os_locking_args();
    if (f->C_Initialize(&args) != CKR_OK) return 10;
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION, nullptr, nullptr, &session) !=
        CKR_OK)
        return 11;
    char value[32];
    CK_ATTRIBUTE attr = {CKA_LABEL, value, sizeof value};
    if (f->C_GetAttributeValue(session, MOCK_LABELLED_DATA, &attr, 1) != CKR_OK) return 12;
    if (f->C_Finalize(nullptr) != CKR_OK) return 13;
    return 0;
}

/* Waits for the child at most `seconds`; a child still running then is
 * stuck, and is killed. The exit status, or -1 for a stuck or killed one. */
int wait_for(pid_t child, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0) return -1;
        usleep(1000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

/* Forks 40 times through `f` (initialized, the trace on) while four
 * threads keep calling into the token; each child must initialize, use the
 * token and finalize. What went wrong, one text for each fork. */
std::vector<std::string> fork_while_busy(CK_FUNCTION_LIST *f)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([f, &stop, &calls, i] {
            CK_SESSION_HANDLE session = 0;
            if (f->C_OpenSession(MOCK_SLOT_ONE_ID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                 nullptr, &session) != CKR_OK)
                return;
            const std::string label = "busy-" + std::to_string(i);
            CK_ATTRIBUTE templ = {CKA_LABEL, const_cast<char *>(label.data()), label.size()};
            while (!stop.load()) {
                CK_OBJECT_HANDLE object = 0;
                CK_ULONG n = 0;
                f->C_CreateObject(session, &templ, 1, &object);
                f->C_FindObjectsInit(session, &templ, 1);
                f->C_FindObjects(session, &object, 1, &n);
                f->C_FindObjectsFinal(session);
                f->C_DestroyObject(session, object);
                calls += 5;
                /* Lets the forking thread in now and then: the mutex is
                 * not fair, and a fork waits for the calls in progress. */
                usleep(20);
            }
        });
    }
    std::vector<std::string> failures;
    for (int i = 0; i < 40; i++) {
        /* Some calls between two forks, so that they meet the threads at
         * different places. */
        while (calls.load() < static_cast<unsigned long>(i) * 50)
            std::this_thread::yield();
        const pid_t child = fork();
        if (child == 0) _exit(forked_life(f));
        const int status = child < 0 ? -2 : wait_for(child, 5);
        if (status == 0) continue;
        failures.push_back("fork " + std::to_string(i) + ": " +
                           (status == -2   ? std::string("fork failed")
                            : status == -1 ? std::string("the child is stuck")
                                           : "the child failed at step " + std::to_string(status)));
        if (status < 0) break;
    }
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    return failures;
}

/* A consumer that forks while its other threads are inside the token, as a
 * server forking per connection or a worker pool does: whatever those
 * threads hold at that moment, the child initializes, uses the token and
 * finalizes. Linked directly and through the loaded module, with the trace
 * on, where every process numbers its own lines from 1. */
TEST(StressTest, ForksWhileOtherThreadsAreInside)
{
#if defined(__SANITIZE_ADDRESS__)
    /* The address sanitizer's allocator of this compiler takes no lock
     * around a fork: a child can inherit one of its locks held by a thread
     * that was inside malloc, and then hangs in its first malloc, whatever
     * the token does. The plain and the thread-sanitizer builds run it. */
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe";
#endif
    const std::string dir = scratch_folder("stress-fork");
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded" : "linked");
        const std::string trace = dir + (loaded ? "/loaded" : "/linked");
        setenv("TESSIK_TRACE", trace.c_str(), 1);
        void *module = nullptr;
        CK_FUNCTION_LIST *f = &mock_module;
        if (loaded) {
            CK_C_GetFunctionList get = nullptr;
            ASSERT_NO_FATAL_FAILURE(load_module(&module, &get, &f));
        } else {
            mock_module_init();
        }
        CK_C_INITIALIZE_ARGS args = os_locking_args();
        ASSERT_EQ(CKR_OK, f->C_Initialize(&args));
        EXPECT_EQ(std::vector<std::string>(), fork_while_busy(f));
        EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
        unsetenv("TESSIK_TRACE");
        if (module != nullptr)
            dlclose(module);
        else
            mock_module_reset();

        /* Each process numbers its lines on in the order written: each of
         * the 40 children from 1, this process from wherever its count
         * stood (it counts the lines of the process, the linked token's
         * included). */
        std::map<long, unsigned long> last;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << line;
            const long pid = parsed.value("pid", 0l);
            const unsigned long seq = parsed.value("seq", 0ul);
            if (!last.count(pid) && pid == getpid()) last[pid] = seq - 1;
            ASSERT_EQ(last[pid] + 1, seq) << line;
            last[pid]++;
        }
        EXPECT_EQ(41u, last.size());
        unlink(trace.c_str());
    }
    rmdir(dir.c_str());
}

} // namespace
