/* mock-ossl: the token's own OpenSSL library context, and its
 * deterministic random generator.
 *
 * Every random byte OpenSSL draws in the token's context (key generation,
 * PSS salts, OAEP seeds, PKCS #1 padding, ECDSA nonces, RSA blinding) comes
 * from one stream: OpenSSL's CTR-DRBG (AES-256, with the derivation
 * function) instantiated from a fixed seed, and never reseeded. The context
 * is made fresh after every C_Finalize, so the stream starts over with
 * every C_Initialize, and the same calls in the same order draw the same
 * bytes on every run and every machine.
 *
 * OpenSSL hands out random bytes through three generators of its own per
 * context (primary, public, private; the last two per thread), and mixes
 * the address of each child into the seed it gets from its parent, so the
 * context's own DRBG chain cannot be made to repeat itself. Instead the
 * context's generators are all of one kind, TESSIK-DRBG, offered by a small
 * provider of our own (built in, loaded into this context only): each
 * instance ignores its parent, its additional input and any request for
 * prediction resistance, and hands out the next bytes of the one stream.
 * The stream itself is the DRBG of OpenSSL's default provider: this file
 * writes no cryptography, only the plumbing. */
#include "mock-ossl.h"

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <string.h>

namespace
{

/* The fixed seed of the stream, documented in docs/mechanisms.md: entropy
 * input, nonce and personalization string of the CTR-DRBG's instantiation
 * (the last given explicitly, or OpenSSL would put its own default there).
 * Changing a byte here changes every key and signature the standard
 * mechanisms make. */
constexpr char SEED_ENTROPY[] = "tessik deterministic random seed";
constexpr char SEED_NONCE[] = "initialize-nonce";
constexpr char SEED_PERSONALIZATION[] = "tessik token stream";
static_assert(sizeof SEED_ENTROPY - 1 == 32, "AES-256 CTR-DRBG takes 32 bytes of entropy");
static_assert(sizeof SEED_NONCE - 1 == 16, "and a 16-byte nonce");
constexpr unsigned int STREAM_STRENGTH = 256;
/* The most a stream instance hands out per call; EVP_RAND_generate cuts
 * longer requests into pieces of this size. */
constexpr size_t STREAM_MAX_REQUEST = 1 << 16;

constexpr char RAND_PROVIDER[] = "tessik-rand";
constexpr char RAND_NAME[] = "TESSIK-DRBG";
constexpr char RAND_PROPERTIES[] = "provider=tessik-rand";

/* The context, the providers loaded into it and the stream; all null while
 * no context is made. Written only here, under the module lock. */
constinit OSSL_LIB_CTX *the_context = nullptr;
constinit OSSL_PROVIDER *the_provider = nullptr;
constinit OSSL_PROVIDER *the_rand_provider = nullptr;
constinit EVP_RAND_CTX *the_stream = nullptr;
constinit EVP_RAND_CTX *the_stream_seed = nullptr;
/* How many cards of the key deck the context has dealt (mock_ossl_deal). */
constinit size_t the_cards_dealt = 0;

/* The keys the operations made, by the fingerprint of their parts
 * (mock_ossl_cached_key). A key made once keeps what libcrypto computes
 * for it on first use (Montgomery forms, the blinding), which costs as
 * much as an RSA signature; a few keys serve every test. `fingerprint` is
 * malloc memory, cleansed when freed (it holds private parts); `used` the
 * tick of the last look-up that found the key. */
struct CachedKey {
    EVP_PKEY *key;
    unsigned char *fingerprint;
    size_t fingerprint_len;
    unsigned long used;
};
constexpr size_t KEY_CACHE_SIZE = 16;
constinit CachedKey the_keys[KEY_CACHE_SIZE] = {};
constinit unsigned long the_key_tick = 0;

void forget_key(CachedKey *entry)
{
    EVP_PKEY_free(entry->key);
    OPENSSL_clear_free(entry->fingerprint, entry->fingerprint_len);
    *entry = {};
}

/* make_stream: the CTR-DRBG of the fixed seed in `context`, with a TEST-RAND
 * parent that hands it the seed; reseeding is off, so the parent is asked
 * once. False when either cannot be made (nothing is kept then). */
bool make_stream(OSSL_LIB_CTX *context)
{
    EVP_RAND *test_rand = EVP_RAND_fetch(context, "TEST-RAND", nullptr);
    EVP_RAND *ctr_drbg = EVP_RAND_fetch(context, "CTR-DRBG", nullptr);
    EVP_RAND_CTX *seed = test_rand ? EVP_RAND_CTX_new(test_rand, nullptr) : nullptr;
    EVP_RAND_CTX *stream = ctr_drbg && seed ? EVP_RAND_CTX_new(ctr_drbg, seed) : nullptr;
    EVP_RAND_free(test_rand);
    EVP_RAND_free(ctr_drbg);

    unsigned int strength = STREAM_STRENGTH;
    OSSL_PARAM seed_params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                          const_cast<char *>(SEED_ENTROPY),
                                          sizeof SEED_ENTROPY - 1),
        OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE,
                                          const_cast<char *>(SEED_NONCE), sizeof SEED_NONCE - 1),
        OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
        OSSL_PARAM_construct_end(),
    };
    unsigned int no_reseed = 0;
    time_t no_reseed_time = 0;
    int use_df = 1;
    OSSL_PARAM stream_params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, const_cast<char *>("AES-256-CTR"),
                                         0),
        OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &use_df),
        OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &no_reseed),
        OSSL_PARAM_construct_time_t(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, &no_reseed_time),
        OSSL_PARAM_construct_end(),
    };
    if (stream == nullptr ||
        !EVP_RAND_instantiate(seed, STREAM_STRENGTH, 0, nullptr, 0, seed_params) ||
        !EVP_RAND_instantiate(stream, STREAM_STRENGTH, 0,
                              reinterpret_cast<const unsigned char *>(SEED_PERSONALIZATION),
                              sizeof SEED_PERSONALIZATION - 1, stream_params)) {
        EVP_RAND_CTX_free(stream);
        EVP_RAND_CTX_free(seed);
        return false;
    }
    the_stream = stream;
    the_stream_seed = seed;
    return true;
}

