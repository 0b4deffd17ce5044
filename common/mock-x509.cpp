/* mock-x509: certificate objects completed from their DER. */
#include "mock-x509.h"

#include <stdio.h>
#include <time.h>

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "attrs.h"
#include "mock-derive-internal.hpp"
#include "mock-ossl.h"

namespace
{

using mock::DerivedAttrs;
using mock::libcrypto_failed;

struct X509Deleter {
    void operator()(X509 *cert) const noexcept { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

/* Offers the bytes an i2d_ function writes for `object` as `type`. */
template <typename T, typename I2d>
CK_RV offer_der(DerivedAttrs *derived, CK_ATTRIBUTE_TYPE type, T *object, I2d i2d)
{
    if (!derived->wants(type)) return CKR_OK;
    unsigned char *der = nullptr;
    const int length = object != nullptr ? i2d(object, &der) : -1;
    if (length <= 0) return libcrypto_failed();
    struct Freer {
        unsigned char *der;
        ~Freer() { OPENSSL_free(der); }
    } freer{der};
    derived->bytes(
        type, std::string_view(reinterpret_cast<const char *>(der), static_cast<size_t>(length)));
    return CKR_OK;
}

/* Offers a validity time as a CK_DATE: the day, in UTC. */
CK_RV offer_date(DerivedAttrs *derived, CK_ATTRIBUTE_TYPE type, const ASN1_TIME *time)
{
    if (!derived->wants(type)) return CKR_OK;
    struct tm tm = {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return libcrypto_failed();
    char date[16];
    const int length =
        snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (length != 8) return CKR_FUNCTION_FAILED;
    derived->bytes(type, std::string_view(date, 8));
    return CKR_OK;
}

/* The first three bytes of the SHA-1 of `value`. */
CK_RV check_value(std::string_view value, std::string *out)
{
    if (mock_ossl_context() == nullptr) return CKR_HOST_MEMORY;
    EVP_MD *sha1 = mock_ossl_digest("SHA1");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (sha1 == nullptr ||
        EVP_Digest(value.data(), value.size(), digest, &length, sha1, nullptr) != 1)
        return libcrypto_failed();
    out->assign(reinterpret_cast<const char *>(digest), 3);
    return CKR_OK;
}

CK_RV derive_x509(DerivedAttrs *derived, CK_ATTRIBUTE *attrs)
{
    CK_CERTIFICATE_TYPE cert_type = CKC_X_509;
    if (tessik_attrs_find(attrs, CKA_CERTIFICATE_TYPE) != nullptr &&
        (!tessik_attrs_find_ulong(attrs, CKA_CERTIFICATE_TYPE, &cert_type) ||
         cert_type != CKC_X_509))
        return CKR_TEMPLATE_INCONSISTENT;
    const CK_ATTRIBUTE *value = tessik_attrs_find(attrs, CKA_VALUE);
    if (value == nullptr || (value->pValue == nullptr && value->ulValueLen != 0))
        return CKR_TEMPLATE_INCOMPLETE;
    const std::string_view der(static_cast<const char *>(value->pValue), value->ulValueLen);

    OSSL_LIB_CTX *context = mock_ossl_context();
    if (context == nullptr) return CKR_HOST_MEMORY;
    X509 *raw = X509_new_ex(context, nullptr);
    if (raw == nullptr) return CKR_HOST_MEMORY;
    const auto *start = reinterpret_cast<const unsigned char *>(der.data());
    const unsigned char *at = start;
    /* A failed d2i frees the certificate it was given and clears the
     * pointer. */
    if (d2i_X509(&raw, &at, static_cast<long>(der.size())) == nullptr) {
        X509_free(raw);
        return mock::ErrorMark::out_of_memory() ? CKR_HOST_MEMORY : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const X509Ptr cert{raw};
    if (static_cast<size_t>(at - start) != der.size()) return CKR_ATTRIBUTE_VALUE_INVALID;

    mock::add_storage_defaults(derived, CKO_CERTIFICATE, false);
    derived->ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    derived->boolean(CKA_TRUSTED, false);
    derived->ulong(CKA_CERTIFICATE_CATEGORY, 0);
    CK_RV rv = CKR_OK;
    if (derived->wants(CKA_CHECK_VALUE)) {
        std::string check;
        rv = check_value(der, &check);
        if (rv != CKR_OK) return rv;
        derived->bytes(CKA_CHECK_VALUE, check);
    }
    if ((rv = offer_date(derived, CKA_START_DATE, X509_get0_notBefore(cert.get()))) != CKR_OK ||
        (rv = offer_date(derived, CKA_END_DATE, X509_get0_notAfter(cert.get()))) != CKR_OK ||
        (rv = offer_der(derived, CKA_PUBLIC_KEY_INFO, X509_get_X509_PUBKEY(cert.get()),
                        i2d_X509_PUBKEY)) != CKR_OK ||
        (rv = offer_der(derived, CKA_SUBJECT, X509_get_subject_name(cert.get()), i2d_X509_NAME)) !=
            CKR_OK)
        return rv;
    derived->empty(CKA_ID);
    if ((rv = offer_der(derived, CKA_ISSUER, X509_get_issuer_name(cert.get()), i2d_X509_NAME)) !=
            CKR_OK ||
        (rv = offer_der(derived, CKA_SERIAL_NUMBER, X509_get0_serialNumber(cert.get()),
                        i2d_ASN1_INTEGER)) != CKR_OK)
        return rv;
    derived->empty(CKA_URL);
    derived->empty(CKA_HASH_OF_SUBJECT_PUBLIC_KEY);
    derived->empty(CKA_HASH_OF_ISSUER_PUBLIC_KEY);
    derived->ulong(CKA_JAVA_MIDP_SECURITY_DOMAIN, 0);
    derived->ulong(CKA_NAME_HASH_ALGORITHM, CKM_SHA_1);
    return CKR_OK;
}

} // namespace

extern "C" {

CK_RV mock_x509_attributes(CK_ATTRIBUTE **attrs)
{
    return mock::derive_attributes(
        attrs, [attrs](DerivedAttrs *derived) { return derive_x509(derived, *attrs); });
}

} // extern "C"
