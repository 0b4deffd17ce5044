/* mock-variants: the two failing function lists and the standalone failing
 * entry points.
 *
 * Almost every entry here is "check at most one argument, then return a
 * fixed code". Those bodies are written once, as the generators below, and
 * stamped out from the table of mock-variants.h, row by row of the
 * function list (mock-functions.h), which gives each its parameters: a row
 * whose list does not have its slot's type does not compile, and a slot of
 * the function list without its row in the table fails the build (the
 * table is looked up by the slot's name). The lists are filled from the
 * same table, by member name, so an entry cannot land in the wrong slot;
 * the compiler rejects rows out of slot order (designated initializers
 * follow the member order), and the counts below a list with a slot left
 * out. */
#include "mock-variants.h"

#include <stddef.h>

#include "debug.h"
#include "mock-functions.h"
#include "mock.h"
#include "pkcs11.h"

namespace
{

/* Every parameter of a generated entry is named after the list's row; the
 * entry looks at one of them at most. */
template <typename... Args> constexpr void unused(const Args &...) noexcept {}

} // namespace

/* A generated entry reports under its own function name (__func__ is the
 * full name, "mock_X_GetSessionInfo__invalid_handle") and the checked
 * argument by the name its row shows. A null pointer fails, and so does a
 * length of zero. */
#define MOCK_CHECK_PLAIN(checked, shown)
#define MOCK_CHECK_CHECKED(checked, shown)                                                         \
    if (!(checked)) {                                                                              \
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, shown, __func__);                            \
        return CKR_ARGUMENTS_BAD;                                                                  \
    }

/* The generators: the entry of the standard list (mock_C_), and its
 * self-passing twin (mock_X_), which repeats the check and the result
 * under its own name rather than calling the mock_C_ entry. */
#define MOCK_C_FORM(form, name, entry, params, args, failure, result, checked, shown)              \
    CK_RV mock_C_##name##__##failure params noexcept                                               \
    {                                                                                              \
        unused args;                                                                               \
        MOCK_CHECK_##form(checked, shown) return result;                                           \
    }
#define MOCK_X_FORM(form, name, entry, params, args, failure, result, checked, shown)              \
    CK_RV mock_X_##name##__##failure MOCK_X_PARAMS params noexcept                                 \
    {                                                                                              \
        unused(self);                                                                              \
        unused args;                                                                               \
        MOCK_CHECK_##form(checked, shown) return result;                                           \
    }
#define MOCK_C_PLAIN(...) MOCK_C_FORM(PLAIN, __VA_ARGS__)
#define MOCK_C_CHECKED(...) MOCK_C_FORM(CHECKED, __VA_ARGS__)
#define MOCK_C_WRITTEN(...)
#define MOCK_X_PLAIN(...) MOCK_X_FORM(PLAIN, __VA_ARGS__)
#define MOCK_X_CHECKED(...) MOCK_X_FORM(CHECKED, __VA_ARGS__)
#define MOCK_X_WRITTEN(...)

#define MOCK_DEFINE_LISTS(form, ...) MOCK_C_##form(__VA_ARGS__) MOCK_X_##form(__VA_ARGS__)
#define MOCK_DEFINE_C_LIST(form, ...) MOCK_C_##form(__VA_ARGS__)
#define MOCK_DEFINE_ALONE MOCK_DEFINE_C_LIST
#define MOCK_DEFINE_ALONE_TWINS MOCK_DEFINE_LISTS
/* The lifecycle entries stay working in the self-passing list: they are
 * the token's own, so that initializing through either alternate list
 * initializes the one module-wide state. */
#define MOCK_DEFINE_OWN(form, name, entry, params, args, ...)                                      \
    CK_RV mock_X_##name MOCK_X_PARAMS params noexcept                                              \
    {                                                                                              \
        unused(self);                                                                              \
        return entry args;                                                                         \
    }
#define MOCK_DEFINE_OWN_C(...)
#define MOCK_DEFINE_VARIANT(name, entry, params, args, where, form, ...)                           \
    MOCK_DEFINE_##where(form, name, entry, params, args, __VA_ARGS__)
#define MOCK_DEFINE_VARIANTS(name, entry, params, args, ...)                                       \
    MOCK_VARIANTS_##name(MOCK_DEFINE_VARIANT, name, entry, params, args)

/* The list entries, by member name. */
#define MOCK_C_SLOT_LISTS(name, entry, failure) .C_##name = mock_C_##name##__##failure,
#define MOCK_C_SLOT_C_LIST MOCK_C_SLOT_LISTS
#define MOCK_C_SLOT_ALONE(...)
#define MOCK_C_SLOT_ALONE_TWINS(...)
#define MOCK_C_SLOT_OWN(name, entry, failure) .C_##name = entry,
#define MOCK_C_SLOT_OWN_C MOCK_C_SLOT_OWN
#define MOCK_C_SLOT(name, entry, where, form, failure, ...)                                        \
    MOCK_C_SLOT_##where(name, entry, failure)