/* The TESSIK-DRBG generators. An instance is a state flag only: every one
 * draws from the_stream. */
struct StreamInstance {
    int state;
};

void *stream_new(void *, void *, const OSSL_DISPATCH *)
{
    void *instance = OPENSSL_zalloc(sizeof(StreamInstance));
    return instance;
}

void stream_free(void *instance)
{
    OPENSSL_free(instance);
}

int stream_instantiate(void *instance, unsigned int, int, const unsigned char *, size_t,
                       const OSSL_PARAM[])
{
    static_cast<StreamInstance *>(instance)->state = EVP_RAND_STATE_READY;
    return 1;
}

int stream_uninstantiate(void *instance)
{
    static_cast<StreamInstance *>(instance)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

/* The additional input is dropped on purpose: OpenSSL puts addresses
 * there. */
int stream_generate(void *, unsigned char *out, size_t outlen, unsigned int strength, int,
                    const unsigned char *, size_t)
{
    if (the_stream == nullptr || strength > STREAM_STRENGTH) return 0;
    return EVP_RAND_generate(the_stream, out, outlen, 0, 0, nullptr, 0);
}

int stream_reseed(void *, int, const unsigned char *, size_t, const unsigned char *, size_t)
{
    return 1;
}

/* Every token call holds the module lock, which serializes the draws; the
 * instances lock nothing themselves. */
int stream_enable_locking(void *)
{
    return 1;
}

int stream_lock(void *)
{
    return 1;
}

void stream_unlock(void *) {}

const OSSL_PARAM *stream_gettable(void *, void *)
{
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

int stream_get_params(void *instance, OSSL_PARAM params[])
{
    OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, static_cast<StreamInstance *>(instance)->state))
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, STREAM_STRENGTH)) return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, STREAM_MAX_REQUEST)) return 0;
    return 1;
}

/* OpenSSL sets reseed intervals on the generators it makes; there is
 * nothing to reseed, so every setting is taken and ignored. */
const OSSL_PARAM *stream_settable(void *, void *)
{
    static const OSSL_PARAM settable[] = {OSSL_PARAM_END};
    return settable;
}

