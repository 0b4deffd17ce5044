/* mock-std-aes: AES in ECB, CBC, CBC with PKCS #7 padding, CTR and GCM,
 * CMAC, the key wraps of RFC 3394 and RFC 5649, and AES key generation.
 *
 * libcrypto does every block; this unit knows only what PKCS #11 adds: the
 * parameters, the lengths each call hands out (the length convention is
 * kept exactly, also for multi-part calls, from how many bytes each mode
 * holds back), the GCM tag at the end of the ciphertext, and the counter
 * bits of CTR. */
#include "mock-std.hpp"

#include <limits.h>
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "attrs.h"
#include "compat.h"
#include "debug.h"
#include "mock-mechanisms.h"
#include "mock-ossl.h"

namespace mock::standard
{
namespace
{

constexpr CK_ULONG BLOCK = 16;

/* The libcrypto names by mode and key length (16, 24, 32 bytes). */
enum Mode { ECB, CBC, CTR, GCM, WRAP, WRAP_PAD };
constexpr const char *NAMES[][3] = {
    {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"},
    {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"},
    {"AES-128-CTR", "AES-192-CTR", "AES-256-CTR"},
    {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"},
    {"AES-128-WRAP", "AES-192-WRAP", "AES-256-WRAP"},
    {"AES-128-WRAP-PAD", "AES-192-WRAP-PAD", "AES-256-WRAP-PAD"},
};

/* The key rules let only 16, 24 and 32 bytes through. */
const char *cipher_name(Mode mode, CK_ULONG key_len)
{
    return NAMES[mode][key_len == 16 ? 0 : key_len == 24 ? 1 : 2];
}

const CK_BYTE *key_value(const Start &start)
{
    const CK_ATTRIBUTE *value = tessik_attrs_find_valid(start.key->attrs, CKA_VALUE);
    return static_cast<const CK_BYTE *>(value->pValue);
}

/* The operations' contexts go back to the spares of mock-ossl. */
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const noexcept { mock_ossl_give_cipher_ctx(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

/* new_context: a cipher context for `mode` with the start's key and `iv`
 * (null for none), in the start's direction, with `params` (a GCM IV
 * length) or none. libcrypto's block modes pad by default: ECB and CBC
 * (`pad` false) turn it off. Null when memory runs out or the library
 * refuses. Every step costs a look-up of parameters by name inside
 * libcrypto, which an operation of 64 bytes feels: only the needed ones
 * are made. */
CtxPtr new_context(const Start &start, Mode mode, const CK_BYTE *iv, const OSSL_PARAM *params,
                   bool pad = true)
{
    EVP_CIPHER *cipher = mock_ossl_cipher(cipher_name(mode, start.key->size));
    if (cipher == nullptr) return nullptr;
    /* A spare context of the same cipher takes a new key and IV alone; one
     * of another cipher, one that must take parameters, or one that took
     * them (a GCM IV of another length stays in it), starts over. Those
     * that took parameters are marked by their application data. */
    CtxPtr ctx{mock_ossl_take_cipher_ctx()};
    if (!ctx) return nullptr;
    if (params != nullptr || EVP_CIPHER_CTX_get0_cipher(ctx.get()) != cipher ||
        EVP_CIPHER_CTX_get_app_data(ctx.get()) != nullptr) {
        EVP_CIPHER_CTX_reset(ctx.get());
        EVP_CIPHER_CTX_set_app_data(ctx.get(), nullptr);
    }
    const bool again = EVP_CIPHER_CTX_get0_cipher(ctx.get()) == cipher;
    const int enc = start.verb == CKA_ENCRYPT ? 1 : 0;
    if (mode == WRAP || mode == WRAP_PAD)
        EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (params != nullptr) {
        EVP_CIPHER_CTX_set_app_data(ctx.get(), ctx.get());
        /* The parameters come before the key and IV. */
        if (EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, enc, params) != 1 ||
            EVP_CipherInit_ex2(ctx.get(), nullptr, key_value(start), iv, enc, nullptr) != 1)
            return nullptr;
    } else if (EVP_CipherInit_ex2(ctx.get(), again ? nullptr : cipher, key_value(start), iv, enc,
                                  nullptr) != 1) {
        return nullptr;
    }
    /* Padding is on for a new context, and stays as the last user left it
     * in a spare. */
    const bool padding = EVP_CIPHER_CTX_test_flags(ctx.get(), EVP_CIPH_NO_PADDING) == 0;
    if (padding != pad) EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    return ctx;
}

/* run: feeds `len` bytes through the context, writing what comes out to
 * `out` (null: additional data of GCM), in pieces that fit libcrypto's int
 * lengths. False when the library refuses; *produced is what came out. */
bool run(EVP_CIPHER_CTX *ctx, const CK_BYTE *in, CK_ULONG len, CK_BYTE *out, CK_ULONG *produced)
{
    constexpr CK_ULONG PIECE = 1UL << 30;
    CK_ULONG total = 0;
    for (CK_ULONG at = 0; at < len;) {
        const CK_ULONG n = len - at < PIECE ? len - at : PIECE;
        int written = 0;
        if (EVP_CipherUpdate(ctx, out != nullptr ? out + total : nullptr, &written, in + at,
                             static_cast<int>(n)) != 1)
            return false;
        total += static_cast<CK_ULONG>(written);
        at += n;
    }
    *produced = total;
    return true;
}

/* ECB, CBC and CBC_PAD, multi-part. libcrypto holds back the bytes of a
 * block not yet complete and, decrypting with padding, a whole last block
 * until the final call; `held_` follows it, so that every call knows its
 * output length before it runs. */
class Block final : public StdOperation
{
  public:
    Block(CtxPtr ctx, bool encrypt, bool pad) : ctx_(std::move(ctx)), encrypt_(encrypt), pad_(pad)
    {
    }

    CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        if (in_len > ULONG_MAX - held_) return length_range();
        const CK_ULONG total = held_ + in_len;
        const CK_ULONG keep = kept(total);
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, total - keep, &fill);
        if (rv != CKR_OK || !fill) return rv;
        CK_ULONG n = 0;
        if (!run(ctx_.get(), in, in_len, out, &n)) return CKR_FUNCTION_FAILED;
        tessik_assert(n == total - keep);
        held_ = keep;
        *out_len = n;
        return CKR_OK;
    }

    CK_RV finish(CK_BYTE *out, CK_ULONG *out_len) noexcept override
    {
        if (!whole(held_)) return length_range();
        if (!encrypt_ && pad_) return unpad(out, out_len);
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, pad_ ? BLOCK : 0, &fill);
        if (rv != CKR_OK || !fill) return rv;
        CK_BYTE last[BLOCK];
        int n = 0;
        if (EVP_CipherFinal_ex(ctx_.get(), last, &n) != 1) return CKR_FUNCTION_FAILED;
        memcpy(out, last, static_cast<size_t>(n));
        *out_len = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        if (in_len > ULONG_MAX - BLOCK - held_) return length_range();
        const CK_ULONG total = held_ + in_len;
        if (!whole(total)) return length_range();
        if (!encrypt_ && pad_) return unpad_single(in, in_len, out, out_len);
        const CK_ULONG needed = encrypt_ && pad_ ? (total / BLOCK + 1) * BLOCK : total;
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, needed, &fill);
        if (rv != CKR_OK || !fill) return rv;
        return to_end(ctx_.get(), in, in_len, out, out_len);
    }

  private:
    /* The refusal of a length: the data's when encrypting, the
     * ciphertext's when decrypting. */
    CK_RV length_range() const noexcept
    {
        return encrypt_ ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    }

    /* kept: what libcrypto holds back of `total` bytes offered. */
    CK_ULONG kept(CK_ULONG total) const noexcept
    {
        const CK_ULONG partial = total % BLOCK;
        if (!encrypt_ && pad_ && partial == 0 && total != 0) return BLOCK;
        return partial;
    }

    /* whole: whether `total` bytes may end the operation: whole blocks,
     * and with padding when decrypting at least one. */
    bool whole(CK_ULONG total) const noexcept
    {
        if (encrypt_ && pad_) return true;
        if (total % BLOCK != 0) return false;
        return encrypt_ || !pad_ || total != 0;
    }

    /* to_end: the rest of the operation on `ctx`: `in`, then the final
     * block, into `out`, which has room for all of it. */
    static CK_RV to_end(EVP_CIPHER_CTX *ctx, const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                        CK_ULONG *out_len) noexcept
    {
        CK_ULONG n = 0;
        if (!run(ctx, in, in_len, out, &n)) return CKR_FUNCTION_FAILED;
        CK_BYTE last[BLOCK];
        int m = 0;
        if (EVP_CipherFinal_ex(ctx, last, &m) != 1) {
            OPENSSL_cleanse(out, n);
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        memcpy(out + n, last, static_cast<size_t>(m));
        OPENSSL_cleanse(last, sizeof last);
        *out_len = n + static_cast<CK_ULONG>(m);
        return CKR_OK;
    }

    /* The final call of a padded decryption: how much is left is known only
     * once the padding is off, so the last block is decrypted on a copy of
     * the context; the operation ends with the copy's output. */
    CK_RV unpad(CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        CtxPtr copy{EVP_CIPHER_CTX_new()};
        if (!copy || EVP_CIPHER_CTX_copy(copy.get(), ctx_.get()) != 1) return CKR_HOST_MEMORY;
        CK_BYTE last[BLOCK];
        int n = 0;
        if (EVP_CipherFinal_ex(copy.get(), last, &n) != 1) return CKR_ENCRYPTED_DATA_INVALID;
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, static_cast<CK_ULONG>(n), &fill);
        if (rv == CKR_OK && fill) {
            memcpy(out, last, static_cast<size_t>(n));
            *out_len = static_cast<CK_ULONG>(n);
        }
        OPENSSL_cleanse(last, sizeof last);
        return rv;
    }

    /* C_Decrypt with padding: a length query answers the ciphertext's
     * length, an upper bound; a buffer that large is written directly; a
     * smaller one gets the exact answer from a run on a copy. */
    CK_RV unpad_single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        const CK_ULONG bound = held_ + in_len;
        if (out == nullptr) {
            *out_len = bound;
            return CKR_OK;
        }
        if (*out_len >= bound) return to_end(ctx_.get(), in, in_len, out, out_len);
        CtxPtr copy{EVP_CIPHER_CTX_new()};
        if (!copy || EVP_CIPHER_CTX_copy(copy.get(), ctx_.get()) != 1) return CKR_HOST_MEMORY;
        return deliver_exact(bound, out, out_len, [&](CK_BYTE *to, CK_ULONG *length) {
            return to_end(copy.get(), in, in_len, to, length);
        });
    }