#define MOCK_C_SLOTS(name, entry, ...) MOCK_VARIANTS_##name(MOCK_C_SLOT, name, entry)

#define MOCK_X_SLOT_LISTS(name, failure) .C_##name = mock_X_##name##__##failure,
#define MOCK_X_SLOT_C_LIST(...)
#define MOCK_X_SLOT_ALONE(...)
#define MOCK_X_SLOT_ALONE_TWINS(...)
#define MOCK_X_SLOT_OWN(name, failure) .C_##name = mock_X_##name,
#define MOCK_X_SLOT_OWN_C(...)
#define MOCK_X_SLOT(name, where, form, failure, ...) MOCK_X_SLOT_##where(name, failure)
#define MOCK_X_SLOTS(name, ...) MOCK_VARIANTS_##name(MOCK_X_SLOT, name)

/* How many slots each list fills, to hold against its structure. */
#define MOCK_COUNT_LISTS +1
#define MOCK_COUNT_C_LIST +1
#define MOCK_COUNT_ALONE
#define MOCK_COUNT_ALONE_TWINS
#define MOCK_COUNT_OWN +1
#define MOCK_COUNT_OWN_C +1
#define MOCK_C_COUNT(name, where, ...) MOCK_COUNT_##where
#define MOCK_C_COUNTS(name, ...) MOCK_VARIANTS_##name(MOCK_C_COUNT, name)
#define MOCK_X_COUNT_LISTS +1
#define MOCK_X_COUNT_C_LIST
#define MOCK_X_COUNT_ALONE
#define MOCK_X_COUNT_ALONE_TWINS
#define MOCK_X_COUNT_OWN +1
#define MOCK_X_COUNT_OWN_C
#define MOCK_X_COUNT(name, where, ...) MOCK_X_COUNT_##where
#define MOCK_X_COUNTS(name, ...) MOCK_VARIANTS_##name(MOCK_X_COUNT, name)

static_assert(sizeof(CK_FUNCTION_LIST) == offsetof(CK_FUNCTION_LIST, C_Initialize) +
                                              (0 MOCK_FUNCTIONS(MOCK_C_COUNTS)) * sizeof(void *),
              "an entry of mock_module_no_slots for every slot");
static_assert(sizeof(CK_X_FUNCTION_LIST) == offsetof(CK_X_FUNCTION_LIST, C_Initialize) +
                                                (0 MOCK_FUNCTIONS(MOCK_X_COUNTS)) * sizeof(void *),
              "an entry of mock_x_module_no_slots for every slot");

extern "C" {

MOCK_FUNCTIONS(MOCK_DEFINE_VARIANTS)

/* The only list entry that writes: a count of zero is the whole answer,
 * whether or not a buffer came with it. */
CK_RV mock_C_GetSlotList__no_tokens(CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR count) noexcept
{
    return_val_if_fail(count, CKR_ARGUMENTS_BAD);
    *count = 0;
    return CKR_OK;
}

CK_RV mock_X_GetSlotList__no_tokens(CK_X_FUNCTION_LIST *, CK_BBOOL token_present,
                                    CK_SLOT_ID_PTR slot_list, CK_ULONG_PTR count) noexcept
{
    return mock_C_GetSlotList__no_tokens(token_present, slot_list, count);
}

CK_RV mock_C_GetSlotList__fail_late(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list,
                                    CK_ULONG_PTR count) noexcept
{
    /* The size query is the working one, so the caller goes on to fetch. */
    if (slot_list == nullptr) return mock_C_GetSlotList(token_present, slot_list, count);
    return CKR_VENDOR_DEFINED;
}

CK_RV mock_C_GetTokenInfo__not_initialized(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) noexcept
{
    const CK_RV rv = mock_C_GetTokenInfo(slot_id, info);
    /* Only a record that was just filled is touched; on a failure the
     * caller's record is as it passed it. */
    if (rv == CKR_OK) info->flags &= ~CKF_TOKEN_INITIALIZED;
    return rv;
}

CK_RV mock_C_GetAttributeValue__fail_late(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                          CK_ATTRIBUTE_PTR templ, CK_ULONG count) noexcept
{
    /* A null template with entries is not scanned: the working entry
     * reports it as the caller's error. */
    if (templ != nullptr) {
        for (CK_ULONG i = 0; i < count; i++) {
            if (templ[i].pValue != nullptr) return CKR_FUNCTION_FAILED;
        }
    }
    return mock_C_GetAttributeValue(session, object, templ, count);
}

constinit CK_FUNCTION_LIST mock_module_no_slots = {.version = {2, 40},
                                                   MOCK_FUNCTIONS(MOCK_C_SLOTS)};

constinit CK_X_FUNCTION_LIST mock_x_module_no_slots = {.version = {2, 40},
                                                       MOCK_FUNCTIONS(MOCK_X_SLOTS)};

} // extern "C"
