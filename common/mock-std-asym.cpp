/* mock-std-asym: what the RSA and EC mechanisms share: the hashes their
 * parameters name, the OpenSSL key of a key object, the operation of the
 * rows that hash the data they sign, and the key pairs that generation
 * makes, with the template rules they go through.
 *
 * A generated pair is the caller's two templates, then the attributes the
 * token sets on a key it makes (CKA_LOCAL, CKA_KEY_GEN_MECHANISM and, on
 * the private key, CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE), then
 * everything mock_pkey_attributes derives from the key, so that what the
 * caller wrote wins over a default and nothing derived overrides it. */
#include "mock-std.hpp"

#include <string.h>

#include <openssl/evp.h>

#include "attrs.h"
#include "mock-derive-internal.hpp"
#include "mock-mechanisms.h"
#include "mock-ossl.h"
#include "mock-pkey.h"
#include "mock-private.h"

namespace mock::standard
{
namespace
{

constexpr Hash HASHES[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, "SHA1", 20},      {CKM_SHA224, CKG_MGF1_SHA224, "SHA224", 28},
    {CKM_SHA256, CKG_MGF1_SHA256, "SHA256", 32}, {CKM_SHA384, CKG_MGF1_SHA384, "SHA384", 48},
    {CKM_SHA512, CKG_MGF1_SHA512, "SHA512", 64},
};

/* The key material of each half, which generation makes and a template may
 * therefore not give. */
constexpr CK_ATTRIBUTE_TYPE RSA_PUBLIC_MADE[] = {CKA_MODULUS};
constexpr CK_ATTRIBUTE_TYPE RSA_PRIVATE_MADE[] = {
    CKA_MODULUS,    CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
    CKA_EXPONENT_1, CKA_EXPONENT_2,       CKA_COEFFICIENT};
constexpr CK_ATTRIBUTE_TYPE EC_PUBLIC_MADE[] = {CKA_EC_POINT};
constexpr CK_ATTRIBUTE_TYPE EC_PRIVATE_MADE[] = {CKA_VALUE, CKA_EC_POINT};

/* check_half: the rules for one template of a pair. */
CK_RV check_half(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_CLASS object_class,
                 CK_KEY_TYPE key_type)
{
    const CK_RV rv = check_template_kind(templ, count, object_class, key_type);
    if (rv != CKR_OK) return rv;
    const bool is_private = object_class == CKO_PRIVATE_KEY;
    const bool rsa = key_type == CKK_RSA;
    auto check_made = [&](const auto &made) {
        for (CK_ATTRIBUTE_TYPE type : made) {
            if (in_template(templ, count, type)) return false;
        }
        return true;
    };
    if (!(rsa ? (is_private ? check_made(RSA_PRIVATE_MADE) : check_made(RSA_PUBLIC_MADE))
              : (is_private ? check_made(EC_PRIVATE_MADE) : check_made(EC_PUBLIC_MADE))))
        return CKR_TEMPLATE_INCONSISTENT;
    /* The private key is private unless its template says otherwise. */
    return check_template_rules(templ, count, is_private);
}

/* build_half: one key of the pair, not yet stored. */
CK_RV build_half(const CK_ATTRIBUTE *templ, CK_ULONG count, EVP_PKEY *key,
                 CK_OBJECT_CLASS object_class, CK_MECHANISM_TYPE mechanism, tessik::AttrsPtr *built)
{
    CK_BBOOL yes = CK_TRUE;
    CK_MECHANISM_TYPE made_by = mechanism;
    /* The defaults mock_pkey_attributes gives a private key: sensitive and
     * unextractable. */
    CK_BBOOL always_sensitive =
        template_flag(templ, count, CKA_SENSITIVE, true) ? CK_TRUE : CK_FALSE;
    CK_BBOOL never_extractable =
        template_flag(templ, count, CKA_EXTRACTABLE, false) ? CK_FALSE : CK_TRUE;
    const CK_ATTRIBUTE made[] = {
        {CKA_LOCAL, &yes, 1},
        {CKA_KEY_GEN_MECHANISM, &made_by, sizeof made_by},
        {CKA_ALWAYS_SENSITIVE, &always_sensitive, 1},
        {CKA_NEVER_EXTRACTABLE, &never_extractable, 1},
    };
    const CK_ULONG n_made = object_class == CKO_PRIVATE_KEY ? 4 : 2;

    CK_ATTRIBUTE *attrs = tessik_attrs_buildn(nullptr, templ, count);
    if (attrs != nullptr) attrs = tessik_attrs_buildn(attrs, made, n_made);
    if (attrs == nullptr) return CKR_HOST_MEMORY;
    const CK_RV rv = mock_pkey_attributes(key, object_class, &attrs);
    built->reset(attrs);
    return rv;
}

} // namespace

