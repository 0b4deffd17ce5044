/* mock-std-rsa: the RSA mechanisms of the standard profile.
 *
 * Single-part: CKM_RSA_PKCS (a signature over whatever the caller hands
 * in, a DigestInfo usually; encryption; recovery), CKM_RSA_X_509 (raw
 * RSA, the input taken as a big-endian number left-padded with zeros),
 * CKM_RSA_PKCS_PSS (over a hash the caller made) and CKM_RSA_PKCS_OAEP.
 * Multi-part: CKM_SHA*_RSA_PKCS and CKM_SHA*_RSA_PKCS_PSS, which hash the
 * data themselves. Key pair generation: CKM_RSA_PKCS_KEY_PAIR_GEN, whose
 * first RSA-2048 pairs after each C_Initialize come from a deck (below).
 *
 * A length query never draws from the random stream (the size of an
 * RSA output is the modulus size, known without computing it), so that a
 * consumer that asks first and one that does not get the same bytes. A
 * decryption or recovery whose output size is known only once the padding
 * is removed answers the modulus size to a query, and then the true size. */
#include "mock-std.hpp"

#include <string.h>

#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "attrs.h"
#include "mock-derive-internal.hpp"
#include "mock-mechanisms.h"
#include "mock-ossl.h"
#include "mock-pkey.h"

namespace mock::standard
{
namespace
{

/* The deck: the first RSA_DECK_ENDS-many keys the stream makes from its
 * start, as DER (tools/make-rsa-deck.cpp writes it at build time). */
#include "rsa-deck.inc"
constexpr size_t DECK_SIZE = sizeof RSA_DECK_ENDS / sizeof RSA_DECK_ENDS[0];
constexpr CK_ULONG DECK_BITS = 2048;

/* Generation's bounds: the modulus sizes the token makes, and the public
 * exponents (odd, 3 or more, at most 64 bits). */
constexpr CK_ULONG MIN_GENERATED_BITS = 1024;
constexpr CK_ULONG MAX_GENERATED_BITS = 4096;
constexpr CK_ULONG MAX_EXPONENT_BYTES = 8;
constexpr CK_BYTE DEFAULT_EXPONENT[] = {0x01, 0x00, 0x01};

/* The longest OAEP label the token takes. */
constexpr CK_ULONG MAX_LABEL_BYTES = 65536;

/* The PKCS #1 v1.5 padding takes at least 11 bytes of the modulus. */
constexpr CK_ULONG PKCS1_OVERHEAD = 11;

using mock::MdCtxPtr;
using mock::PkeyCtxPtr;

/* Scheme: how an operation pads, with the parameters of PSS and OAEP. */
struct Scheme {
    int padding = RSA_PKCS1_PADDING;
    const Hash *hash = nullptr; /* PSS, OAEP: the hash of the parameters */
    const Hash *mgf = nullptr;  /* PSS, OAEP: the MGF1 hash */
    int salt_len = 0;           /* PSS */
    std::string label;          /* OAEP */
};

/* configure: puts the scheme onto a context after its sign, verify,
 * encrypt or decrypt init; `hashing` for the context of a digest-sign or
 * digest-verify, which has its digest already. */
bool configure(EVP_PKEY_CTX *ctx, const Scheme &scheme, bool hashing)
{
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, scheme.padding) != 1) return false;
    if (scheme.padding == RSA_PKCS1_PSS_PADDING) {
        if (!hashing) {
            OSSL_PARAM digest[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST,
                                                 const_cast<char *>(scheme.hash->name), 0),
                OSSL_PARAM_construct_end(),
            };
            if (EVP_PKEY_CTX_set_params(ctx, digest) != 1) return false;
        }
        return EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, scheme.mgf->name, nullptr) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, scheme.salt_len) == 1;
    }
    if (scheme.padding == RSA_PKCS1_OAEP_PADDING) {
        if (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, scheme.hash->name, nullptr) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, scheme.mgf->name, nullptr) != 1)
            return false;
        if (scheme.label.empty()) return true;
        /* The context takes the label over and frees it with OPENSSL_free. */
        void *label = OPENSSL_memdup(scheme.label.data(), scheme.label.size());
        if (label == nullptr) return false;
        if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, static_cast<int>(scheme.label.size())) !=
            1) {
            OPENSSL_free(label);
            return false;
        }
    }
    return true;
}

