/* mock-objects-derive: the PEM and key files that a TESSIK_OBJECTS file
 * names, and the attributes its objects get from their certificates and
 * keys (mock-objects-file-internal.hpp). Every byte of PEM and DER is read
 * by libcrypto, in the token's own library context. */
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "attrs.h"
#include "constants.h"
#include "mock-derive-internal.hpp"
#include "mock-objects-file-internal.hpp"
#include "mock-ossl.h"
#include "mock-pkey.h"
#include "mock-private.h"
#include "mock-x509.h"

namespace
{

using mock::in_quotes;
using mock::PkeyPtr;

struct PemBlock {
    std::string label;
    std::string der;
    /* RFC 1421 header lines, which only an encrypted block carries */
    bool has_headers = false;
};

/* The PEM blocks of `text`, in order; text around them is ignored. False,
 * with `*problem` set, when a block's BEGIN line is there but the block
 * cannot be read (bad base64, no END line). */
bool read_pem_blocks(std::string_view text, std::vector<PemBlock> *blocks, std::string *problem)
{
    const mock::ErrorMark mark;
    struct BioDeleter {
        void operator()(BIO *bio) const noexcept { BIO_free(bio); }
    };
    std::unique_ptr<BIO, BioDeleter> bio{
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))};
    if (!bio) throw std::bad_alloc();
    for (;;) {
        char *name = nullptr, *header = nullptr;
        unsigned char *data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            /* The end of the text: no further BEGIN line. */
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE)
                return true;
            if (mock::ErrorMark::out_of_memory()) throw std::bad_alloc();
            *problem = "holds a PEM block that cannot be read";
            return false;
        }
        struct Freer {
            char *name, *header;
            unsigned char *data;
            ~Freer()
            {
                OPENSSL_free(name);
                OPENSSL_free(header);
                OPENSSL_free(data);
            }
        } freer{name, header, data};
        PemBlock block;
        block.label = name;
        block.der.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
        block.has_headers = header != nullptr && header[0] != '\0';
        blocks->push_back(std::move(block));
    }
}

/* The key that `der` holds, decoded as `structure` of `type` (either
 * null for any), or null. */
PkeyPtr decode_der(std::string_view der, const char *structure, const char *type)
{
    OSSL_LIB_CTX *context = mock_ossl_context();
    if (context == nullptr) throw std::bad_alloc();
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *decoder =
        OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, type, 0, context, nullptr);
    if (decoder == nullptr) {
        if (mock::ErrorMark::out_of_memory()) throw std::bad_alloc();
        return nullptr;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(der.data());
    size_t left = der.size();
    const int decoded = OSSL_DECODER_from_data(decoder, &data, &left);
    OSSL_DECODER_CTX_free(decoder);
    PkeyPtr held{key};
    /* Bytes after the key mean the file is something else. */
    if (decoded != 1 || left != 0) return nullptr;
    return held;
}

/* The key that `der` holds in one of the `structures`: an RSA or EC key
 * first, then a key of any other type, so that the line can say which.
 * The type is always named to the decoders: without it, some of them
 * take what they are not (a bare RSAPublicKey passes for DH parameters
 * whatever the structure asked for). */
PkeyPtr decode_key(std::string_view der, std::initializer_list<const char *> structures)
{
    for (const char *type : {"RSA", "EC"}) {
        for (const char *structure : structures) {
            if (PkeyPtr key = decode_der(der, structure, type)) return key;
        }
    }
    for (const char *structure : structures) {
        if (PkeyPtr key = decode_der(der, structure, nullptr)) return key;
    }
    return nullptr;
}

/* The key a PEM block of `label` holds, or null. "PRIVATE KEY" is PKCS #8,
 * "PUBLIC KEY" a SubjectPublicKeyInfo, "<TYPE> PRIVATE KEY" and "<TYPE>
 * PUBLIC KEY" the type's own form. */
PkeyPtr decode_key_block(const PemBlock &block)
{
    if (block.label == "PRIVATE KEY") return decode_key(block.der, {"PrivateKeyInfo"});
    if (block.label == "PUBLIC KEY") return decode_key(block.der, {"SubjectPublicKeyInfo"});
    const std::string type = block.label.substr(0, block.label.find(' '));
    return decode_der(block.der, "type-specific", type.c_str());
}

/* Reads the key of a key file. True with `*key` set; false with
 * `*problem` set. */
