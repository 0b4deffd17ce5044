/* mock-module-ep3: the module's door. C_GetFunctionList is the one symbol
 * the loadable module exports; everything else is reached through the list
 * it hands out. */
#include <string.h>

#include "mock-private.h"
#include "mock.h"
#include "pkcs11.h"
#include "test.h"

/* The one export of the module; the build hides everything else. */
#define TESSIK_EXPORT __attribute__((visibility("default")))

namespace
{
/* The line number the wrong-argument report names. WARNING: a fixed number,
 * not __LINE__: consumers' tests compare the report byte for byte, and the
 * line the check sits on moves whenever this file is edited. */
constexpr int REPORTED_LINE = 50;
} // namespace

extern "C" {

TESSIK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) noexcept;

/* check_reserved: what the exported list's C_Initialize adds to the
 * token's: the reserved text (MOCK_INITIALIZE_ARG, which a consumer passes
 * as pReserved of CK_C_INITIALIZE_ARGS so that its test can see that
 * initialization arguments are forwarded). A wrong text fails the running
 * harness test; with no test running (any real consumer) one calm line
 * goes to standard error, once per process, and initialization goes on.
 * Runs after the settings are read, only for a call that no rule answers,
 * and without the module lock (initialize_token). */
static void check_reserved(CK_VOID_PTR init_args) noexcept
{
    const auto *args = static_cast<const CK_C_INITIALIZE_ARGS *>(init_args);
    const char *reserved = args != nullptr ? static_cast<const char *>(args->pReserved) : nullptr;
    const bool forwarded = reserved != nullptr && strcmp(reserved, MOCK_INITIALIZE_ARG) == 0;
    if (!forwarded && !tessik_test_running()) {
        /* Most consumers (pkcs11-tool, PyKCS11) cannot pass the text: not
         * their fault, so a notice, not a failure report. */
        initialize_arg_notice(reserved);
    } else if (!forwarded) {
        /* The reported line is fixed: the check as written, then the
         * values. */
        tessik_test_fail(__FILE__, REPORTED_LINE, "override_initialize",
                         "assertion failed (%s %s %s): (%s %s %s)", "\"" MOCK_INITIALIZE_ARG "\"",
                         "==", "args->pReserved", MOCK_INITIALIZE_ARG,
                         "==", reserved != nullptr ? reserved : "(null)");
    }
}

/* override_initialize: the list's C_Initialize as handed out by
 * C_GetFunctionList: the token's initialization with the reserved text's
 * check. */
static CK_RV override_initialize(CK_VOID_PTR init_args) noexcept
{
    return initialize_token(init_args, check_reserved);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) noexcept
{
    const mock::ModuleLock guard;
    mock_module_init();
    /* Written before the argument check, so a consumer that asks with a
     * null pointer still finds the list's slot pointing here. The controls
     * write a slot only when it differs (other threads may be calling
     * through the list meanwhile), and keep the generated entry in front of
     * C_GetFunctionList while TESSIK_FAIL or TESSIK_TRACE is active; the
     * C_Initialize slot always holds override_initialize. */
    controls_set_get_function_list(C_GetFunctionList);
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    controls_hand_out(override_initialize);
    *list = &mock_module;
    return CKR_OK;
}

} // extern "C"
