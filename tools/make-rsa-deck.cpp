/* make-rsa-deck: writes the deck of RSA-2048 keys that the token hands out
 * for its first RSA-2048 key pair generations after each C_Initialize
 * (common/mock-std-rsa.cpp), as a C++ fragment:
 *
 *   make-rsa-deck COUNT OUTPUT
 *
 * The keys are those the token's own random stream (common/mock-ossl.cpp)
 * makes from its start, COUNT of them in a row, with the public exponent
 * 65537: the same keys a token without a deck would generate first. Each
 * is written as the DER of its RSAPrivateKey. Built and run at build time,
 * so that the build needs no key from elsewhere and the deck follows the
 * stream's seed. Exit status 0, or 1 with a line on standard error. */
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mock-ossl.h"

namespace
{

constexpr unsigned int DECK_BITS = 2048;

/* The DER of the next key of the stream, or empty when it cannot be made. */
std::string next_key(OSSL_LIB_CTX *context)
{
    std::string der;
    EVP_PKEY_CTX *generation = EVP_PKEY_CTX_new_from_name(context, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    if (generation != nullptr && EVP_PKEY_keygen_init(generation) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(generation, DECK_BITS) == 1 &&
        EVP_PKEY_generate(generation, &key) == 1) {
        unsigned char *bytes = nullptr;
        const int length = i2d_PrivateKey(key, &bytes);
        if (length > 0) der.assign(reinterpret_cast<const char *>(bytes), length);
        OPENSSL_free(bytes);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(generation);
    return der;
}

} // namespace

int main(int argc, char **argv)
{
    const long count = argc == 3 ? strtol(argv[1], nullptr, 10) : 0;
    if (count <= 0) {
        fprintf(stderr, "usage: make-rsa-deck COUNT OUTPUT\n");
        return 1;
    }
    OSSL_LIB_CTX *context = mock_ossl_context();
    if (context == nullptr) {
        fprintf(stderr, "make-rsa-deck: the token's library context cannot be made\n");
        return 1;
    }
    std::vector<std::string> keys;
    for (long i = 0; i < count; i++) {
        keys.push_back(next_key(context));
        if (keys.back().empty()) {
            fprintf(stderr, "make-rsa-deck: key %ld cannot be made\n", i);
            return 1;
        }
    }
    mock_ossl_release();

    std::string text = "/* Made by tools/make-rsa-deck.cpp at build time: the first " +
                       std::to_string(count) +
                       " RSA-2048 keys of the token's random stream, as DER. */\n";
    size_t end = 0;
    std::string ends;
    text += "constexpr unsigned char RSA_DECK_DER[] = {";
    for (const std::string &key : keys) {
        for (size_t i = 0; i < key.size(); i++) {
            char byte[16];
            snprintf(byte, sizeof byte, "%s0x%02x,", (end + i) % 16 == 0 ? "\n    " : "",
                     static_cast<unsigned char>(key[i]));
            text += byte;
        }
        end += key.size();
        ends += "    " + std::to_string(end) + ",\n";
    }
    text += "\n};\nconstexpr size_t RSA_DECK_ENDS[] = {\n" + ends + "};\n";

    FILE *out = fopen(argv[2], "w");
    if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() ||
        fclose(out) != 0) {
        fprintf(stderr, "make-rsa-deck: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
