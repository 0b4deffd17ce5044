/* TESSIK_OBJECTS objects completed from their certificates and keys: a
 * certificate's attributes from its DER, key objects from key files in
 * every form they come in, secret keys from their value, what the file
 * writes winning, "as-written", and each refusal with its exact line.
 *
 * The keys and certificates are made afresh by each run, with OpenSSL's
 * default context, apart from the token's. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "attrs.h"
#include "mock-pkey.h"
#include "mock_fixture.h"
#include "test.h"

using namespace mock_test;

namespace
{

using mock::PkeyPtr;

const std::string YES(1, CK_TRUE), NO(1, CK_FALSE);

/* `key` in one of the forms of a key file: "PEM" or "DER", and the
 * structure "PrivateKeyInfo", "SubjectPublicKeyInfo" or "type-specific"
 * (the traditional RSA and EC forms; with public-only, RSAPublicKey). */
std::string encode(const EVP_PKEY *key, const char *format, const char *structure,
                   bool public_only = false)
{
    const int selection = public_only ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
    OSSL_ENCODER_CTX *ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, format, structure, nullptr);
    unsigned char *data = nullptr;
    size_t length = 0;
    std::string out;
    if (ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &length) == 1)
        out.assign(reinterpret_cast<char *>(data), length);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return out;
}

struct X509Deleter {
    void operator()(X509 *cert) const noexcept { X509_free(cert); }
};

/* A self-signed certificate of `key` with the given serial (hex), valid
 * from 2024-01-02 to 2034-05-06. */
