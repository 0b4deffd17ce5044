/* mock-derive-internal: what the units that derive object attributes from
 * libcrypto's view of a key or certificate share (mock-pkey.cpp,
 * mock-x509.cpp), and mock-pkey-from.cpp, which goes the other way. Its
 * ErrorMark and libcrypto_failed also serve the other units that call
 * libcrypto for the token (the RSA and EC mechanisms, the objects file's
 * PEM reader). C++ only; included by those units, nobody else. */
#ifndef TESSIK_MOCK_DERIVE_INTERNAL_HPP
#define TESSIK_MOCK_DERIVE_INTERNAL_HPP

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>

#include "pkcs11.h"

namespace mock
{

/* DerivedAttrs: the attributes a derivation offers for an object, in the
 * order they are offered, each only when the object's array does not hold
 * its type already (what was written first wins). The values are copied;
 * every adder throws std::bad_alloc when memory runs out. */
class DerivedAttrs
{
  public:
    /* `existing`: the object's array up to its end marker, or null. */
    explicit DerivedAttrs(const CK_ATTRIBUTE *existing) noexcept : existing_(existing) {}

    /* wants: true when the object lacks `type` and nothing offered it yet,
     * so that a caller computes a costly value only when it is taken. */
    bool wants(CK_ATTRIBUTE_TYPE type) const noexcept;

    void bytes(CK_ATTRIBUTE_TYPE type, std::string_view value);
    void boolean(CK_ATTRIBUTE_TYPE type, bool value);
    void ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    void empty(CK_ATTRIBUTE_TYPE type) { bytes(type, std::string_view()); }

    /* add_to: appends the offered attributes to `*attrs` (the `existing`
     * array given at construction, or null), all or nothing. CKR_OK with
     * `*attrs` the new array (the old one freed); CKR_HOST_MEMORY with
     * `*attrs` untouched. */
    CK_RV add_to(CK_ATTRIBUTE **attrs) const noexcept;

  private:
    const CK_ATTRIBUTE *existing_;
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values_;
};

/* add_storage_defaults: CKA_CLASS, CKA_TOKEN false, CKA_PRIVATE
 * `is_private`, CKA_MODIFIABLE, CKA_COPYABLE and CKA_DESTROYABLE true,
 * CKA_LABEL empty. */
void add_storage_defaults(DerivedAttrs *derived, CK_OBJECT_CLASS object_class, bool is_private);

/* add_key_defaults: the attributes every key object has: CKA_KEY_TYPE,
 * CKA_ID, CKA_START_DATE and CKA_END_DATE empty, CKA_DERIVE and CKA_LOCAL
 * false, CKA_KEY_GEN_MECHANISM CK_UNAVAILABLE_INFORMATION. */
void add_key_defaults(DerivedAttrs *derived, CK_KEY_TYPE key_type);

/* ErrorMark: sets a mark in the thread's OpenSSL error queue and pops
 * back to it when it goes, so that what libcrypto reports while the token
 * works never reaches the host. out_of_memory tells a failure for want of
 * memory from a refused input. */
class ErrorMark
{
  public:
    ErrorMark() noexcept { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark &) = delete;
    ErrorMark &operator=(const ErrorMark &) = delete;

    /* out_of_memory: true when the newest error since the mark is a
     * failed allocation. */
    static bool out_of_memory() noexcept
    {
        return ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE;
    }
};

/* libcrypto_failed: the answer for a libcrypto call that failed on input
 * the token had accepted: CKR_HOST_MEMORY when memory ran out, else
 * CKR_FUNCTION_FAILED. */
inline CK_RV libcrypto_failed() noexcept
{
    return ErrorMark::out_of_memory() ? CKR_HOST_MEMORY : CKR_FUNCTION_FAILED;
}

/* derive_attributes: what every derivation's entry does: runs `derive`
 * (called with the DerivedAttrs of the object `*attrs`, it offers the
 * attributes and answers a result code) under an ErrorMark, then adds what
 * was offered (DerivedAttrs::add_to). `derive`'s failure, or add_to's
 * result; CKR_HOST_MEMORY when std::bad_alloc comes out of either. */
template <typename Derive> CK_RV derive_attributes(CK_ATTRIBUTE **attrs, Derive derive) noexcept
{
    ErrorMark mark;
    try {
        DerivedAttrs derived(*attrs);
        const CK_RV rv = derive(&derived);
        return rv != CKR_OK ? rv : derived.add_to(attrs);
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    }
}

} // namespace mock

#endif /* TESSIK_MOCK_DERIVE_INTERNAL_HPP */