/* is_pss: the PSS rows, raw and hashing. */
bool is_pss(CK_MECHANISM_TYPE type)
{
    return type == CKM_RSA_PKCS_PSS || type == CKM_SHA1_RSA_PKCS_PSS ||
           type == CKM_SHA224_RSA_PKCS_PSS || type == CKM_SHA256_RSA_PKCS_PSS ||
           type == CKM_SHA384_RSA_PKCS_PSS || type == CKM_SHA512_RSA_PKCS_PSS;
}

/* read_pss: the CK_RSA_PKCS_PSS_PARAMS of a PSS mechanism, for a key of
 * `bits`: known hashes, the mechanism's own hash when it hashes the data
 * itself, and a salt that fits the key. */
CK_RV read_pss(const CK_MECHANISM *mechanism, const Hash *own, CK_ULONG bits, Scheme *scheme)
{
    CK_RSA_PKCS_PSS_PARAMS params;
    if (!read_struct(mechanism, &params)) return CKR_MECHANISM_PARAM_INVALID;
    scheme->padding = RSA_PKCS1_PSS_PADDING;
    scheme->hash = hash_of(params.hashAlg);
    scheme->mgf = hash_of_mgf(params.mgf);
    if (scheme->hash == nullptr || scheme->mgf == nullptr ||
        (own != nullptr && scheme->hash != own))
        return CKR_MECHANISM_PARAM_INVALID;
    /* The encoded message is ceil((bits - 1) / 8) bytes: the hash, the
     * salt and two bytes more must fit. */
    const CK_ULONG encoded = (bits - 1 + 7) / 8;
    if (encoded < scheme->hash->size + 2 || params.sLen > encoded - scheme->hash->size - 2)
        return CKR_MECHANISM_PARAM_INVALID;
    scheme->salt_len = static_cast<int>(params.sLen);
    return CKR_OK;
}

/* read_oaep: the CK_RSA_PKCS_OAEP_PARAMS, for a key of `bytes`: known
 * hashes, a label given as CKZ_DATA_SPECIFIED (no label may also come as
 * source 0), and a key long enough for the hash. */
CK_RV read_oaep(const CK_MECHANISM *mechanism, CK_ULONG bytes, Scheme *scheme)
{
    CK_RSA_PKCS_OAEP_PARAMS params;
    if (!read_struct(mechanism, &params)) return CKR_MECHANISM_PARAM_INVALID;
    scheme->padding = RSA_PKCS1_OAEP_PADDING;
    scheme->hash = hash_of(params.hashAlg);
    scheme->mgf = hash_of_mgf(params.mgf);
    if (scheme->hash == nullptr || scheme->mgf == nullptr) return CKR_MECHANISM_PARAM_INVALID;
    if (params.source != CKZ_DATA_SPECIFIED && !(params.source == 0 && params.ulSourceDataLen == 0))
        return CKR_MECHANISM_PARAM_INVALID;
    if ((params.pSourceData == nullptr && params.ulSourceDataLen != 0) ||
        params.ulSourceDataLen > MAX_LABEL_BYTES)
        return CKR_MECHANISM_PARAM_INVALID;
    if (bytes < 2 * scheme->hash->size + 2) return CKR_MECHANISM_PARAM_INVALID;
    if (params.ulSourceDataLen != 0)
        scheme->label.assign(static_cast<const char *>(params.pSourceData), params.ulSourceDataLen);
    return CKR_OK;
}

/* RsaOperation: a single-part operation: sign (and sign with recovery),
 * verify, verify with recovery, encrypt, decrypt. */
