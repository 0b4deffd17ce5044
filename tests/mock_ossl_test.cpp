/* The token's own OpenSSL library context: made on first use, fresh after
 * every C_Finalize, deaf to the host's OpenSSL configuration, and drawing
 * every random byte from its own deterministic stream. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "mock-ossl.h"
#include "mock_fixture.h"

namespace
{

using mock_test::hex;
using mock_test::MockTest;

/* A configuration that leaves OpenSSL's default context with nothing but
 * the null provider, so that no algorithm can be fetched through it. */
constexpr char NULL_PROVIDER_CONFIG[] = "openssl_conf = openssl_init\n"
                                        "[openssl_init]\n"
                                        "providers = provider_sect\n"
                                        "[provider_sect]\n"
                                        "null = null_sect\n"
                                        "[null_sect]\n"
                                        "activate = 1\n";

TEST_F(MockTest, OsslContextIsMadeOnceAndFreshAfterFinalize)
{
    const mock::ModuleLock guard;
    OSSL_LIB_CTX *first = mock_ossl_context();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, mock_ossl_context());
    EVP_MD *md = EVP_MD_fetch(first, "SHA256", nullptr);
    EXPECT_NE(nullptr, md);
    EVP_MD_free(md);

    ASSERT_EQ(CKR_OK, mock_module.C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = mock_test::os_locking_args();
    ASSERT_EQ(CKR_OK, mock_module.C_Initialize(&args));
    OSSL_LIB_CTX *second = mock_ossl_context();
    ASSERT_NE(nullptr, second);
    md = EVP_MD_fetch(second, "SHA256", nullptr);
    EXPECT_NE(nullptr, md);
    EVP_MD_free(md);
}

/* The host's configuration file takes every algorithm away from OpenSSL's
 * default context; the token's context still has them. Runs in a process
 * of its own (each test does under ctest), before anything else touches
 * OpenSSL, so that the configuration is the one the default context reads. */
TEST(MockOssl, HostConfigurationDoesNotReachTheTokenContext)
{
    char path[] = "/tmp/tessik-ossl-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *file = fdopen(fd, "w");
    ASSERT_NE(nullptr, file);
    fputs(NULL_PROVIDER_CONFIG, file);
    fclose(file);
    setenv("OPENSSL_CONF", path, 1);

    EVP_MD *host = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_free(host);
    unlink(path);
    if (host != nullptr) GTEST_SKIP() << "OpenSSL was set up before this test could configure it";

    mock_module_init();
    CK_C_INITIALIZE_ARGS args = mock_test::os_locking_args();
    ASSERT_EQ(CKR_OK, mock_module.C_Initialize(&args));
    {
        const mock::ModuleLock guard;
        EVP_MD *md = EVP_MD_fetch(mock_ossl_context(), "SHA256", nullptr);
        EXPECT_NE(nullptr, md);
        EVP_MD_free(md);
    }
    /* and the token's context gave the host's default context nothing */
    host = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EXPECT_EQ(nullptr, host);
    EVP_MD_free(host);
    EXPECT_EQ(CKR_OK, mock_module.C_Finalize(nullptr));
}

/* n bytes of the token's stream, through the generator that `draw` names
 * (RAND_bytes_ex: the public one; RAND_priv_bytes_ex: the private one). */
template <typename Draw> std::string token_draw(Draw draw, size_t n)
{
    const mock::ModuleLock guard;
    std::string out(n, '\0');
    EXPECT_EQ(1, draw(mock_ossl_context(), reinterpret_cast<unsigned char *>(out.data()), n, 0));
    return out;
}

void reinitialize()
{
    ASSERT_EQ(CKR_OK, mock_module.C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = mock_test::os_locking_args();
    ASSERT_EQ(CKR_OK, mock_module.C_Initialize(&args));
}

/* The stream is the CTR-DRBG of the seed in docs/mechanisms.md, as the
 * reference in tests/reference computes it (each line one Generate call):
 * the public and the private generator draw from the one stream, a request
 * over 64 KiB is two calls of the DRBG, and a new C_Initialize starts over. */
TEST_F(MockTest, RandomStreamIsTheDrbgOfTheDocumentedSeed)
{
    const std::string command = "/usr/bin/python3 '" TESSIK_SOURCE_DIR
                                "/tests/reference/ctr_drbg.py' 'tessik deterministic random seed' "
                                "initialize-nonce 'tessik token stream' 32 48 65536 34464 32";
    FILE *python = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, python);
    std::string printed;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, python)) > 0;)
        printed.append(buf, n);
    const int status = pclose(python);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << printed;
    ASSERT_EQ(0, status) << printed;

    std::string drawn = hex(token_draw(RAND_bytes_ex, 32)) + "\n";
    drawn += hex(token_draw(RAND_priv_bytes_ex, 48)) + "\n";
    const std::string long_draw = hex(token_draw(RAND_bytes_ex, 100000));
    drawn += long_draw.substr(0, 2 * 65536) + "\n" + long_draw.substr(2 * 65536) + "\n";
    reinitialize();
    drawn += hex(token_draw(RAND_bytes_ex, 32)) + "\n";

    const std::string first = printed.substr(0, printed.find('\n'));
    EXPECT_EQ(printed.substr(0, printed.size() - first.size() - 1) + first + "\n", drawn);
}

/* The host's own generators stay OpenSSL's, random, and apart: drawing
 * from them neither changes nor is changed by the token's stream. */
TEST_F(MockTest, HostRandomGeneratorsAreUntouched)
{
    unsigned char host_before[32], host_after[32];
    ASSERT_EQ(1, RAND_bytes(host_before, sizeof host_before));
    const std::string first = token_draw(RAND_bytes_ex, 32);
    ASSERT_EQ(1, RAND_bytes(host_after, sizeof host_after));
    reinitialize();
    ASSERT_EQ(1, RAND_priv_bytes(host_after, sizeof host_after));
    EXPECT_EQ(first, token_draw(RAND_bytes_ex, 32));
    EXPECT_NE(0, memcmp(host_before, host_after, sizeof host_after));
    EXPECT_NE(0, memcmp(host_before, first.data(), first.size()));

    EXPECT_STREQ("CTR-DRBG", EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(RAND_get0_public(nullptr))));
    EXPECT_STREQ("CTR-DRBG",
                 EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(RAND_get0_private(nullptr))));
    const mock::ModuleLock guard;
    EXPECT_STREQ("TESSIK-DRBG",
                 EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(RAND_get0_public(mock_ossl_context()))));
}

/* What OpenSSL makes from the stream repeats with it: the same key after
 * every C_Initialize, a different one next. */
TEST_F(MockTest, KeysFromTheStreamRepeatAfterInitialize)
{
    auto public_key = [] {
        const mock::ModuleLock guard;
        EVP_PKEY *key = EVP_PKEY_Q_keygen(mock_ossl_context(), nullptr, "EC", "P-256");
        EXPECT_NE(nullptr, key);
        std::vector<unsigned char> point(65);
        size_t n = 0;
        EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(),
                                                     point.size(), &n));
        EVP_PKEY_free(key);
        return point;
    };
    const std::vector<unsigned char> first = public_key();
    const std::vector<unsigned char> second = public_key();
    EXPECT_NE(first, second);
    reinitialize();
    EXPECT_EQ(first, public_key());
    EXPECT_EQ(second, public_key());
}

} // namespace
