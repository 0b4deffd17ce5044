/* mock-keys: key generation, wrapping, unwrapping and derivation, and the
 * random data of the mock token.
 *
 * Every made key is the caller's template with one fixed CKA_VALUE: the
 * same value for every generated key, another for every derived key, the
 * wrapped bytes for an unwrapped key. Wrapping hands out a key's value as
 * it is. Random data is the session's seed, repeated from its start.
 *
 * A key-making call runs every check before it changes anything: a refused
 * call, or one that runs out of memory, stores no object, uses up no handle
 * and writes nothing to the caller's handle. */
#include "mock-mechanisms.h"
#include "mock-private.h"
#include "mock-std.hpp"
#include "mock.h"

#include "attrs.h"
#include "debug.h"

#include <cstring>
#include <utility>

namespace
{

/* The exact parameters of the mechanisms. The generate parameter carries
 * its zero byte, the others carry none. */
constexpr CK_BYTE GENERATE_PARAM[] = "generate";
constexpr CK_ULONG GENERATE_PARAM_LEN = sizeof GENERATE_PARAM;
constexpr CK_BYTE WRAP_PARAM[] = {'w', 'r', 'a', 'p'};
constexpr CK_BYTE DERIVE_PARAM[] = {'d', 'e', 'r', 'i', 'v', 'e'};

/* The values given to made keys. */
constexpr CK_BYTE GENERATED_VALUE[] = {'q', 'u', 'a', 'r', 't', 'z', 'i', 't', 'e'};
constexpr CK_BYTE DERIVED_VALUE[] = {'m', 'o', 'l', 'l', 'u', 's', 'k'};

/* The most seed bytes a session holds. */
constexpr CK_ULONG SEED_CAPACITY = sizeof(Session::seed);

/* report_missing: the precondition report for a missing argument whose
 * name the language keeps for itself ("template"). */
CK_RV report_missing(const char *what, const char *name, CK_RV rv) noexcept
{
    tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, what, name);
    return rv;
}

bool param_is(const CK_MECHANISM *mechanism, const CK_BYTE *want, CK_ULONG n_want) noexcept
{
    return mechanism->pParameter != nullptr && mechanism->ulParameterLen == n_want &&
           memcmp(mechanism->pParameter, want, n_want) == 0;
}

/* build_key: the template copied in order, then the key's value, which
 * replaces the template's own CKA_VALUE or is appended. Null when memory
 * runs out (nothing is left allocated). */
CK_ATTRIBUTE *build_key(const CK_ATTRIBUTE *templ, CK_ULONG count, const CK_BYTE *value,
                        CK_ULONG value_len) noexcept
{
    CK_ATTRIBUTE *attrs = tessik_attrs_buildn(nullptr, templ, count);
    if (attrs == nullptr) return nullptr;
    CK_ATTRIBUTE value_attr = {CKA_VALUE, const_cast<CK_BYTE *>(value), value_len};
    return tessik_attrs_buildn(attrs, &value_attr, 1);
}

/* make_key: builds and stores one key; its handle is written only once it
 * is stored (store_new_object refuses a failed build). */
CK_RV make_key(Session *sess, const CK_ATTRIBUTE *templ, CK_ULONG count, const CK_BYTE *value,
               CK_ULONG value_len, CK_OBJECT_HANDLE_PTR key) noexcept
{
    return store_new_object(sess, tessik::AttrsPtr{build_key(templ, count, value, value_len)}, key);
}

/* lookup_key: a key handle through lookup_object; a handle found in no
 * table answers `absent`, any other refusal its own code. */
CK_RV lookup_key(Session *sess, CK_OBJECT_HANDLE handle, CK_RV absent,
                 CK_ATTRIBUTE **attrs) noexcept
{
    CK_ATTRIBUTE *found = nullptr;
    CK_RV rv = lookup_object(sess, handle, &found, nullptr);
    if (rv == CKR_OBJECT_HANDLE_INVALID) return absent;
    if (rv != CKR_OK) return rv;
    if (attrs != nullptr) *attrs = found;
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV mock_C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism, CKR_MECHANISM_INVALID);
    if (templ == nullptr) return report_missing("template", __func__, CKR_TEMPLATE_INCOMPLETE);
    return_val_if_fail(count, CKR_TEMPLATE_INCOMPLETE);
    return_val_if_fail(key, CKR_ARGUMENTS_BAD);
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;

    Session *sess = nullptr;
    rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (const auto *row = mock::standard::standard_row(mechanism->mechanism))
        return mock::standard::std_generate_key(sess, *row, mechanism, templ, count, key);
    if (mechanism->mechanism != CKM_MOCK_GENERATE) return CKR_MECHANISM_INVALID;
    if (!param_is(mechanism, GENERATE_PARAM, GENERATE_PARAM_LEN))
        return CKR_MECHANISM_PARAM_INVALID;

    return make_key(sess, templ, count, GENERATED_VALUE, sizeof GENERATED_VALUE, key);
}