std::unique_ptr<X509, X509Deleter> make_cert(EVP_PKEY *key, const char *serial_hex)
{
    std::unique_ptr<X509, X509Deleter> cert{X509_new()};
    BIGNUM *serial = nullptr;
    BN_hex2bn(&serial, serial_hex);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    X509_set_version(cert.get(), X509_VERSION_3);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("derived test"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20240102030405Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20340506070809Z");
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

template <typename T, typename I2d> std::string der_of(T *object, I2d i2d)
{
    unsigned char *der = nullptr;
    const int length = i2d(object, &der);
    std::string out(reinterpret_cast<char *>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

std::string pem_of_cert(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string out(data, length);
    BIO_free(bio);
    return out;
}

std::string bn_param(const EVP_PKEY *key, const char *name)
{
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string out(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char *>(out.data()));
    BN_free(bn);
    return out;
}

/* ObjectsFileTest's folder with keys and certificates in it. */
class DeriveTest : public ObjectsFileTest
{
  protected:
    static void SetUpTestSuite()
    {
        rsa_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", 1024);
        ec_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(rsa_);
        EVP_PKEY_free(ec_);
    }

    void SetUp() override
    {
        ObjectsFileTest::SetUp();
        cert_ = make_cert(ec_, "01020304");
        cert_der_ = der_of(cert_.get(), i2d_X509);
        write("cert.der", cert_der_);
        write("cert.pem", pem_of_cert(cert_.get()));
        write("rsa.pem", encode(rsa_, "PEM", "PrivateKeyInfo"));
        write("ec.pem", encode(ec_, "PEM", "PrivateKeyInfo"));
    }

    /* The attributes of the token object `handle`, in order. */
    static std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> object(CK_OBJECT_HANDLE handle)
    {
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> out;
        const CK_ATTRIBUTE *attrs = the_objects->find(handle);
        for (const CK_ATTRIBUTE *at = attrs; !tessik_attrs_terminator(at); at++)
            out.emplace_back(at->type,
                             std::string(static_cast<const char *>(at->pValue), at->ulValueLen));
        return out;
    }

    static std::string value(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type)
    {
        for (const auto &[t, v] : object(handle)) {
            if (t == type) return v;
        }
        return "(missing)";
    }

    static EVP_PKEY *rsa_, *ec_;
    std::unique_ptr<X509, X509Deleter> cert_;
    std::string cert_der_;
};

EVP_PKEY *DeriveTest::rsa_, *DeriveTest::ec_;

/* With class, label, id and value only, from the PEM or the DER file, a
 * certificate gets every attribute of an X.509 certificate object after
 * the file's, each from the certificate or the default. */
TEST_F(DeriveTest, CertificateIsCompletedFromItsDer)
{
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with(R"([
        {"class": "certificate", "label": "pem", "id": {"hex": "01"}, "value": {"pem": "cert.pem"}},
        {"class": "certificate", "label": "der", "CKA_VALUE": {"file": "cert.der"}}
    ])",
                                      &err))
        << err;

    X509_NAME *name = X509_get_subject_name(cert_.get());
    const std::string subject = der_of(name, i2d_X509_NAME);
    unsigned char sha1[20];
    SHA1(reinterpret_cast<const unsigned char *>(cert_der_.data()), cert_der_.size(), sha1);
    const std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> derived = {
        {CKA_PRIVATE, NO},
        {CKA_MODIFIABLE, YES},
        {CKA_COPYABLE, YES},
        {CKA_DESTROYABLE, YES},
        {CKA_CERTIFICATE_TYPE, ulong_bytes(CKC_X_509)},
        {CKA_TRUSTED, NO},
        {CKA_CERTIFICATE_CATEGORY, ulong_bytes(0)},
        {CKA_CHECK_VALUE, std::string(reinterpret_cast<char *>(sha1), 3)},
        {CKA_START_DATE, "20240102"},
        {CKA_END_DATE, "20340506"},
        {CKA_PUBLIC_KEY_INFO, der_of(ec_, i2d_PUBKEY)},
        {CKA_SUBJECT, subject},
        {CKA_ISSUER, subject},
        {CKA_SERIAL_NUMBER, std::string("\x02\x04\x01\x02\x03\x04", 6)},
        {CKA_URL, ""},
        {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, ""},
        {CKA_HASH_OF_ISSUER_PUBLIC_KEY, ""},
        {CKA_JAVA_MIDP_SECURITY_DOMAIN, ulong_bytes(0)},
        {CKA_NAME_HASH_ALGORITHM, ulong_bytes(CKM_SHA_1)},
    };
    auto with = [&](std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> written,
                    std::initializer_list<std::pair<CK_ATTRIBUTE_TYPE, std::string>> also) {
        written.insert(written.end(), derived.begin(), derived.end());
        written.insert(written.end(), also);
        return written;
    };
    const std::string certificate = ulong_bytes(CKO_CERTIFICATE);
    EXPECT_EQ(with({{CKA_CLASS, certificate},
                    {CKA_LABEL, "pem"},
                    {CKA_ID, "\x01"},
                    {CKA_VALUE, cert_der_},
                    {CKA_TOKEN, YES}},
                   {}),
              object(first));
    /* the second has no ID of its own: it gets the empty one */
    auto second = with(
        {{CKA_CLASS, certificate}, {CKA_LABEL, "der"}, {CKA_VALUE, cert_der_}, {CKA_TOKEN, YES}},
        {});
    second.insert(second.begin() + 4 + 12, {CKA_ID, ""});
    EXPECT_EQ(second, object(first + 1));
}

/* A serial with its top bit set is a positive DER INTEGER: a zero byte
 * goes before it. Dates are days in UTC. */
TEST_F(DeriveTest, SerialNumberIsTheDerInteger)
{
    const auto cert = make_cert(ec_, "8000000000000001");
    write("high.der", der_of(cert.get(), i2d_X509));
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK,
              initialize_with(R"([{"class": "certificate", "value": {"file": "high.der"}}])", &err))
        << err;
    EXPECT_EQ(std::string("\x02\x09\x00\x80\x00\x00\x00\x00\x00\x00\x01", 11),
              value(first, CKA_SERIAL_NUMBER));
}

/* What the file writes stays, even where it disagrees with the DER; with
 * "as-written": true the object holds its attributes only. */
