/* mock-ossl: the token's own OpenSSL library context.
 *
 * Everything the token asks of libcrypto (parsing certificates and keys,
 * every cryptographic primitive) goes through this one context, never
 * through OpenSSL's default one: loading the module must not change the
 * host's OpenSSL state (its providers, its random generators), and the
 * host's OpenSSL configuration file must not change what the token reads
 * or computes. The context loads the default provider only, and no
 * configuration file.
 *
 * Every random byte OpenSSL draws in this context comes from one
 * deterministic stream with a fixed seed (docs/mechanisms.md), which starts
 * over with every new context: the same token calls in the same order
 * after a C_Initialize draw the same bytes on every run and every machine.
 * C_GenerateRandom keeps its own rule and never draws from the stream.
 *
 * Only the token's own units include this header. Like the rest of the
 * token's state, the context is guarded by module_mutex: call these under
 * the caller's lock. */
#ifndef TESSIK_MOCK_OSSL_H
#define TESSIK_MOCK_OSSL_H

#include <stdbool.h>
#include <stddef.h>

#include <openssl/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* mock_ossl_context: the token's library context, made on first use after
 * each C_Initialize (a consumer that never reads a certificate or runs a
 * standard mechanism never pays for it), with its random stream at its
 * start. Null when it cannot be made (out of memory, or the default
 * provider or the stream cannot be set up); the caller answers
 * CKR_HOST_MEMORY then. The context stays owned here: never free it. */
OSSL_LIB_CTX *mock_ossl_context(void);

/* mock_ossl_digest, mock_ossl_cipher, mock_ossl_mac: the algorithm of that
 * name ("SHA256", "AES-128-CBC", "HMAC") fetched from the token's context,
 * once per context: later calls with the same name hand back the same
 * object, which stays owned here until mock_ossl_release (never free it).
 * Null when the context cannot be made, the algorithm is unknown, or
 * memory runs out. WARNING: the name is kept, not copied: pass a literal. */
EVP_MD *mock_ossl_digest(const char *name);
EVP_CIPHER *mock_ossl_cipher(const char *name);
EVP_MAC *mock_ossl_mac(const char *name);

/* mock_ossl_deal: the number of the next card of the context's key deck
 * (the RSA-2048 keys of mock-std-rsa.cpp, made at build time from the
 * stream's start), counting it as dealt: 0 for the first call after the
 * context was made, then 1, 2, and so on. Like the stream, the deck starts
 * over with every new context. Call it only with a context made. */
size_t mock_ossl_deal(void);

/* mock_ossl_cached_key, mock_ossl_keep_key: the keys the token made in
 * this context, kept by the fingerprint of their parts (bytes their maker
 * chooses, that tell one key from another: mock_pkey_from_attributes uses
 * the object's class, key type and key parts). mock_ossl_cached_key hands
 * back the key kept under exactly those bytes with one more reference
 * (free it with EVP_PKEY_free), or null. mock_ossl_keep_key keeps `key`
 * (taking a reference of its own; the caller keeps its own) under a copy
 * of the fingerprint, in place of the least recently found of the 16 it
 * keeps; out of memory, it keeps nothing, which only costs speed. The keys
 * go with the context (mock_ossl_release). */
EVP_PKEY *mock_ossl_cached_key(const unsigned char *fingerprint, size_t fingerprint_len);
void mock_ossl_keep_key(const unsigned char *fingerprint, size_t fingerprint_len, EVP_PKEY *key);

/* mock_ossl_take_cipher_ctx, mock_ossl_give_cipher_ctx: a cipher context
 * for an operation, from the spares the operations before gave back, or a
 * new one (null when memory runs out); and the giving back, at the end of
 * an operation, of one that is kept for the next (a few are kept, the rest
 * freed; null does nothing). A spare keeps the state of its last cipher, so
 * that a C_EncryptInit of 64 bytes with the same cipher pays a new key and
 * IV only; the taker initializes every field it uses. The spares are freed
 * by mock_ossl_release. WARNING: a spare holds its last key's schedule
 * until it is taken again or freed. */
EVP_CIPHER_CTX *mock_ossl_take_cipher_ctx(void);
void mock_ossl_give_cipher_ctx(EVP_CIPHER_CTX *ctx);

/* mock_ossl_take_md_ctx, mock_ossl_give_md_ctx: the same for digest
 * contexts. */
EVP_MD_CTX *mock_ossl_take_md_ctx(void);
void mock_ossl_give_md_ctx(EVP_MD_CTX *ctx);

/* mock_ossl_start_md_ctx: starts `ctx` on `md`, as EVP_DigestInit_ex2
 * does. A digest of mock_ossl_digest starts as a copy of a context of it
 * started once per library context and never fed: libcrypto 3.0 frees and
 * makes the digest's state anew on every EVP_DigestInit_ex2 and asks its
 * engine table first, where a copy only makes the state. False when memory
 * runs out or libcrypto fails; `ctx` is then to be started again before
 * it is used. The started copies go with mock_ossl_release. */
bool mock_ossl_start_md_ctx(EVP_MD_CTX *ctx, EVP_MD *md);

/* mock_ossl_take_mac_ctx, mock_ossl_give_mac_ctx: a MAC context of `mac`
 * with its parameter `param_name` set to `value` (the digest of an HMAC,
 * the cipher of a CMAC: a literal, known by its address), from the spares
 * that operations before gave back with the same value, or a new one (null
 * when memory runs out or libcrypto refuses the value); the taker gives it
 * its key with EVP_MAC_init, which starts it over. A spare spares the
 * look-up of the value by name that setting it costs. The giving back
 * keeps a few, the latest. WARNING: a spare holds its last key's padded
 * digests until it is taken again or freed. */
EVP_MAC_CTX *mock_ossl_take_mac_ctx(EVP_MAC *mac, const char *param_name, const char *value);
void mock_ossl_give_mac_ctx(EVP_MAC_CTX *ctx, const char *value);

/* mock_ossl_release: frees the context and its provider; the next
 * mock_ossl_context makes a new one. Nothing when none was made. Part of
 * the token's tear-down (module_finalize), so that every C_Initialize
 * starts from a fresh context and a C_Finalize leaves nothing behind. */
void mock_ossl_release(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MOCK_OSSL_H */
