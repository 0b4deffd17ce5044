/* mock-ossl: the token's own OpenSSL library context. */
#include "mock-ossl.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace
{

/* The context and the provider loaded into it; both null while none is
 * made. Written only here, under the module lock. */
constinit OSSL_LIB_CTX *the_context = nullptr;
constinit OSSL_PROVIDER *the_provider = nullptr;

} // namespace

extern "C" {

OSSL_LIB_CTX *mock_ossl_context(void)
{
    if (the_context != nullptr) return the_context;
    /* A new context reads no configuration file; only OSSL_LIB_CTX_load_config
     * would, and the token never calls it. */
    OSSL_LIB_CTX *context = OSSL_LIB_CTX_new();
    if (context == nullptr) return nullptr;
    OSSL_PROVIDER *provider = OSSL_PROVIDER_load(context, "default");
    if (provider == nullptr) {
        OSSL_LIB_CTX_free(context);
        return nullptr;
    }
    the_context = context;
    the_provider = provider;
    return the_context;
}

void mock_ossl_release(void)
{
    if (the_context == nullptr) return;
    OSSL_PROVIDER_unload(the_provider);
    OSSL_LIB_CTX_free(the_context);
    the_provider = nullptr;
    the_context = nullptr;
}

} // extern "C"