TEST_F(DeriveTest, WhatTheFileWritesWins)
{
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with(R"([
        {"class": "certificate", "value": {"pem": "cert.pem"}, "subject": "mine",
         "trusted": true, "certificate-category": "authority", "private": true},
        {"class": "certificate", "value": {"pem": "cert.pem"}, "as-written": true},
        {"class": "certificate", "value": {"pem": "cert.pem"}, "as-written": false},
        {"class": "private-key", "key": {"file": "rsa.pem"}, "sign": false, "key-type": "ec",
         "modulus": "not it"}
    ])",
                                      &err))
        << err;
    EXPECT_EQ("mine", value(first, CKA_SUBJECT));
    EXPECT_EQ(YES, value(first, CKA_TRUSTED));
    EXPECT_EQ(ulong_bytes(2), value(first, CKA_CERTIFICATE_CATEGORY));
    EXPECT_EQ(YES, value(first, CKA_PRIVATE));
    EXPECT_NE("(missing)", value(first, CKA_ISSUER));

    EXPECT_EQ(
        (std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>>{
            {CKA_CLASS, ulong_bytes(CKO_CERTIFICATE)}, {CKA_VALUE, cert_der_}, {CKA_TOKEN, YES}}),
        object(first + 1));
    EXPECT_EQ(object(first + 1).size() + 21, object(first + 2).size());

    EXPECT_EQ(NO, value(first + 3, CKA_SIGN));
    EXPECT_EQ(ulong_bytes(CKK_EC), value(first + 3, CKA_KEY_TYPE));
    EXPECT_EQ("not it", value(first + 3, CKA_MODULUS));
    EXPECT_EQ(bn_param(rsa_, "d"), value(first + 3, CKA_PRIVATE_EXPONENT));
}

/* A key file in each form it comes in gives the key it holds: PEM or DER,
 * PKCS #8, the traditional forms, a public key alone for a public-key
 * object, openssl ecparam's file with its parameters block first, and a
 * file that holds the certificate too. */
TEST_F(DeriveTest, KeyFilesInEveryForm)
{
    const std::string ec_params_then_key =
        std::string(
            "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n") +
        encode(ec_, "PEM", "type-specific");
    struct Case {
        const char *name;
        std::string contents;
        bool rsa;
        const char *object_class;
    };
    const Case cases[] = {
        {"rsa pkcs8 pem", encode(rsa_, "PEM", "PrivateKeyInfo"), true, "private-key"},
        {"rsa pkcs8 der", encode(rsa_, "DER", "PrivateKeyInfo"), true, "private-key"},
        {"rsa traditional pem", encode(rsa_, "PEM", "type-specific"), true, "private-key"},
        {"rsa traditional der", encode(rsa_, "DER", "type-specific"), true, "private-key"},
        {"rsa private for public", encode(rsa_, "PEM", "PrivateKeyInfo"), true, "public-key"},
        {"rsa spki pem", encode(rsa_, "PEM", "SubjectPublicKeyInfo", true), true, "public-key"},
        {"rsa spki der", encode(rsa_, "DER", "SubjectPublicKeyInfo", true), true, "public-key"},
        {"rsa pkcs1 public pem", encode(rsa_, "PEM", "type-specific", true), true, "public-key"},
        {"rsa pkcs1 public der", encode(rsa_, "DER", "type-specific", true), true, "public-key"},
        {"ec pkcs8 pem", encode(ec_, "PEM", "PrivateKeyInfo"), false, "private-key"},
        {"ec pkcs8 der", encode(ec_, "DER", "PrivateKeyInfo"), false, "private-key"},
        {"ec sec1 der", encode(ec_, "DER", "type-specific"), false, "private-key"},
        {"ec params then key", ec_params_then_key, false, "private-key"},
        {"certificate then key", pem_of_cert(cert_.get()) + encode(ec_, "PEM", "PrivateKeyInfo"),
         false, "private-key"},
        {"ec private for public", encode(ec_, "DER", "type-specific"), false, "public-key"},
        {"ec spki der", encode(ec_, "DER", "SubjectPublicKeyInfo", true), false, "public-key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.contents.empty());
        write("key", c.contents);
        const CK_ULONG first = peek_next_handle();
        std::string err;
        ASSERT_EQ(CKR_OK, initialize_with(std::string(R"([{"class": ")") + c.object_class +
                                              R"(", "key": {"file": "key"}}])",
                                          &err))
            << err;
        EVP_PKEY *key = c.rsa ? rsa_ : ec_;
        EXPECT_EQ(ulong_bytes(c.rsa ? CKK_RSA : CKK_EC), value(first, CKA_KEY_TYPE));
        EXPECT_EQ(der_of(key, i2d_PUBKEY), value(first, CKA_PUBLIC_KEY_INFO));
        if (std::string(c.object_class) == "private-key") {
            EXPECT_EQ(c.rsa ? bn_param(key, "d") : bn_param(key, "priv"),
                      value(first, c.rsa ? CKA_PRIVATE_EXPONENT : CKA_VALUE));
        }
        mock_module_reset();
    }
}