bool read_key_file(std::string_view bytes, PkeyPtr *key, std::string *problem)
{
    std::vector<PemBlock> blocks;
    if (!read_pem_blocks(bytes, &blocks, problem)) return false;
    if (blocks.empty()) {
        *key = decode_key(bytes, {"PrivateKeyInfo", "SubjectPublicKeyInfo", "type-specific"});
        if (!*key) {
            if (mock::ErrorMark::out_of_memory()) throw std::bad_alloc();
            *problem = "is not a key in PEM or DER form";
            return false;
        }
        return true;
    }
    /* Parameter blocks ("EC PARAMETERS", which openssl ecparam writes
     * before the key) are passed over; other blocks are not a key. */
    const PemBlock *found = nullptr;
    const PemBlock *other = nullptr;
    size_t keys = 0;
    for (const PemBlock &block : blocks) {
        if (block.label.ends_with(" PARAMETERS")) continue;
        const bool is_key =
            block.label.ends_with("PRIVATE KEY") || block.label.ends_with("PUBLIC KEY");
        if (block.label == "ENCRYPTED PRIVATE KEY" || (is_key && block.has_headers)) {
            *problem = "holds an encrypted key; only unencrypted keys are read";
            return false;
        }
        if (is_key) {
            keys++;
            if (found == nullptr) found = &block;
        } else if (other == nullptr) {
            other = &block;
        }
    }
    if (keys > 1) {
        *problem = "holds " + std::to_string(keys) + " keys; a key file holds one";
        return false;
    }
    if (found == nullptr) {
        *problem = other != nullptr ? "holds a " + in_quotes(other->label) + " block and no key"
                                    : "holds key parameters and no key";
        return false;
    }
    *key = decode_key_block(*found);
    if (!*key) {
        if (mock::ErrorMark::out_of_memory()) throw std::bad_alloc();
        *problem = "holds a " + in_quotes(found->label) + " block that is not a key";
        return false;
    }
    return true;
}

/* Whether the key suits a key object of `object_class`; false with
 * `*problem` set. */
bool key_fits(const EVP_PKEY *key, CK_OBJECT_CLASS object_class, std::string *problem)
{
    if (!EVP_PKEY_is_a(key, "RSA") && !EVP_PKEY_is_a(key, "EC")) {
        const char *type = EVP_PKEY_get0_type_name(key);
        *problem = std::string("holds a key of type ") + (type != nullptr ? type : "unknown") +
                   "; only RSA and EC keys are read";
        return false;
    }
    if (!mock_pkey_has_public(key)) {
        *problem = "holds key parameters and no key";
        return false;
    }
    if (object_class == CKO_PRIVATE_KEY && !mock_pkey_has_private(key)) {
        *problem = "holds a public key only; a private-key object needs the private key";
        return false;
    }
    return true;
}

/* The name of the key's curve, for the line. */
std::string curve_name(const EVP_PKEY *key)
{
    char name[80];
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof name, &length) != 1)
        return "a curve of explicit parameters";
    return "the curve " + std::string(name, length);
}

/* The text of an object class for the line: its nickname, or its
 * number. */
std::string class_text(CK_OBJECT_CLASS object_class)
{
    if (const char *nick = tessik_constant_nick(tessik_constant_classes, object_class))
        return std::string("a ") + nick + " object";
    return "an object of class " + std::to_string(object_class);
}

/* Hands `*attrs` to a derivation that takes and gives back a plain
 * array. */
template <typename Derive> CK_RV derive_into(tessik::AttrsPtr *attrs, Derive derive)
{
    CK_ATTRIBUTE *raw = attrs->get();
    const CK_RV rv = derive(&raw);
    if (rv == CKR_OK) {
        /* The old array is gone: the derivation freed it. */
        (void)attrs->release();
        attrs->reset(raw);
    }
    return rv;
}

CK_RV derive_key(tessik::AttrsPtr *attrs, CK_OBJECT_CLASS object_class,
                 const mock::FileObjectSources &sources, std::string *problem)
{
    const std::string path = sources.key_path + " ";
    if (sources.as_written) {
        *problem = "\"key\" and \"as-written\": true exclude each other: a key file is read "
                   "into attributes";
        return CKR_GENERAL_ERROR;
    }
    if (object_class != CKO_PUBLIC_KEY && object_class != CKO_PRIVATE_KEY) {
        *problem =
            "a key file fills a public-key or private-key object, not " + class_text(object_class);
        return CKR_GENERAL_ERROR;
    }
    PkeyPtr key;
    const mock::ErrorMark mark;
    if (!read_key_file(sources.key_bytes, &key, problem) ||
        !key_fits(key.get(), object_class, problem)) {
        *problem = path + *problem;
        return CKR_GENERAL_ERROR;
    }
    const CK_RV rv = derive_into(attrs, [&](CK_ATTRIBUTE **raw) {
        return mock_pkey_attributes(key.get(), object_class, raw);
    });
    switch (rv) {
    case CKR_OK:
    case CKR_HOST_MEMORY:
        return rv;
    case CKR_CURVE_NOT_SUPPORTED:
        *problem = path + "holds an EC key on " + curve_name(key.get()) +
                   "; only P-256, P-384 and P-521 are read";
        return CKR_GENERAL_ERROR;
    default:
        *problem = path + "holds a key whose parts cannot be read";
        return CKR_GENERAL_ERROR;
    }
}