    CtxPtr ctx_;
    bool encrypt_;
    bool pad_;
    CK_ULONG held_ = 0;
};

/* CTR: a stream, output as long as input. The counter is the low
 * `ulCounterBits` bits of the block, which libcrypto counts as a whole
 * 128-bit number: the two agree as long as those bits do not wrap, so the
 * operation refuses the data that would make them wrap. */
class Ctr final : public StdOperation
{
  public:
    Ctr(CtxPtr ctx, unsigned __int128 blocks) : ctx_(std::move(ctx)), blocks_(blocks) {}

    CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        const unsigned __int128 after = used_ + in_len;
        if ((after + BLOCK - 1) / BLOCK > blocks_) return CKR_DATA_LEN_RANGE;
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, in_len, &fill);
        if (rv != CKR_OK || !fill) return rv;
        CK_ULONG n = 0;
        if (!run(ctx_.get(), in, in_len, out, &n)) return CKR_FUNCTION_FAILED;
        used_ = after;
        *out_len = n;
        return CKR_OK;
    }

    CK_RV finish(CK_BYTE *, CK_ULONG *out_len) noexcept override
    {
        *out_len = 0;
        return CKR_OK;
    }

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        return update(in, in_len, out, out_len);
    }

  private:
    CtxPtr ctx_;
    unsigned __int128 blocks_;
    unsigned __int128 used_ = 0;
};

