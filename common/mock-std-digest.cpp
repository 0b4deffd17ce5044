/* mock-std-digest: the SHA-1 and SHA-2 digests, the MACs (HMAC here, and
 * CMAC for mock-std-aes.cpp), and generic secret key generation. */
#include "mock-std.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "attrs.h"
#include "mock-mechanisms.h"
#include "mock-ossl.h"

namespace mock::standard
{
namespace
{

/* no_parameter: the digests, HMAC and the key generations take none. */
bool no_parameter(const CK_MECHANISM *mechanism)
{
    return mechanism->pParameter == nullptr && mechanism->ulParameterLen == 0;
}

/* A running digest. It holds no key, so that an ended one is kept by its
 * session and started over by the next C_DigestInit there. */
class Digest final : public StdOperation
{
  public:
    explicit Digest(EVP_MD_CTX *ctx) : ctx_(ctx) { restartable = true; }
    ~Digest() override { mock_ossl_give_md_ctx(ctx_); }

    /* start: (re)starts the digest on `md`, as new; false when libcrypto
     * fails. */
    bool start(EVP_MD *md) noexcept
    {
        size_ = static_cast<CK_ULONG>(EVP_MD_get_size(md));
        return mock_ossl_start_md_ctx(ctx_, md);
    }

    CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *, CK_ULONG *) noexcept override
    {
        return EVP_DigestUpdate(ctx_, in, in_len) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    }

    CK_RV finish(CK_BYTE *out, CK_ULONG *out_len) noexcept override
    {
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, size_, &fill);
        if (rv != CKR_OK || !fill) return rv;
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx_, out, &n) != 1) return CKR_FUNCTION_FAILED;
        *out_len = n;
        return CKR_OK;
    }

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        return single_by_parts(size_, in, in_len, out, out_len);
    }

    /* The key's value goes in as if it were data; a sensitive key may be
     * digested too, its value never leaves the token. */
    CK_RV digest_key(const Key &key) noexcept override
    {
        const CK_ATTRIBUTE *value = tessik_attrs_find_valid(key.attrs, CKA_VALUE);
        if (value == nullptr) return CKR_KEY_INDIGESTIBLE;
        return update(static_cast<const CK_BYTE *>(value->pValue), value->ulValueLen, nullptr,
                      nullptr);
    }

  private:
    EVP_MD_CTX *ctx_;
    CK_ULONG size_ = 0;
};

/* A running MAC signature or verification: HMAC or CMAC, whose signature
 * is the whole MAC. */
class Mac final : public StdOperation
{
  public:
    Mac(EVP_MAC_CTX *ctx, const char *value, CK_ULONG size) : ctx_(ctx), value_(value), size_(size)
    {
    }
    ~Mac() override { mock_ossl_give_mac_ctx(ctx_, value_); }

    CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *, CK_ULONG *) noexcept override
    {
        return EVP_MAC_update(ctx_, in, in_len) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    }

    CK_RV finish(CK_BYTE *out, CK_ULONG *out_len) noexcept override
    {
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, size_, &fill);
        if (rv != CKR_OK || !fill) return rv;
        size_t n = 0;
        if (EVP_MAC_final(ctx_, out, &n, size_) != 1 || n != size_) return CKR_FUNCTION_FAILED;
        *out_len = size_;
        return CKR_OK;
    }

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        return single_by_parts(size_, in, in_len, out, out_len);
    }

    CK_RV verify_final(const CK_BYTE *signature, CK_ULONG signature_len) noexcept override
    {
        if (signature_len != size_) return CKR_SIGNATURE_LEN_RANGE;
        unsigned char mac[EVP_MAX_MD_SIZE];
        size_t n = 0;
        if (EVP_MAC_final(ctx_, mac, &n, sizeof mac) != 1 || n != size_) return CKR_FUNCTION_FAILED;
        const bool equal = CRYPTO_memcmp(mac, signature, size_) == 0;
        OPENSSL_cleanse(mac, sizeof mac);
        return equal ? CKR_OK : CKR_SIGNATURE_INVALID;
    }

  private:
    EVP_MAC_CTX *ctx_;
    const char *value_;
    CK_ULONG size_;
};

} // namespace