CK_RV derive_certificate(tessik::AttrsPtr *attrs, const mock::FileObjectSources &sources,
                         std::string *problem)
{
    if (!sources.value_label.empty() && sources.value_label != "CERTIFICATE") {
        *problem = sources.value_path + " holds a " + in_quotes(sources.value_label) +
                   " block; a certificate's value takes a \"CERTIFICATE\" block";
        return CKR_GENERAL_ERROR;
    }
    const CK_RV rv = derive_into(attrs, mock_x509_attributes);
    if (rv != CKR_ATTRIBUTE_VALUE_INVALID && rv != CKR_FUNCTION_FAILED) return rv;
    *problem = "the value is not a DER X.509 certificate";
    const CK_ATTRIBUTE *value = tessik_attrs_find(attrs->get(), CKA_VALUE);
    const std::string_view bytes(static_cast<const char *>(value->pValue), value->ulValueLen);
    if (bytes.find("-----BEGIN ") != std::string_view::npos)
        *problem += " (a PEM file is read with {\"pem\": \"...\"})";
    return CKR_GENERAL_ERROR;
}

} // namespace

namespace mock
{

bool pem_block(std::string_view text, std::string *label, std::string *der, std::string *problem)
{
    std::vector<PemBlock> blocks;
    if (!read_pem_blocks(text, &blocks, problem)) return false;
    if (blocks.size() != 1) {
        *problem = blocks.empty() ? "holds no PEM block"
                                  : "holds " + std::to_string(blocks.size()) +
                                        " PEM blocks; {\"pem\": \"...\"} takes a file of one";
        return false;
    }
    if (blocks[0].has_headers) {
        *problem = "holds an encrypted PEM block; only plain blocks are read";
        return false;
    }
    *label = std::move(blocks[0].label);
    *der = std::move(blocks[0].der);
    return true;
}

CK_RV derive_file_object(tessik::AttrsPtr *attrs, const FileObjectSources &sources,
                         std::string *member, std::string *problem)
{
    CK_OBJECT_CLASS object_class = 0;
    if (!tessik_attrs_find_ulong(attrs->get(), CKA_CLASS, &object_class)) return CKR_OK;
    if (sources.has_key) {
        *member = "key";
        return derive_key(attrs, object_class, sources, problem);
    }
    if (sources.as_written) return CKR_OK;
    CK_ATTRIBUTE *raw = attrs->get();
    if (tessik_attrs_find(raw, CKA_VALUE) == nullptr) return CKR_OK;
    *member = sources.value_name;

    if (object_class == CKO_CERTIFICATE) {
        CK_CERTIFICATE_TYPE cert_type = CKC_X_509;
        if (tessik_attrs_find(raw, CKA_CERTIFICATE_TYPE) != nullptr &&
            (!tessik_attrs_find_ulong(raw, CKA_CERTIFICATE_TYPE, &cert_type) ||
             cert_type != CKC_X_509))
            return CKR_OK;
        return derive_certificate(attrs, sources, problem);
    }
    CK_KEY_TYPE key_type = 0;
    if (object_class != CKO_SECRET_KEY || !tessik_attrs_find_ulong(raw, CKA_KEY_TYPE, &key_type) ||
        (key_type != CKK_AES && key_type != CKK_GENERIC_SECRET))
        return CKR_OK;
    const CK_RV rv = derive_into(attrs, mock_secret_key_attributes);
    if (rv == CKR_KEY_SIZE_RANGE) {
        *problem = "an AES key is 16, 24 or 32 bytes long, found " +
                   std::to_string(tessik_attrs_find(attrs->get(), CKA_VALUE)->ulValueLen);
        return CKR_GENERAL_ERROR;
    }
    if (rv != CKR_OK && rv != CKR_HOST_MEMORY) {
        *problem = "the secret key's attributes cannot be made";
        return CKR_GENERAL_ERROR;
    }
    return rv;
}

} // namespace mock