/* GCM. Encrypting, the ciphertext comes out as the data goes in, and the
 * tag at the end. Decrypting, nothing comes out before the tag is checked:
 * the parts are kept until the final call, which decrypts them all. */
class Gcm final : public StdOperation
{
  public:
    Gcm(CtxPtr ctx, bool encrypt, CK_ULONG tag_len)
        : ctx_(std::move(ctx)), encrypt_(encrypt), tag_len_(tag_len)
    {
    }

    CK_RV update(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        if (!encrypt_) {
            if (out == nullptr) {
                *out_len = 0;
                return CKR_OK;
            }
            if (!keep(in, in_len)) return CKR_HOST_MEMORY;
            *out_len = 0;
            return CKR_OK;
        }
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, in_len, &fill);
        if (rv != CKR_OK || !fill) return rv;
        CK_ULONG n = 0;
        if (!run(ctx_.get(), in, in_len, out, &n)) return CKR_FUNCTION_FAILED;
        *out_len = n;
        return CKR_OK;
    }

    CK_RV finish(CK_BYTE *out, CK_ULONG *out_len) noexcept override
    {
        if (!encrypt_) return open(kept_.data(), kept_len_, out, out_len);
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, tag_len_, &fill);
        if (rv != CKR_OK || !fill) return rv;
        return seal(out, out_len, 0);
    }

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        if (!encrypt_) {
            if (kept_len_ == 0) return open(in, in_len, out, out_len);
            /* Parts given before: the call decrypts them with its own. */
            if (in_len > ULONG_MAX - kept_len_) return CKR_ENCRYPTED_DATA_LEN_RANGE;
            const CK_ULONG total = kept_len_ + in_len;
            if (total < tag_len_) return CKR_ENCRYPTED_DATA_LEN_RANGE;
            bool fill = false;
            CK_RV rv = mech_output_room(out, out_len, total - tag_len_, &fill);
            if (rv != CKR_OK || !fill) return rv;
            if (!keep(in, in_len)) return CKR_HOST_MEMORY;
            return open(kept_.data(), kept_len_, out, out_len);
        }
        if (in_len > ULONG_MAX - tag_len_) return CKR_DATA_LEN_RANGE;
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, in_len + tag_len_, &fill);
        if (rv != CKR_OK || !fill) return rv;
        CK_ULONG n = 0;
        if (!run(ctx_.get(), in, in_len, out, &n)) return CKR_FUNCTION_FAILED;
        return seal(out, out_len, n);
    }

  private:
    /* seal: the end of an encryption: the tag after the `n` bytes already
     * in `out`. */
    CK_RV seal(CK_BYTE *out, CK_ULONG *out_len, CK_ULONG n) noexcept
    {
        CK_BYTE none[BLOCK];
        int m = 0;
        if (EVP_EncryptFinal_ex(ctx_.get(), none, &m) != 1 || m != 0 ||
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len_),
                                out + n) != 1)
            return CKR_FUNCTION_FAILED;
        *out_len = n + tag_len_;
        return CKR_OK;
    }

    /* open: decrypts `ct` (ciphertext and tag) into `out` once the room is
     * there; a wrong tag leaves nothing in `out`. */
    CK_RV open(const CK_BYTE *ct, CK_ULONG ct_len, CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        if (ct_len < tag_len_) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        const CK_ULONG n = ct_len - tag_len_;
        bool fill = false;
        CK_RV rv = mech_output_room(out, out_len, n, &fill);
        if (rv != CKR_OK || !fill) return rv;
        CK_ULONG written = 0;
        if (!run(ctx_.get(), ct, n, out, &written)) return CKR_FUNCTION_FAILED;
        CK_BYTE none[BLOCK];
        int m = 0;
        if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_len_),
                                const_cast<CK_BYTE *>(ct + n)) != 1 ||
            EVP_DecryptFinal_ex(ctx_.get(), none, &m) != 1) {
            OPENSSL_cleanse(out, written);
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        *out_len = written;
        return CKR_OK;
    }

    /* keep: appends a part of the ciphertext, the room doubling as it
     * grows. */
    bool keep(const CK_BYTE *in, CK_ULONG in_len) noexcept
    {
        if (in_len == 0) return true;
        if (in_len > ULONG_MAX - kept_len_) return false;
        const CK_ULONG needed = kept_len_ + in_len;
        if (needed > kept_.size()) {
            CK_ULONG capacity = kept_.size() < 64 ? 64 : kept_.size();
            while (capacity < needed)
                capacity = capacity > ULONG_MAX / 2 ? needed : capacity * 2;
            if (!kept_.grow(capacity)) return false;
        }
        memcpy(kept_.data() + kept_len_, in, in_len);
        kept_len_ = needed;
        return true;
    }

    CtxPtr ctx_;
    bool encrypt_;
    CK_ULONG tag_len_;
    SecretBytes kept_;
    CK_ULONG kept_len_ = 0;
};