class RsaOperation final : public StdOperation
{
  public:
    RsaOperation(mock::PkeyPtr key, Scheme scheme, CK_ULONG bytes)
        : key_(std::move(key)), scheme_(std::move(scheme)), bytes_(bytes)
    {
    }

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        mock::ErrorMark mark;
        switch (verb) {
        case CKA_SIGN:
        case CKA_SIGN_RECOVER:
            return transform(EVP_PKEY_sign_init, EVP_PKEY_sign, in, in_len, out, out_len);
        case CKA_ENCRYPT:
            return transform(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, in, in_len, out, out_len);
        case CKA_DECRYPT:
            return decrypt(in, in_len, out, out_len);
        case CKA_VERIFY_RECOVER:
            return recover(in, in_len, out, out_len);
        default:
            return CKR_FUNCTION_NOT_SUPPORTED;
        }
    }

    CK_RV verify(const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                 CK_ULONG signature_len) noexcept override
    {
        mock::ErrorMark mark;
        try {
            return verify_signature(data, data_len, signature, signature_len);
        } catch (const std::bad_alloc &) {
            return CKR_HOST_MEMORY;
        }
    }

  private:
    CK_RV verify_signature(const CK_BYTE *data, CK_ULONG data_len, const CK_BYTE *signature,
                           CK_ULONG signature_len)
    {
        CK_RV rv = check_input(data_len);
        if (rv != CKR_OK) return rv;
        if (signature_len != bytes_) return CKR_SIGNATURE_LEN_RANGE;
        PkeyCtxPtr ctx;
        if (scheme_.padding == RSA_NO_PADDING) {
            /* The raw signature recovered whole, against the data as the
             * signer padded it. */
            std::string recovered(bytes_, '\0');
            size_t length = bytes_;
            rv = context(EVP_PKEY_verify_recover_init, &ctx);
            if (rv != CKR_OK) return rv;
            if (EVP_PKEY_verify_recover(ctx.get(),
                                        reinterpret_cast<unsigned char *>(recovered.data()),
                                        &length, signature, signature_len) != 1 ||
                length != bytes_)
                return CKR_SIGNATURE_INVALID;
            return recovered == padded(data, data_len) ? CKR_OK : CKR_SIGNATURE_INVALID;
        }
        rv = context(EVP_PKEY_verify_init, &ctx);
        if (rv != CKR_OK) return rv;
        return EVP_PKEY_verify(ctx.get(), signature, signature_len, data, data_len) == 1
                   ? CKR_OK
                   : CKR_SIGNATURE_INVALID;
    }

    /* check_input: the data a signature or an encryption takes. */
    CK_RV check_input(CK_ULONG in_len) const noexcept
    {
        switch (scheme_.padding) {
        case RSA_PKCS1_PADDING:
            return in_len + PKCS1_OVERHEAD <= bytes_ ? CKR_OK : CKR_DATA_LEN_RANGE;
        case RSA_NO_PADDING:
            return in_len <= bytes_ ? CKR_OK : CKR_DATA_LEN_RANGE;
        case RSA_PKCS1_PSS_PADDING:
            return in_len == scheme_.hash->size ? CKR_OK : CKR_DATA_LEN_RANGE;
        default: /* OAEP */
            return in_len + 2 * scheme_.hash->size + 2 <= bytes_ ? CKR_OK : CKR_DATA_LEN_RANGE;
        }
    }

    /* padded: raw input as a number of the modulus's size. */
    std::string padded(const CK_BYTE *in, CK_ULONG in_len) const
    {
        std::string block(bytes_ - in_len, '\0');
        block.append(reinterpret_cast<const char *>(in), in_len);
        return block;
    }

    /* context: a context for the key and the scheme, after `init`. */
    CK_RV context(int (*init)(EVP_PKEY_CTX *), PkeyCtxPtr *ctx) const noexcept
    {
        ctx->reset(EVP_PKEY_CTX_new_from_pkey(mock_ossl_context(), key_.get(), nullptr));
        if (!*ctx || init(ctx->get()) != 1 || !configure(ctx->get(), scheme_, false))
            return libcrypto_failed();
        return CKR_OK;
    }

    /* transform: a signature or an encryption of the input, by libcrypto's
     * `init` and `run` of the pair; raw input is padded to the modulus's
     * size first. */
    CK_RV transform(int (*init)(EVP_PKEY_CTX *),
                    int (*run)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *,
                               size_t),
                    const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        CK_RV rv = check_input(in_len);
        if (rv != CKR_OK) return rv;
        bool fill = false;
        rv = mech_output_room(out, out_len, bytes_, &fill);
        if (rv != CKR_OK || !fill) return rv;
        PkeyCtxPtr ctx;
        rv = context(init, &ctx);
        if (rv != CKR_OK) return rv;
        try {
            const std::string input = scheme_.padding == RSA_NO_PADDING
                                          ? padded(in, in_len)
                                          : std::string(reinterpret_cast<const char *>(in), in_len);
            size_t length = bytes_;
            if (run(ctx.get(), out, &length, reinterpret_cast<const unsigned char *>(input.data()),
                    input.size()) != 1)
                /* raw input that is no smaller than the modulus */
                return scheme_.padding == RSA_NO_PADDING ? CKR_DATA_INVALID : libcrypto_failed();
            *out_len = length;
        } catch (const std::bad_alloc &) {
            return CKR_HOST_MEMORY;
        }
        return CKR_OK;
    }

    /* deliver: the output of a decryption or recovery, computed whole by
     * `run` (false when it failed, `failed` unless memory ran out) through
     * deliver_exact: a query answers the modulus size without computing; a
     * buffer that fits the result gets it. */
    template <typename Run>
    CK_RV deliver(CK_BYTE *out, CK_ULONG *out_len, CK_RV failed, Run run) noexcept
    {
        if (out == nullptr) {
            *out_len = bytes_;
            return CKR_OK;
        }
        return deliver_exact(bytes_, out, out_len, [&](CK_BYTE *to, CK_ULONG *length) {
            size_t made = bytes_;
            if (!run(to, &made)) return mock::ErrorMark::out_of_memory() ? CKR_HOST_MEMORY : failed;
            *length = made;
            return CKR_OK;
        });
    }

    CK_RV decrypt(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        if (in_len != bytes_) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        PkeyCtxPtr ctx;
        const CK_RV rv = context(EVP_PKEY_decrypt_init, &ctx);
        if (rv != CKR_OK) return rv;
        return deliver(out, out_len, CKR_ENCRYPTED_DATA_INVALID, [&](CK_BYTE *to, size_t *length) {
            return EVP_PKEY_decrypt(ctx.get(), to, length, in, in_len) == 1;
        });
    }

    CK_RV recover(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        if (in_len != bytes_) return CKR_SIGNATURE_LEN_RANGE;
        PkeyCtxPtr ctx;
        const CK_RV rv = context(EVP_PKEY_verify_recover_init, &ctx);
        if (rv != CKR_OK) return rv;
        return deliver(out, out_len, CKR_SIGNATURE_INVALID, [&](CK_BYTE *to, size_t *length) {
            return EVP_PKEY_verify_recover(ctx.get(), to, length, in, in_len) == 1;
        });
    }

    mock::PkeyPtr key_;
    Scheme scheme_;
    CK_ULONG bytes_;
};