CK_RV hash_sign_context(const Start &start, EVP_PKEY *key, mock::MdCtxPtr *md,
                        EVP_PKEY_CTX **key_ctx) noexcept
{
    md->reset(EVP_MD_CTX_new());
    if (!*md) return CKR_HOST_MEMORY;
    const int done = start.verb == CKA_SIGN
                         ? EVP_DigestSignInit_ex(md->get(), key_ctx, start.row->digest,
                                                 mock_ossl_context(), nullptr, key, nullptr)
                         : EVP_DigestVerifyInit_ex(md->get(), key_ctx, start.row->digest,
                                                   mock_ossl_context(), nullptr, key, nullptr);
    return done == 1 ? CKR_OK : mock::libcrypto_failed();
}

CK_RV HashSignOperation::update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *, CK_ULONG *) noexcept
{
    mock::ErrorMark mark;
    const int done = verb == CKA_SIGN ? EVP_DigestSignUpdate(md_.get(), in, in_len)
                                      : EVP_DigestVerifyUpdate(md_.get(), in, in_len);
    return done == 1 ? CKR_OK : mock::libcrypto_failed();
}

CK_RV HashSignOperation::finish(CK_BYTE *out, CK_ULONG *out_len) noexcept
{
    mock::ErrorMark mark;
    bool fill = false;
    const CK_RV rv = mech_output_room(out, out_len, length_, &fill);
    if (rv != CKR_OK || !fill) return rv;
    return sign_final(out, out_len);
}

CK_RV HashSignOperation::single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                                CK_ULONG *out_len) noexcept
{
    if (verb != CKA_SIGN) return CKR_FUNCTION_NOT_SUPPORTED;
    return single_by_parts(length_, in, in_len, out, out_len);
}

CK_RV HashSignOperation::verify_final(const CK_BYTE *signature, CK_ULONG signature_len) noexcept
{
    mock::ErrorMark mark;
    if (signature_len != length_) return CKR_SIGNATURE_LEN_RANGE;
    return check_final(signature);
}

CK_RV HashSignOperation::sign_final(CK_BYTE *out, CK_ULONG *out_len) noexcept
{
    size_t length = length_;
    if (EVP_DigestSignFinal(md_.get(), out, &length) != 1) return mock::libcrypto_failed();
    *out_len = length;
    return CKR_OK;
}

CK_RV HashSignOperation::check_final(const CK_BYTE *signature) noexcept
{
    return EVP_DigestVerifyFinal(md_.get(), signature, length_) == 1 ? CKR_OK
                                                                     : CKR_SIGNATURE_INVALID;
}

const Hash *hash_of(CK_MECHANISM_TYPE mechanism) noexcept
{
    for (const Hash &hash : HASHES) {
        if (hash.mechanism == mechanism) return &hash;
    }
    return nullptr;
}

const Hash *hash_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf) noexcept
{
    for (const Hash &hash : HASHES) {
        if (hash.mgf == mgf) return &hash;
    }
    return nullptr;
}

const Hash *hash_named(const char *name) noexcept
{
    for (const Hash &hash : HASHES) {
        if (name != nullptr && strcmp(hash.name, name) == 0) return &hash;
    }
    return nullptr;
}

CK_RV load_key(const Key &key, PkeyPtr *pkey) noexcept
{
    EVP_PKEY *made = nullptr;
    const CK_RV rv = mock_pkey_from_attributes(key.attrs, key.object_class, &made);
    if (rv == CKR_HOST_MEMORY) return rv;
    if (rv != CKR_OK) return CKR_KEY_TYPE_INCONSISTENT;
    pkey->reset(made);
    return CKR_OK;
}

CK_RV check_pair_templates(const PairTemplates &pair, CK_KEY_TYPE key_type) noexcept
{
    const CK_RV rv = check_half(pair.public_templ, pair.public_count, CKO_PUBLIC_KEY, key_type);
    if (rv != CKR_OK) return rv;
    return check_half(pair.private_templ, pair.private_count, CKO_PRIVATE_KEY, key_type);
}

CK_RV store_key_pair(Session *sess, const PairTemplates &pair, EVP_PKEY *key,
                     CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE *public_key,
                     CK_OBJECT_HANDLE *private_key) noexcept
{
    tessik::AttrsPtr public_attrs, private_attrs;
    CK_RV rv = build_half(pair.public_templ, pair.public_count, key, CKO_PUBLIC_KEY, mechanism,
                          &public_attrs);
    if (rv != CKR_OK) return rv;
    rv = build_half(pair.private_templ, pair.private_count, key, CKO_PRIVATE_KEY, mechanism,
                    &private_attrs);
    if (rv != CKR_OK) return rv;
    return store_new_pair(sess, std::move(public_attrs), std::move(private_attrs), public_key,
                          private_key);
}

} // namespace mock::standard