/* The key wraps: single-part only, each call a whole wrap or unwrap, which
 * libcrypto runs without keeping anything from one call to the next. */
class Wrap final : public StdOperation
{
  public:
    Wrap(CtxPtr ctx, bool encrypt, bool pad) : ctx_(std::move(ctx)), encrypt_(encrypt), pad_(pad) {}

    CK_RV single(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out,
                 CK_ULONG *out_len) noexcept override
    {
        /* RFC 3394 wraps whole 8-byte blocks, at least two; RFC 5649 pads
         * any length but 0. Lengths past what libcrypto takes are refused
         * as too long. */
        if (in_len > INT_MAX - 16)
            return encrypt_ ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
        if (encrypt_) {
            if (pad_ ? in_len == 0 : in_len % 8 != 0 || in_len < 16) return CKR_DATA_LEN_RANGE;
            const CK_ULONG needed = (in_len + 7) / 8 * 8 + 8;
            bool fill = false;
            CK_RV rv = mech_output_room(out, out_len, needed, &fill);
            if (rv != CKR_OK || !fill) return rv;
            return wrap(in, in_len, out, out_len);
        }
        if (in_len % 8 != 0 || in_len < (pad_ ? 16u : 24u)) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        const CK_ULONG bound = in_len - 8;
        if (!pad_) {
            bool fill = false;
            CK_RV rv = mech_output_room(out, out_len, bound, &fill);
            if (rv != CKR_OK || !fill) return rv;
            return wrap(in, in_len, out, out_len);
        }
        /* Unwrapping with padding writes the padded value, and a refused
         * blob has libcrypto wipe as many bytes as the blob has: only a
         * buffer that large is written directly. */
        if (out == nullptr) {
            *out_len = bound;
            return CKR_OK;
        }
        if (*out_len >= in_len) return wrap(in, in_len, out, out_len);
        return deliver_exact(in_len, out, out_len, [&](CK_BYTE *to, CK_ULONG *length) {
            return wrap(in, in_len, to, length);
        });
    }