/* digest_start: the operation of a hashing row. */
CK_RV digest_start(const Start &start, mock::PkeyPtr key, const Scheme &scheme, CK_ULONG bytes,
                   OperationPtr *operation)
{
    MdCtxPtr md;
    EVP_PKEY_CTX *ctx = nullptr;
    const CK_RV rv = hash_sign_context(start, key.get(), &md, &ctx);
    if (rv != CKR_OK) return rv;
    if (!configure(ctx, scheme, true)) return libcrypto_failed();
    *operation = make_operation<HashSignOperation>(std::move(key), std::move(md), bytes);
    return *operation ? CKR_OK : CKR_HOST_MEMORY;
}

/* The public exponent of a generation template, checked. */
CK_RV exponent_of(const CK_ATTRIBUTE *templ, CK_ULONG count, std::string *exponent)
{
    const CK_ATTRIBUTE *given = nullptr;
    for (CK_ULONG i = 0; i < count; i++) {
        if (templ[i].type == CKA_PUBLIC_EXPONENT) given = &templ[i];
    }
    if (given == nullptr) {
        exponent->assign(reinterpret_cast<const char *>(DEFAULT_EXPONENT), sizeof DEFAULT_EXPONENT);
        return CKR_OK;
    }
    const auto *bytes = static_cast<const CK_BYTE *>(given->pValue);
    CK_ULONG skip = 0;
    while (skip < given->ulValueLen && bytes[skip] == 0)
        skip++;
    const CK_ULONG len = given->ulValueLen - skip;
    /* odd, 3 or more, at most 64 bits */
    if (len == 0 || len > MAX_EXPONENT_BYTES || (bytes[given->ulValueLen - 1] & 1) == 0 ||
        (len == 1 && bytes[skip] < 3))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    exponent->assign(reinterpret_cast<const char *>(bytes + skip), len);
    return CKR_OK;
}

/* deal: the next key of the deck, or null once the deck is dealt out (or
 * the card cannot be read: then a key is made as without a deck). */