/* The issue's three lines: a key pair and its certificate under one label
 * and ID. The private key is private (hidden until login), the others are
 * public; each is found by its class and ID. */
TEST_F(DeriveTest, KeyPairAndCertificateFromFiles)
{
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with(R"([
      {"class": "private-key", "label": "signer", "id": {"hex": "01"}, "key": {"file": "ec.pem"}},
      {"class": "public-key",  "label": "signer", "id": {"hex": "01"}, "key": {"file": "ec.pem"}},
      {"class": "certificate", "label": "signer", "id": {"hex": "01"}, "value": {"pem": "cert.pem"}}
    ])",
                                      &err))
        << err;
    const CK_SESSION_HANDLE session = open_session();
    char id[] = "\x01";
    CK_ATTRIBUTE by_id = {CKA_ID, id, 1};
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{first + 1, first + 2}), find(session, &by_id, 1));
    ASSERT_EQ(CKR_OK, login(session));
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{first, first + 1, first + 2}),
              find(session, &by_id, 1));
    EXPECT_EQ(YES, value(first, CKA_PRIVATE));
    EXPECT_EQ(NO, value(first + 1, CKA_PRIVATE));
    EXPECT_EQ(value(first + 2, CKA_PUBLIC_KEY_INFO), value(first + 1, CKA_PUBLIC_KEY_INFO));
    EXPECT_EQ(value(first, CKA_PUBLIC_KEY_INFO), value(first + 1, CKA_PUBLIC_KEY_INFO));
}

/* Secret keys written with their value get their attributes; other
 * secret keys stay as written. */
TEST_F(DeriveTest, SecretKeysAreCompleted)
{
    const CK_ULONG first = peek_next_handle();
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with(R"([
        {"class": "secret-key", "key-type": "aes", "value": {"hex": "000102030405060708090a0b0c0d0e0f"}},
        {"class": "secret-key", "key-type": "generic-secret", "value": "hmac key"},
        {"class": "secret-key", "key-type": "des3", "value": "any"}
    ])",
                                      &err))
        << err;
    EXPECT_EQ(ulong_bytes(16), value(first, CKA_VALUE_LEN));
    /* openssl enc -aes-128-ecb -K 000102...0f of a zero block starts c6a1 3b */
    EXPECT_EQ("\xc6\xa1\x3b", value(first, CKA_CHECK_VALUE));
    EXPECT_EQ(YES, value(first, CKA_SENSITIVE));
    EXPECT_EQ(NO, value(first, CKA_EXTRACTABLE));
    EXPECT_EQ(YES, value(first, CKA_PRIVATE));
    EXPECT_EQ(ulong_bytes(8), value(first + 1, CKA_VALUE_LEN));
    EXPECT_EQ("(missing)", value(first + 1, CKA_CHECK_VALUE));
    EXPECT_EQ(4u, object(first + 2).size());
}