CK_RV mock_C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                             CK_ATTRIBUTE_PTR public_key_template, CK_ULONG public_key_count,
                             CK_ATTRIBUTE_PTR private_key_template, CK_ULONG private_key_count,
                             CK_OBJECT_HANDLE_PTR public_key,
                             CK_OBJECT_HANDLE_PTR private_key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism, CKR_MECHANISM_INVALID);
    /* A standard mechanism takes an empty private template, as the
     * standard allows: every attribute of the private key has a default
     * then. (Its public template names the key's size or curve.) */
    const auto *row = mock::standard::standard_row(mechanism->mechanism);
    return_val_if_fail(public_key_template, CKR_TEMPLATE_INCOMPLETE);
    return_val_if_fail(public_key_count, CKR_TEMPLATE_INCOMPLETE);
    if (row == nullptr) {
        return_val_if_fail(private_key_template, CKR_TEMPLATE_INCOMPLETE);
        return_val_if_fail(private_key_count, CKR_TEMPLATE_INCOMPLETE);
    }
    return_val_if_fail(public_key, CKR_ARGUMENTS_BAD);
    return_val_if_fail(private_key, CKR_ARGUMENTS_BAD);
    CK_RV rv = check_template(public_key_template, public_key_count, __func__);
    if (rv != CKR_OK) return rv;
    rv = check_template(private_key_template, private_key_count, __func__);
    if (rv != CKR_OK) return rv;

    Session *sess = nullptr;
    rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (row != nullptr)
        return mock::standard::std_generate_key_pair(sess, *row, mechanism, public_key_template,
                                                     public_key_count, private_key_template,
                                                     private_key_count, public_key, private_key);
    if (mechanism->mechanism != CKM_MOCK_GENERATE) return CKR_MECHANISM_INVALID;
    if (!param_is(mechanism, GENERATE_PARAM, GENERATE_PARAM_LEN))
        return CKR_MECHANISM_PARAM_INVALID;

    tessik::AttrsPtr public_attrs{
        build_key(public_key_template, public_key_count, GENERATED_VALUE, sizeof GENERATED_VALUE)};
    if (!public_attrs) return CKR_HOST_MEMORY;
    tessik::AttrsPtr private_attrs{build_key(private_key_template, private_key_count,
                                             GENERATED_VALUE, sizeof GENERATED_VALUE)};
    if (!private_attrs) return CKR_HOST_MEMORY;
    return store_new_pair(sess, std::move(public_attrs), std::move(private_attrs), public_key,
                          private_key);
}

/* The wrapping key only has to exist and be visible; the wrapped key is its
 * CKA_VALUE, unchanged. */
CK_RV mock_C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                     CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped_key,
                     CK_ULONG_PTR wrapped_key_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism, CKR_MECHANISM_INVALID);
    return_val_if_fail(wrapping_key, CKR_OBJECT_HANDLE_INVALID);
    return_val_if_fail(key, CKR_OBJECT_HANDLE_INVALID);
    return_val_if_fail(wrapped_key_len, CKR_WRAPPED_KEY_LEN_RANGE);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (const auto *row = mock::standard::standard_row(mechanism->mechanism))
        return mock::standard::std_wrap_key(sess, *row, mechanism, wrapping_key, key, wrapped_key,
                                            wrapped_key_len);
    rv = lookup_key(sess, wrapping_key, CKR_WRAPPING_KEY_HANDLE_INVALID, nullptr);
    if (rv != CKR_OK) return rv;
    CK_ATTRIBUTE *attrs = nullptr;
    rv = lookup_key(sess, key, CKR_KEY_HANDLE_INVALID, &attrs);
    if (rv != CKR_OK) return rv;
    if (mechanism->mechanism != CKM_MOCK_WRAP) return CKR_MECHANISM_INVALID;
    if (!param_is(mechanism, WRAP_PARAM, sizeof WRAP_PARAM)) return CKR_MECHANISM_PARAM_INVALID;

    CK_ATTRIBUTE *value = tessik_attrs_find_valid(attrs, CKA_VALUE);
    if (value == nullptr) return CKR_WRAPPED_KEY_INVALID;
    /* A standard key that may not leave the token does not leave it this
     * way either. */
    if (mock::standard::is_standard_key(attrs)) {
        CK_BBOOL extractable = CK_TRUE;
        if (tessik_attrs_find_bool(attrs, CKA_EXTRACTABLE, &extractable) && !extractable)
            return CKR_KEY_UNEXTRACTABLE;
    }

    bool fill = false;
    rv = mech_output_room(wrapped_key, wrapped_key_len, value->ulValueLen, &fill);
    if (rv != CKR_OK || !fill) return rv;
    memcpy(wrapped_key, value->pValue, value->ulValueLen);
    *wrapped_key_len = value->ulValueLen;
    return CKR_OK;
}