mock::PkeyPtr deal()
{
    const size_t card = mock_ossl_deal();
    if (card >= DECK_SIZE) return nullptr;
    const size_t start = card == 0 ? 0 : RSA_DECK_ENDS[card - 1];
    const unsigned char *der = RSA_DECK_DER + start;
    return mock::PkeyPtr{d2i_PrivateKey_ex(EVP_PKEY_RSA, nullptr, &der,
                                           static_cast<long>(RSA_DECK_ENDS[card] - start),
                                           mock_ossl_context(), nullptr)};
}

CK_RV generate(CK_ULONG bits, const std::string &exponent, mock::PkeyPtr *key)
{
    if (bits == DECK_BITS && exponent == std::string("\x01\x00\x01", 3)) {
        *key = deal();
        if (*key) return CKR_OK;
    }
    PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(mock_ossl_context(), "RSA", nullptr)};
    BIGNUM *e = BN_bin2bn(reinterpret_cast<const unsigned char *>(exponent.data()),
                          static_cast<int>(exponent.size()), nullptr);
    EVP_PKEY *made = nullptr;
    const bool done = ctx && e != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1 &&
                      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) == 1 &&
                      EVP_PKEY_generate(ctx.get(), &made) == 1;
    BN_free(e);
    if (!done) return libcrypto_failed();
    key->reset(made);
    return CKR_OK;
}

} // namespace

CK_RV rsa_start(const Start &start, OperationPtr *operation)
{
    mock::ErrorMark mark;
    const CK_MECHANISM_TYPE type = start.row->mechanism;
    const CK_ULONG bits = start.key->size;
    const CK_ULONG bytes = (bits + 7) / 8;
    const Hash *own = hash_named(start.row->digest);
    Scheme scheme;
    CK_RV rv = CKR_OK;
    if (type == CKM_RSA_X_509) {
        scheme.padding = RSA_NO_PADDING;
    } else if (type == CKM_RSA_PKCS_OAEP) {
        rv = read_oaep(start.mechanism, bytes, &scheme);
    } else if (is_pss(type)) {
        rv = read_pss(start.mechanism, own, bits, &scheme);
    } else if (start.mechanism->ulParameterLen != 0) {
        /* CKM_RSA_PKCS and the hashing PKCS #1 v1.5 rows take no parameter */
        rv = CKR_MECHANISM_PARAM_INVALID;
    }
    if (rv != CKR_OK) return rv;

    mock::PkeyPtr key;
    rv = load_key(*start.key, &key);
    if (rv != CKR_OK) return rv;
    try {
        if (own != nullptr) return digest_start(start, std::move(key), scheme, bytes, operation);
        *operation = make_operation<RsaOperation>(std::move(key), std::move(scheme), bytes);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
    return *operation ? CKR_OK : CKR_HOST_MEMORY;
}

CK_RV rsa_generate_pair(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                        const CK_ATTRIBUTE *public_templ, CK_ULONG public_count,
                        const CK_ATTRIBUTE *private_templ, CK_ULONG private_count,
                        CK_OBJECT_HANDLE *public_key, CK_OBJECT_HANDLE *private_key)
{
    mock::ErrorMark mark;
    if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    const PairTemplates pair = {public_templ, public_count, private_templ, private_count};
    CK_RV rv = check_pair_templates(pair, CKK_RSA);
    if (rv != CKR_OK) return rv;

    CK_ULONG bits = 0;
    if (!in_template(public_templ, public_count, CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCOMPLETE;
    if (!tessik_attrs_findn_ulong(public_templ, public_count, CKA_MODULUS_BITS, &bits))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    if (bits < MIN_GENERATED_BITS || bits > MAX_GENERATED_BITS) return CKR_KEY_SIZE_RANGE;
    try {
        std::string exponent;
        rv = exponent_of(public_templ, public_count, &exponent);
        if (rv != CKR_OK) return rv;
        /* The private template may repeat the exponent, but not name
         * another. */
        for (CK_ULONG i = 0; i < private_count; i++) {
            const CK_ATTRIBUTE &record = private_templ[i];
            if (record.type != CKA_PUBLIC_EXPONENT) continue;
            std::string other;
            if (exponent_of(&record, 1, &other) != CKR_OK || other != exponent)
                return CKR_TEMPLATE_INCONSISTENT;
        }

        mock::PkeyPtr key;
        rv = generate(bits, exponent, &key);
        if (rv != CKR_OK) return rv;
        return store_key_pair(sess, pair, key.get(), row.mechanism, public_key, private_key);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
}

} // namespace mock::standard