/* Derivation is the objects file's alone: a certificate that C_CreateObject
 * or mock_module_add_object stores keeps exactly its attributes. */
TEST_F(DeriveTest, CreatedObjectsKeepTheirAttributes)
{
    std::string err;
    ASSERT_EQ(CKR_OK, initialize_with("[]", &err));
    const CK_SESSION_HANDLE session = open_session(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_OBJECT_CLASS klass = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &klass, sizeof klass},
                            {CKA_VALUE, cert_der_.data(), cert_der_.size()}};
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(CKR_OK, list()->C_CreateObject(session, templ, 2, &created));
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID), attribute(session, created, CKA_SUBJECT));
    tessik::AttrsPtr array{tessik_attrs_buildn(nullptr, templ, 2)};
    const CK_OBJECT_HANDLE added = peek_next_handle();
    mock_module_add_object(MOCK_SLOT_ONE_ID, array.get());
    EXPECT_EQ(rv_text(CKR_ATTRIBUTE_TYPE_INVALID), attribute(session, added, CKA_ISSUER));
    EXPECT_EQ(cert_der_, attribute(session, added, CKA_VALUE));
}

std::string encrypted(const EVP_PKEY *key, bool pkcs8)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (pkcs8)
        PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                      const_cast<char *>("pw"));
    else
        PEM_write_bio_PrivateKey_traditional(bio, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                             const_cast<char *>("pw"));
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string out(data, length);
    BIO_free(bio);
    return out;
}

/* Every certificate, PEM or key file the token cannot take refuses the
 * whole file with its line; nothing is loaded and no handle used up. */