  private:
    CK_RV wrap(const CK_BYTE *in, CK_ULONG in_len, CK_BYTE *out, CK_ULONG *out_len) noexcept
    {
        int n = 0;
        if (EVP_CipherUpdate(ctx_.get(), out, &n, in, static_cast<int>(in_len)) != 1 || n <= 0)
            return encrypt_ ? CKR_FUNCTION_FAILED : CKR_ENCRYPTED_DATA_INVALID;
        *out_len = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }

    CtxPtr ctx_;
    bool encrypt_;
    bool pad_;
};

template <typename T, typename... Args>
CK_RV hand_over(OperationPtr *operation, Args &&...args) noexcept
{
    OperationPtr op = make_operation<T>(static_cast<Args &&>(args)...);
    if (!op) return CKR_HOST_MEMORY;
    *operation = std::move(op);
    return CKR_OK;
}

/* The 40-byte CK_GCM_PARAMS that some consumers pass: the 48-byte one
 * without ulIvBits. */
struct GcmParamsWithoutIvBits {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulTagBits;
};
static_assert(sizeof(CK_GCM_PARAMS) == 48 && sizeof(GcmParamsWithoutIvBits) == 40,
              "the two layouts are told apart by their sizes");

/* The longest GCM IV the token takes. */
constexpr CK_ULONG GCM_MAX_IV = 256;

} // namespace

CK_RV aes_block_start(const Start &start, OperationPtr *operation)
{
    const CK_MECHANISM *mechanism = start.mechanism;
    const bool ecb = start.row->mechanism == CKM_AES_ECB;
    const CK_BYTE *iv = nullptr;
    if (ecb) {
        if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    } else {
        if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != BLOCK)
            return CKR_MECHANISM_PARAM_INVALID;
        iv = static_cast<const CK_BYTE *>(mechanism->pParameter);
    }
    const bool pad = start.row->mechanism == CKM_AES_CBC_PAD;
    CtxPtr ctx = new_context(start, ecb ? ECB : CBC, iv, nullptr, pad);
    if (!ctx) return CKR_HOST_MEMORY;
    return hand_over<Block>(operation, std::move(ctx), start.verb == CKA_ENCRYPT, pad);
}