/* A missing unwrapping key answers CKR_WRAPPING_KEY_HANDLE_INVALID, the
 * code C_WrapKey gives for its wrapping key, and an empty template
 * CKR_TEMPLATE_INCONSISTENT. */
CK_RV mock_C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                       CK_OBJECT_HANDLE unwrapping_key, CK_BYTE_PTR wrapped_key,
                       CK_ULONG wrapped_key_len, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism, CKR_MECHANISM_INVALID);
    return_val_if_fail(unwrapping_key, CKR_WRAPPING_KEY_HANDLE_INVALID);
    return_val_if_fail(wrapped_key, CKR_WRAPPED_KEY_INVALID);
    return_val_if_fail(wrapped_key_len, CKR_WRAPPED_KEY_LEN_RANGE);
    return_val_if_fail(key, CKR_ARGUMENTS_BAD);
    if (templ == nullptr) return report_missing("template", __func__, CKR_TEMPLATE_INCOMPLETE);
    return_val_if_fail(count, CKR_TEMPLATE_INCONSISTENT);
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;

    Session *sess = nullptr;
    rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (const auto *row = mock::standard::standard_row(mechanism->mechanism))
        return mock::standard::std_unwrap_key(sess, *row, mechanism, unwrapping_key, wrapped_key,
                                              wrapped_key_len, templ, count, key);
    rv = lookup_key(sess, unwrapping_key, CKR_WRAPPING_KEY_HANDLE_INVALID, nullptr);
    if (rv != CKR_OK) return rv;
    if (mechanism->mechanism != CKM_MOCK_WRAP) return CKR_MECHANISM_INVALID;
    if (!param_is(mechanism, WRAP_PARAM, sizeof WRAP_PARAM)) return CKR_MECHANISM_PARAM_INVALID;

    return make_key(sess, templ, count, wrapped_key, wrapped_key_len, key);
}

/* Only the base key's existence and visibility matter; 0 simply fails the
 * lookup. */
CK_RV mock_C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                       CK_OBJECT_HANDLE base_key, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR key) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(mechanism, CKR_MECHANISM_INVALID);
    return_val_if_fail(count, CKR_TEMPLATE_INCOMPLETE);
    if (templ == nullptr) return report_missing("template", __func__, CKR_TEMPLATE_INCOMPLETE);
    return_val_if_fail(key, CKR_ARGUMENTS_BAD);
    CK_RV rv = check_template(templ, count, __func__);
    if (rv != CKR_OK) return rv;

    Session *sess = nullptr;
    rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (const auto *row = mock::standard::standard_row(mechanism->mechanism))
        return mock::standard::std_derive_key(sess, *row, mechanism, base_key, templ, count, key);
    rv = lookup_key(sess, base_key, CKR_KEY_HANDLE_INVALID, nullptr);
    if (rv != CKR_OK) return rv;
    if (mechanism->mechanism != CKM_MOCK_DERIVE) return CKR_MECHANISM_INVALID;
    if (!param_is(mechanism, DERIVE_PARAM, sizeof DERIVE_PARAM)) return CKR_MECHANISM_PARAM_INVALID;

    return make_key(sess, templ, count, DERIVED_VALUE, sizeof DERIVED_VALUE, key);
}

/* The new seed replaces the old one. A seed holds 1 to 128 bytes: an empty
 * seed would leave C_GenerateRandom nothing to repeat, so it is refused
 * like an overlong one, and the old seed stays. */
CK_RV mock_C_SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG seed_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(seed != NULL || seed_len == 0, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (seed_len == 0 || seed_len > SEED_CAPACITY) return CKR_RANDOM_SEED_NOT_SUPPORTED;

    memcpy(sess->seed, seed, seed_len);
    sess->n_seed = seed_len;
    return CKR_OK;
}

/* Every call starts again at the first seed byte. */
CK_RV mock_C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR random_data,
                            CK_ULONG random_len) noexcept
{
    const mock::ModuleLock guard;
    return_val_if_fail(random_data != NULL || random_len == 0, CKR_ARGUMENTS_BAD);

    Session *sess = nullptr;
    CK_RV rv = lookup_session(session, &sess);
    if (rv != CKR_OK) return rv;
    if (random_len == 0) return CKR_OK;
    /* Every session starts with a seed and C_SeedRandom never empties it;
     * without one the loop below would never end. */
    if (sess->n_seed == 0 || sess->n_seed > SEED_CAPACITY) return_val_if_reached(CKR_GENERAL_ERROR);

    /* The seed once, then the output so far copied after itself: each copy
     * starts at a multiple of the seed length, so the bytes are the seed
     * repeated, in a handful of copies rather than one per seed length. */
    CK_ULONG at = random_len < sess->n_seed ? random_len : sess->n_seed;
    memcpy(random_data, sess->seed, at);
    while (at < random_len) {
        const CK_ULONG n = random_len - at < at ? random_len - at : at;
        memcpy(random_data + at, random_data, n);
        at += n;
    }
    return CKR_OK;
}

} // extern "C"