TEST_F(DeriveTest, RefusalsHaveTheirLine)
{
    const PkeyPtr ed25519{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")};
    const PkeyPtr k1{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1")};
    const std::string cert_pem = pem_of_cert(cert_.get());
    const std::string body = cert_pem.substr(28, cert_pem.size() - 28 - 26);
    write("text.txt", "hello, no key here\n");
    write("garbage.der", "\x01\x02\x03");
    write("two-certs.pem", cert_pem + cert_pem);
    write("broken.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    write("headers.pem", "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n"
                         "DEK-Info: AES-128-CBC,00000000000000000000000000000000\n\n" +
                             body + "-----END CERTIFICATE-----\n");
    write("two-keys.pem",
          encode(rsa_, "PEM", "PrivateKeyInfo") + encode(ec_, "PEM", "PrivateKeyInfo"));
    write("enc-p8.pem", encrypted(rsa_, true));
    write("enc-trad.pem", encrypted(rsa_, false));
    write("ed25519.pem", encode(ed25519.get(), "PEM", "PrivateKeyInfo"));
    write("k1.pem", encode(k1.get(), "PEM", "PrivateKeyInfo"));
    write("rsa-pub.pem", encode(rsa_, "PEM", "SubjectPublicKeyInfo", true));
    write("params.pem",
          "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n");
    write("params.der", std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10));
    write("odd-label.pem",
          "-----BEGIN CERT\x01\"\xff-----\n" + body + "-----END CERT\x01\"\xff-----\n");

    const std::string d = dir_ + "/";
    const std::string no_cert = "the value is not a DER X.509 certificate";
    const std::string not_key = " is not a key in PEM or DER form";
    const std::string params = " holds key parameters and no key";
    struct Case {
        std::string json;
        std::string error;
    };
    const Case cases[] = {
        /* certificates */
        {R"([{"class": "certificate", "value": {"hex": "3000"}}])",
         "object 1, \"value\": " + no_cert},
        {R"([{"class": "certificate", "value": {"hex": ")" + hex(cert_der_) + R"(00"}}])",
         "object 1, \"value\": " + no_cert},
        {R"([{"class": "certificate", "value": "x", "certificate-type": "x-509"}])",
         "object 1, \"value\": " + no_cert},
        {R"([{"class": "certificate", "value": {"file": "cert.pem"}}])",
         "object 1, \"value\": " + no_cert + " (a PEM file is read with {\"pem\": \"...\"})"},
        {R"([{"class": "certificate", "CKA_VALUE": {"pem": "ec.pem"}}])",
         "object 1, \"CKA_VALUE\": " + d +
             "ec.pem holds a \"PRIVATE KEY\" block; a certificate's value takes a \"CERTIFICATE\" "
             "block"},
        /* {"pem": ...} */
        {R"([{"class": "data", "value": {"pem": "text.txt"}}])",
         "object 1, \"value\": " + d + "text.txt holds no PEM block"},
        {R"([{"class": "data", "value": {"pem": "two-certs.pem"}}])",
         "object 1, \"value\": " + d +
             "two-certs.pem holds 2 PEM blocks; {\"pem\": \"...\"} takes a file of one"},
        {R"([{"class": "data", "value": {"pem": "broken.pem"}}])",
         "object 1, \"value\": " + d + "broken.pem holds a PEM block that cannot be read"},
        {R"([{"class": "data", "value": {"pem": "headers.pem"}}])",
         "object 1, \"value\": " + d +
             "headers.pem holds an encrypted PEM block; only plain blocks are read"},
        {R"([{"class": "data", "value": {"pem": 1}}])",
         "object 1, \"value\": \"pem\" takes a string, found a number"},
        /* key files */
        {R"([{"class": "private-key", "key": {"file": "text.txt"}}])",
         "object 1, \"key\": " + d + "text.txt" + not_key},
        {R"([{"class": "public-key", "key": {"file": "garbage.der"}}])",
         "object 1, \"key\": " + d + "garbage.der" + not_key},
        {R"([{"class": "private-key", "key": {"file": "two-keys.pem"}}])",
         "object 1, \"key\": " + d + "two-keys.pem holds 2 keys; a key file holds one"},
        {R"([{"class": "private-key", "key": {"file": "enc-p8.pem"}}])",
         "object 1, \"key\": " + d +
             "enc-p8.pem holds an encrypted key; only unencrypted keys are read"},
        {R"([{"class": "private-key", "key": {"file": "enc-trad.pem"}}])",
         "object 1, \"key\": " + d +
             "enc-trad.pem holds an encrypted key; only unencrypted keys are read"},
        {R"([{"class": "public-key", "key": {"file": "cert.pem"}}])",
         "object 1, \"key\": " + d + "cert.pem holds a \"CERTIFICATE\" block and no key"},
        /* the label is outside bytes, shown as every line shows them */
        {R"([{"class": "private-key", "key": {"file": "odd-label.pem"}}])",
         "object 1, \"key\": " + d +
             "odd-label.pem holds a \"CERT\\x01\\\"\\xff\" block and no key"},
        {R"([{"class": "public-key", "key": {"file": "broken.pem"}}])",
         "object 1, \"key\": " + d + "broken.pem holds a PEM block that cannot be read"},
        {R"([{"class": "private-key", "key": {"file": "ed25519.pem"}}])",
         "object 1, \"key\": " + d +
             "ed25519.pem holds a key of type ED25519; only RSA and EC keys are read"},
        {R"([{"class": "public-key", "key": {"file": "k1.pem"}}])",
         "object 1, \"key\": " + d +
             "k1.pem holds an EC key on the curve secp256k1; only P-256, P-384 and P-521 are "
             "read"},
        {R"([{"class": "private-key", "key": {"file": "rsa-pub.pem"}}])",
         "object 1, \"key\": " + d +
             "rsa-pub.pem holds a public key only; a private-key object needs the private key"},
        {R"([{"class": "public-key", "key": {"file": "params.pem"}}])",
         "object 1, \"key\": " + d + "params.pem" + params},
        {R"([{"class": "public-key", "key": {"file": "params.der"}}])",
         "object 1, \"key\": " + d + "params.der" + params},
        {R"([{"class": "public-key", "key": {"file": "missing.pem"}}])",
         "object 1, \"key\": cannot read " + d + "missing.pem: No such file or directory"},
        /* the "key" and "as-written" members */
        {R"([{"class": "certificate", "key": {"file": "ec.pem"}}])",
         "object 1, \"key\": a key file fills a public-key or private-key object, not a "
         "certificate object"},
        {R"([{"class": "secret-key", "key": {"file": "ec.pem"}}])",
         "object 1, \"key\": a key file fills a public-key or private-key object, not a "
         "secret-key object"},
        {R"([{"class": "public-key", "key": "ec.pem"}])",
         "object 1, \"key\": \"key\" takes {\"file\": \"...\"}, naming a key file in PEM or DER "
         "form"},
        {R"([{"class": "public-key", "key": {"pem": "ec.pem"}}])",
         "object 1, \"key\": \"key\" takes {\"file\": \"...\"}, naming a key file in PEM or DER "
         "form"},
        {R"([{"class": "public-key", "key": {"file": "ec.pem"}, "key": {"file": "ec.pem"}}])",
         "object 1, \"key\": \"key\" given twice"},
        {R"([{"class": "public-key", "key": {"file": "ec.pem"}, "as-written": true}])",
         "object 1, \"key\": \"key\" and \"as-written\": true exclude each other: a key file is "
         "read into attributes"},
        {R"([{"class": "data", "as-written": "yes"}])",
         "object 1, \"as-written\": expected true or false, found a string"},
        {R"([{"class": "data", "as-written": true, "as-written": true}])",
         "object 1, \"as-written\": \"as-written\" given twice"},
        /* secret keys */
        {R"([{"class": "secret-key", "key-type": "aes", "value": {"hex": "000102030405060708090a0b0c0d0e"}}])",
         "object 1, \"value\": an AES key is 16, 24 or 32 bytes long, found 15"},
        /* a good object before a refused one is not loaded either */
        {R"([{"class": "public-key", "key": {"file": "ec.pem"}}, {"class": "certificate", "value": ""}])",
         "object 2, \"value\": " + no_cert},
    };
    setenv("TESSIK_OBJECTS", path_.c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        write("objects.json", c.json);
        expect_refused(line(c.error));
    }

    /* written as is, none of the certificates above is looked at */
    std::string err;
    EXPECT_EQ(
        CKR_OK,
        initialize_with(
            R"([{"class": "certificate", "value": {"hex": "3000"}, "as-written": true}])", &err));
    EXPECT_EQ("", err);
}

/* When memory runs out during a load with derivation, the initialization
 * fails with CKR_HOST_MEMORY, holds none of the file's objects and uses up
 * no handle; the next one loads them all. */
TEST_F(DeriveTest, LoadWithoutMemoryLoadsNothing)
{
    write("objects.json", R"([
        {"class": "certificate", "value": {"pem": "cert.pem"}},
        {"class": "private-key", "key": {"file": "rsa.pem"}},
        {"class": "public-key", "key": {"file": "ec.pem"}},
        {"class": "secret-key", "key-type": "aes", "value": {"hex": "000102030405060708090a0b0c0d0e0f"}}
    ])");
    setenv("TESSIK_OBJECTS", path_.c_str(), 1);
    const CK_ULONG first = peek_next_handle();
    int failures = 0;
    ASSERT_NO_FATAL_FAILURE(initialize_without_memory(400, &failures));
    EXPECT_GT(failures, 8);
    EXPECT_EQ(first + 4, peek_next_handle());
    EXPECT_NE("(missing)", value(first, CKA_SUBJECT));
    EXPECT_NE("(missing)", value(first + 1, CKA_PRIME_1));
    EXPECT_NE("(missing)", value(first + 2, CKA_EC_POINT));
    EXPECT_NE("(missing)", value(first + 3, CKA_CHECK_VALUE));
}

} // namespace
