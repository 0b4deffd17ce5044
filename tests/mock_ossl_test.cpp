/* The token's own OpenSSL library context: made on first use, fresh after
 * every C_Finalize, and deaf to the host's OpenSSL configuration. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <string>

#include "mock-ossl.h"
#include "mock_fixture.h"

namespace
{

using mock_test::MockTest;

/* A configuration that leaves OpenSSL's default context with nothing but
 * the null provider, so that no algorithm can be fetched through it. */
constexpr char kNullProviderConfig[] = "openssl_conf = openssl_init\n"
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
    fputs(kNullProviderConfig, file);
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

} // namespace