int stream_set_params(void *, const OSSL_PARAM[])
{
    return 1;
}

/* The casts a provider's dispatch table is made of. */
template <typename F> void (*dispatch_fn(F *f))(void)
{
    return reinterpret_cast<void (*)(void)>(f);
}

const OSSL_DISPATCH STREAM_FUNCTIONS[] = {
    {OSSL_FUNC_RAND_NEWCTX, dispatch_fn(stream_new)},
    {OSSL_FUNC_RAND_FREECTX, dispatch_fn(stream_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, dispatch_fn(stream_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, dispatch_fn(stream_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, dispatch_fn(stream_generate)},
    {OSSL_FUNC_RAND_RESEED, dispatch_fn(stream_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, dispatch_fn(stream_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, dispatch_fn(stream_lock)},
    {OSSL_FUNC_RAND_UNLOCK, dispatch_fn(stream_unlock)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, dispatch_fn(stream_gettable)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, dispatch_fn(stream_get_params)},
    {OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, dispatch_fn(stream_settable)},
    {OSSL_FUNC_RAND_SET_CTX_PARAMS, dispatch_fn(stream_set_params)},
    {0, nullptr},
};

const OSSL_ALGORITHM STREAM_ALGORITHMS[] = {
    {RAND_NAME, RAND_PROPERTIES, STREAM_FUNCTIONS, "the token's deterministic stream"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM *rand_provider_query(void *, int operation, int *no_cache)
{
    *no_cache = 0;
    return operation == OSSL_OP_RAND ? STREAM_ALGORITHMS : nullptr;
}

const OSSL_DISPATCH RAND_PROVIDER_FUNCTIONS[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, dispatch_fn(rand_provider_query)},
    {0, nullptr},
};

int rand_provider_init(const OSSL_CORE_HANDLE *, const OSSL_DISPATCH *, const OSSL_DISPATCH **out,
                       void **provider_context)
{
    *out = RAND_PROVIDER_FUNCTIONS;
    *provider_context = nullptr;
    return 1;
}

/* install_stream: makes the stream and puts TESSIK-DRBG in place of every
 * generator of `context`, before OpenSSL has made any of them. */
bool install_stream(OSSL_LIB_CTX *context)
{
    if (!make_stream(context)) return false;
    if (OSSL_PROVIDER_add_builtin(context, RAND_PROVIDER, rand_provider_init) &&
        (the_rand_provider = OSSL_PROVIDER_load(context, RAND_PROVIDER)) != nullptr &&
        RAND_set_seed_source_type(context, RAND_NAME, RAND_PROPERTIES) &&
        RAND_set_DRBG_type(context, RAND_NAME, RAND_PROPERTIES, nullptr, nullptr) &&
        RAND_get0_primary(context) != nullptr)
        return true;
    return false;
}

/* Fetched algorithms of the context, each kept once by name. Fetching is a
 * look-up under OpenSSL's locks; an operation of 64 bytes must not pay it
 * every time. The table is small: the token names a few dozen algorithms.
 * Written only here, under the module lock. */
template <typename T> struct Fetched {
    const char *name;
    T *algorithm;
};
constexpr size_t FETCHED_CAPACITY = 32;
template <typename T> struct FetchedTable {
    Fetched<T> entries[FETCHED_CAPACITY];
    size_t count;
};
constinit FetchedTable<EVP_MD> digests = {};
constinit FetchedTable<EVP_CIPHER> ciphers = {};
constinit FetchedTable<EVP_MAC> macs = {};

/* fetched: the table's algorithm of `name`, fetched with `fetch` on first
 * use. Names are compared as texts; the entry keeps the caller's pointer,
 * which is always a literal of the token's. */
template <typename T, typename Fetch>
T *fetched(FetchedTable<T> *table, const char *name, Fetch fetch)
{
    for (size_t i = 0; i < table->count; i++) {
        if (table->entries[i].name == name || strcmp(table->entries[i].name, name) == 0)
            return table->entries[i].algorithm;
    }
    OSSL_LIB_CTX *context = mock_ossl_context();
    if (context == nullptr || table->count == FETCHED_CAPACITY) return nullptr;
    T *algorithm = fetch(context, name, nullptr);
    if (algorithm == nullptr) return nullptr;
    table->entries[table->count++] = {name, algorithm};
    return algorithm;
}

/* For each fetched digest (at the same place as in `digests`), a context
 * started on it and never fed, made by the first mock_ossl_start_md_ctx of
 * that digest; null until then. */
constinit EVP_MD_CTX *started_digests[FETCHED_CAPACITY] = {};

template <typename T, typename Free> void release_all(FetchedTable<T> *table, Free release)
{
    for (size_t i = 0; i < table->count; i++)
        release(table->entries[i].algorithm);
    *table = {};
}

/* The spare cipher and digest contexts, a stack of at most SPARES each. */
constexpr size_t SPARES = 4;
template <typename T> struct Spares {
    T *contexts[SPARES];
    size_t count;
};
constinit Spares<EVP_CIPHER_CTX> cipher_spares = {};
constinit Spares<EVP_MD_CTX> md_spares = {};

template <typename T, typename New> T *take_spare(Spares<T> *spares, New make)
{
    if (spares->count > 0) return spares->contexts[--spares->count];
    return make();
}

template <typename T, typename Free> void give_spare(Spares<T> *spares, T *ctx, Free release)
{
    if (ctx == nullptr) return;
    if (spares->count == SPARES || the_context == nullptr) {
        release(ctx);
        return;
    }
    spares->contexts[spares->count++] = ctx;
}

template <typename T, typename Free> void free_spares(Spares<T> *spares, Free release)
{
    while (spares->count > 0)
        release(spares->contexts[--spares->count]);
}

/* The spare MAC contexts, each with the parameter value it was set up
 * with (by its address); the oldest goes when a new one finds no room. */
struct MacSpare {
    EVP_MAC_CTX *ctx;
    const char *value;
};
constinit MacSpare mac_spares[SPARES] = {};
constinit size_t mac_spare_count = 0;

void free_mac_spares()
{
    while (mac_spare_count > 0)
        EVP_MAC_CTX_free(mac_spares[--mac_spare_count].ctx);
}

/* free_everything: frees whatever of the context is made, the stream
 * first (its generators live in the context), and forgets it. */
void free_everything()
{
    EVP_RAND_CTX_free(the_stream);
    EVP_RAND_CTX_free(the_stream_seed);
    if (the_rand_provider != nullptr) OSSL_PROVIDER_unload(the_rand_provider);
    if (the_provider != nullptr) OSSL_PROVIDER_unload(the_provider);
    OSSL_LIB_CTX_free(the_context);
    the_stream = nullptr;
    the_stream_seed = nullptr;
    the_cards_dealt = 0;
    the_rand_provider = nullptr;
    the_provider = nullptr;
    the_context = nullptr;
}

} // namespace

extern "C" {

OSSL_LIB_CTX *mock_ossl_context(void)
{
    if (the_context != nullptr) return the_context;
    /* A new context reads no configuration file; only OSSL_LIB_CTX_load_config
     * would, and the token never calls it. */
    the_context = OSSL_LIB_CTX_new();
    if (the_context == nullptr) return nullptr;
    the_provider = OSSL_PROVIDER_load(the_context, "default");
    if (the_provider == nullptr || !install_stream(the_context)) {
        free_everything();
        return nullptr;
    }
    return the_context;
}

EVP_MD *mock_ossl_digest(const char *name)
{
    return fetched(&digests, name, EVP_MD_fetch);
}

EVP_CIPHER *mock_ossl_cipher(const char *name)
{
    return fetched(&ciphers, name, EVP_CIPHER_fetch);
}

EVP_MAC *mock_ossl_mac(const char *name)
{
    return fetched(&macs, name, EVP_MAC_fetch);
}

size_t mock_ossl_deal(void)
{
    return the_cards_dealt++;
}

EVP_PKEY *mock_ossl_cached_key(const unsigned char *fingerprint, size_t fingerprint_len)
{
    for (CachedKey &entry : the_keys) {
        if (entry.key != nullptr && entry.fingerprint_len == fingerprint_len &&
            memcmp(entry.fingerprint, fingerprint, fingerprint_len) == 0) {
            if (EVP_PKEY_up_ref(entry.key) != 1) return nullptr;
            entry.used = ++the_key_tick;
            return entry.key;
        }
    }
    return nullptr;
}

void mock_ossl_keep_key(const unsigned char *fingerprint, size_t fingerprint_len, EVP_PKEY *key)
{
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(fingerprint, fingerprint_len));
    if (copy == nullptr || EVP_PKEY_up_ref(key) != 1) {
        OPENSSL_free(copy);
        return;
    }
    CachedKey *slot = &the_keys[0];
    for (CachedKey &entry : the_keys) {
        if (entry.key == nullptr) {
            slot = &entry;
            break;
        }
        if (entry.used < slot->used) slot = &entry;
    }
    forget_key(slot);
    *slot = {key, copy, fingerprint_len, ++the_key_tick};
}

EVP_CIPHER_CTX *mock_ossl_take_cipher_ctx(void)
{
    return take_spare(&cipher_spares, EVP_CIPHER_CTX_new);
}

void mock_ossl_give_cipher_ctx(EVP_CIPHER_CTX *ctx)
{
    give_spare(&cipher_spares, ctx, EVP_CIPHER_CTX_free);
}

EVP_MD_CTX *mock_ossl_take_md_ctx(void)
{
    return take_spare(&md_spares, EVP_MD_CTX_new);
}

void mock_ossl_give_md_ctx(EVP_MD_CTX *ctx)
{
    give_spare(&md_spares, ctx, EVP_MD_CTX_free);
}

bool mock_ossl_start_md_ctx(EVP_MD_CTX *ctx, EVP_MD *md)
{
    for (size_t i = 0; i < digests.count; i++) {
        if (digests.entries[i].algorithm != md) continue;
        EVP_MD_CTX *&started = started_digests[i];
        if (started == nullptr) {
            started = EVP_MD_CTX_new();
            if (started == nullptr) return false;
            if (EVP_DigestInit_ex2(started, md, nullptr) != 1) {
                EVP_MD_CTX_free(started);
                started = nullptr;
                return false;
            }
        }
        return EVP_MD_CTX_copy_ex(ctx, started) == 1;
    }
    return EVP_DigestInit_ex2(ctx, md, nullptr) == 1;
}

EVP_MAC_CTX *mock_ossl_take_mac_ctx(EVP_MAC *mac, const char *param_name, const char *value)
{
    for (size_t i = mac_spare_count; i-- > 0;) {
        if (mac_spares[i].value != value || EVP_MAC_CTX_get0_mac(mac_spares[i].ctx) != mac)
            continue;
        EVP_MAC_CTX *ctx = mac_spares[i].ctx;
        memmove(&mac_spares[i], &mac_spares[i + 1], (mac_spare_count - i - 1) * sizeof *mac_spares);
        mac_spare_count--;
        return ctx;
    }
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(param_name, const_cast<char *>(value), 0),
        OSSL_PARAM_construct_end(),
    };
    if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void mock_ossl_give_mac_ctx(EVP_MAC_CTX *ctx, const char *value)
{
    if (ctx == nullptr) return;
    if (the_context == nullptr) {
        EVP_MAC_CTX_free(ctx);
        return;
    }
    if (mac_spare_count == SPARES) {
        EVP_MAC_CTX_free(mac_spares[0].ctx);
        memmove(&mac_spares[0], &mac_spares[1], (SPARES - 1) * sizeof *mac_spares);
        mac_spare_count--;
    }
    mac_spares[mac_spare_count++] = {ctx, value};
}

void mock_ossl_release(void)
{
    free_mac_spares();
    free_spares(&cipher_spares, EVP_CIPHER_CTX_free);
    free_spares(&md_spares, EVP_MD_CTX_free);
    if (the_context == nullptr) return;
    for (CachedKey &entry : the_keys)
        forget_key(&entry);
    the_key_tick = 0;
    for (EVP_MD_CTX *&started : started_digests) {
        EVP_MD_CTX_free(started);
        started = nullptr;
    }
    release_all(&digests, EVP_MD_free);
    release_all(&ciphers, EVP_CIPHER_free);
    release_all(&macs, EVP_MAC_free);
    free_everything();
}

} // extern "C"