CK_RV digest_start(const Start &start, OperationPtr *operation)
{
    if (!no_parameter(start.mechanism)) return CKR_MECHANISM_PARAM_INVALID;
    EVP_MD *md = mock_ossl_digest(start.row->digest);
    if (md == nullptr) return CKR_HOST_MEMORY;
    /* A spare handed in is a Digest: this function makes nothing else. */
    if (!*operation) {
        EVP_MD_CTX *ctx = mock_ossl_take_md_ctx();
        if (ctx == nullptr) return CKR_HOST_MEMORY;
        *operation = make_operation<Digest>(ctx);
        if (!*operation) {
            mock_ossl_give_md_ctx(ctx);
            return CKR_HOST_MEMORY;
        }
    }
    if (!static_cast<Digest &>(**operation).start(md)) {
        operation->reset();
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

CK_RV mac_start(const Start &start, const char *mac_name, const char *param_name,
                const char *param_value, OperationPtr *operation)
{
    if (!no_parameter(start.mechanism)) return CKR_MECHANISM_PARAM_INVALID;
    const CK_ATTRIBUTE *value = tessik_attrs_find_valid(start.key->attrs, CKA_VALUE);
    if (value == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
    EVP_MAC *mac = mock_ossl_mac(mac_name);
    if (mac == nullptr) return CKR_HOST_MEMORY;
    /* A spare of the same digest or cipher is keyed and starts over. An
     * empty key is given by an address all the same, since EVP_MAC_init
     * without one would keep the spare's. */
    EVP_MAC_CTX *ctx = mock_ossl_take_mac_ctx(mac, param_name, param_value);
    if (ctx == nullptr) return CKR_HOST_MEMORY;
    static const unsigned char empty = 0;
    const auto *key =
        value->ulValueLen != 0 ? static_cast<const unsigned char *>(value->pValue) : &empty;
    if (EVP_MAC_init(ctx, key, value->ulValueLen, nullptr) != 1) {
        EVP_MAC_CTX_free(ctx);
        return CKR_FUNCTION_FAILED;
    }
    const CK_ULONG size = static_cast<CK_ULONG>(EVP_MAC_CTX_get_mac_size(ctx));
    OperationPtr op = make_operation<Mac>(ctx, param_value, size);
    if (!op) {
        EVP_MAC_CTX_free(ctx);
        return CKR_HOST_MEMORY;
    }
    *operation = std::move(op);
    return CKR_OK;
}

CK_RV hmac_start(const Start &start, OperationPtr *operation)
{
    return mac_start(start, OSSL_MAC_NAME_HMAC, OSSL_MAC_PARAM_DIGEST, start.row->digest,
                     operation);
}

CK_RV generate_secret(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                      const CK_ATTRIBUTE *templ, CK_ULONG count, CK_KEY_TYPE key_type,
                      CK_OBJECT_HANDLE *key)
{
    if (!no_parameter(mechanism)) return CKR_MECHANISM_PARAM_INVALID;
    CK_ULONG len = 0;
    CK_RV rv = value_length(templ, count, &len);
    if (rv != CKR_OK) return rv;
    if (!secret_length_fits(key_type, len)) return CKR_KEY_SIZE_RANGE;
    rv = check_secret_template(templ, count, key_type, len);
    if (rv != CKR_OK) return rv;

    OSSL_LIB_CTX *context = mock_ossl_context();
    if (context == nullptr) return CKR_HOST_MEMORY;
    SecretBytes value;
    if (!value.allocate(len)) return CKR_HOST_MEMORY;
    if (RAND_bytes_ex(context, value.data(), len, 0) != 1) return CKR_FUNCTION_FAILED;
    return make_secret_key(sess, templ, count, key_type, value,
                           Origin{true, row.mechanism, true, true}, key);
}

CK_RV generic_secret_generate(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                              const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key)
{
    return generate_secret(sess, row, mechanism, templ, count, CKK_GENERIC_SECRET, key);
}

} // namespace mock::standard
