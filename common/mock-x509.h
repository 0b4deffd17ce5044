/* mock-x509: certificate objects completed from their DER.
 *
 * An X.509 certificate object that holds its certificate in CKA_VALUE
 * gets from it every attribute PKCS #11 defines for such an object, the
 * way a real token fills them in when it stores a certificate: consumers
 * such as NSS, Java and OpenSSH look a certificate up by its subject,
 * issuer and serial number, and drop one that lacks them. The DER is read
 * by libcrypto in the token's own library context (mock-ossl.h).
 *
 * Only the token's own units include this header, under the module lock.
 * The function leaves the calling thread's OpenSSL error queue as it found
 * it. */
#ifndef TESSIK_MOCK_X509_H
#define TESSIK_MOCK_X509_H

#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mock_x509_attributes: adds to the certificate object `*attrs` every
 * attribute of an X.509 public-key certificate object that the array does
 * not hold yet, after the attributes it holds, in a fixed order:
 *   - CKA_CLASS, CKA_TOKEN false, CKA_PRIVATE false, CKA_MODIFIABLE,
 *     CKA_COPYABLE and CKA_DESTROYABLE true, CKA_LABEL empty;
 *   - CKA_CERTIFICATE_TYPE CKC_X_509, CKA_TRUSTED false,
 *     CKA_CERTIFICATE_CATEGORY 0 (unspecified), CKA_CHECK_VALUE (the first
 *     three bytes of the SHA-1 of CKA_VALUE), CKA_START_DATE and
 *     CKA_END_DATE (the validity's days as CK_DATE, "YYYYMMDD", in UTC),
 *     CKA_PUBLIC_KEY_INFO (the DER SubjectPublicKeyInfo);
 *   - CKA_SUBJECT and CKA_ISSUER (the DER names), CKA_ID empty,
 *     CKA_SERIAL_NUMBER (the DER INTEGER of the serial, tag and length
 *     included), CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY and
 *     CKA_HASH_OF_ISSUER_PUBLIC_KEY empty (the hashes go with a URL, which
 *     a certificate that is on the token has none of),
 *     CKA_JAVA_MIDP_SECURITY_DOMAIN 0 (unspecified), CKA_NAME_HASH_ALGORITHM
 *     CKM_SHA_1.
 *
 * CKR_OK with `*attrs` the new array (the old one is gone). Otherwise
 * `*attrs` is untouched: CKR_TEMPLATE_INCOMPLETE when the array holds no
 * CKA_VALUE; CKR_TEMPLATE_INCONSISTENT when its CKA_CERTIFICATE_TYPE is
 * not CKC_X_509; CKR_ATTRIBUTE_VALUE_INVALID when CKA_VALUE is not exactly
 * one DER X.509 certificate; CKR_HOST_MEMORY; CKR_FUNCTION_FAILED when
 * libcrypto cannot give a part of the certificate. */
CK_RV mock_x509_attributes(CK_ATTRIBUTE **attrs);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MOCK_X509_H */