CK_RV aes_ctr_start(const Start &start, OperationPtr *operation)
{
    CK_AES_CTR_PARAMS params;
    if (!read_struct(start.mechanism, &params)) return CKR_MECHANISM_PARAM_INVALID;
    const CK_ULONG bits = params.ulCounterBits;
    if (bits == 0 || bits > 128) return CKR_MECHANISM_PARAM_INVALID;

    /* The counter's value in its bits, and how many blocks it counts
     * before they wrap. */
    unsigned __int128 counter = 0;
    for (CK_BYTE byte : params.cb)
        counter = counter << 8 | byte;
    unsigned __int128 blocks = 0;
    if (bits == 128) {
        blocks = counter == 0 ? ~static_cast<unsigned __int128>(0) : -counter;
    } else {
        const unsigned __int128 span = static_cast<unsigned __int128>(1) << bits;
        blocks = span - (counter & (span - 1));
    }
    CtxPtr ctx = new_context(start, CTR, params.cb, nullptr);
    if (!ctx) return CKR_HOST_MEMORY;
    return hand_over<Ctr>(operation, std::move(ctx), blocks);
}

CK_RV aes_gcm_start(const Start &start, OperationPtr *operation)
{
    GcmParamsWithoutIvBits params{};
    CK_GCM_PARAMS full;
    if (read_struct(start.mechanism, &full)) {
        /* ulIvBits is the IV length again, in bits; 0 is taken for unset. */
        if (full.ulIvBits != 0 && (full.ulIvLen > GCM_MAX_IV || full.ulIvBits != full.ulIvLen * 8))
            return CKR_MECHANISM_PARAM_INVALID;
        params = {full.pIv, full.ulIvLen, full.pAAD, full.ulAADLen, full.ulTagBits};
    } else if (!read_struct(start.mechanism, &params)) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    if (params.pIv == nullptr || params.ulIvLen == 0 || params.ulIvLen > GCM_MAX_IV)
        return CKR_MECHANISM_PARAM_INVALID;
    if (params.pAAD == nullptr && params.ulAADLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    /* Tags of 32 to 128 bits, whole bytes. */
    if (params.ulTagBits % 8 != 0 || params.ulTagBits < 32 || params.ulTagBits > 128)
        return CKR_MECHANISM_PARAM_INVALID;

    /* 12 bytes is libcrypto's own IV length. */
    size_t iv_len = params.ulIvLen;
    const OSSL_PARAM iv_params[] = {
        OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &iv_len),
        OSSL_PARAM_construct_end(),
    };
    CtxPtr ctx = new_context(start, GCM, params.pIv, iv_len == 12 ? nullptr : iv_params);
    if (!ctx) return CKR_HOST_MEMORY;
    CK_ULONG n = 0;
    if (params.ulAADLen != 0 && !run(ctx.get(), params.pAAD, params.ulAADLen, nullptr, &n))
        return CKR_FUNCTION_FAILED;
    return hand_over<Gcm>(operation, std::move(ctx), start.verb == CKA_ENCRYPT,
                          params.ulTagBits / 8);
}

CK_RV aes_cmac_start(const Start &start, OperationPtr *operation)
{
    return mac_start(start, OSSL_MAC_NAME_CMAC, OSSL_MAC_PARAM_CIPHER,
                     cipher_name(CBC, start.key->size), operation);
}

CK_RV aes_key_wrap_start(const Start &start, OperationPtr *operation)
{
    const CK_MECHANISM *mechanism = start.mechanism;
    const bool pad = start.row->mechanism == CKM_AES_KEY_WRAP_PAD;
    /* An IV of the wrap's own (8 bytes, or the 4-byte prefix of RFC 5649),
     * or none for the RFCs' default. */
    const CK_BYTE *iv = nullptr;
    if (mechanism->ulParameterLen != 0) {
        if (mechanism->pParameter == nullptr || mechanism->ulParameterLen != (pad ? 4u : 8u))
            return CKR_MECHANISM_PARAM_INVALID;
        iv = static_cast<const CK_BYTE *>(mechanism->pParameter);
    }
    CtxPtr ctx = new_context(start, pad ? WRAP_PAD : WRAP, iv, nullptr);
    if (!ctx) return CKR_HOST_MEMORY;
    return hand_over<Wrap>(operation, std::move(ctx), start.verb == CKA_ENCRYPT, pad);
}

CK_RV aes_generate(Session *sess, const Row &row, const CK_MECHANISM *mechanism,
                   const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_HANDLE *key)
{
    return generate_secret(sess, row, mechanism, templ, count, CKK_AES, key);
}

} // namespace mock::standard
