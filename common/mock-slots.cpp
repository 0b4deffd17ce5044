/* mock-slots: the token's fixed hardware picture (two slots, one token, two
 * advertised mechanisms) and the entry points that report it. None of them
 * looks at the initialization state: the picture never changes. */
#include "debug.h"
#include "mock-private.h"
#include "mock-std.hpp"
#include "mock.h"

namespace
{

using mock::pad_field;

constexpr CK_SLOT_INFO make_slot_info(CK_FLAGS flags)
{
    CK_SLOT_INFO info{};
    pad_field(info.slotDescription, "TEST SLOT");
    pad_field(info.manufacturerID, "TEST MANUFACTURER");
    info.flags = flags;
    info.hardwareVersion = {55, 155};
    info.firmwareVersion = {65, 165};
    return info;
}

constexpr CK_TOKEN_INFO make_token_info()
{
    CK_TOKEN_INFO info{};
    pad_field(info.label, MOCK_TOKEN_LABEL);
    pad_field(info.manufacturerID, "TEST MANUFACTURER");
    pad_field(info.model, "TEST MODEL");
    pad_field(info.serialNumber, "TEST SERIAL");
    info.flags =
        CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_CLOCK_ON_TOKEN | CKF_TOKEN_INITIALIZED;
    /* Fixed markers, not live counts: a consumer's test can see that each
     * field is passed through. */
    info.ulMaxSessionCount = 1;
    info.ulSessionCount = 2;
    info.ulMaxRwSessionCount = 3;
    info.ulRwSessionCount = 4;
    info.ulMaxPinLen = 5;
    info.ulMinPinLen = 6;
    info.ulTotalPublicMemory = 7;
    info.ulFreePublicMemory = 8;
    info.ulTotalPrivateMemory = 9;
    info.ulFreePrivateMemory = 10;
    info.hardwareVersion = {75, 175};
    info.firmwareVersion = {85, 185};
    pad_field(info.utcTime, "1999052509195900");
    return info;
}

constexpr CK_SLOT_INFO MOCK_INFO_ONE = make_slot_info(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE);
constexpr CK_SLOT_INFO MOCK_INFO_TWO = make_slot_info(CKF_REMOVABLE_DEVICE);
constexpr CK_TOKEN_INFO MOCK_TOKEN_ONE = make_token_info();
constexpr CK_MECHANISM_INFO MOCK_MECH_CAPITALIZE = {512, 4096, CKF_ENCRYPT | CKF_DECRYPT};
constexpr CK_MECHANISM_INFO MOCK_MECH_PREFIX = {2048, 2048, CKF_SIGN | CKF_VERIFY};

} // namespace

extern "C" {

CK_RV check_token_slot(CK_SLOT_ID slot_id)
{
    if (slot_id == MOCK_SLOT_TWO_ID) return CKR_TOKEN_NOT_PRESENT;
    if (slot_id != MOCK_SLOT_ONE_ID) return CKR_SLOT_ID_INVALID;
    return CKR_OK;
}

CK_RV mock_C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR slot_list,
                         CK_ULONG_PTR count) noexcept
{
    return_val_if_fail(count, CKR_ARGUMENTS_BAD);
    const CK_ULONG n = token_present ? 1 : 2;
    if (slot_list == nullptr) {
        *count = n;
        return CKR_OK;
    }
    /* A caller that passes a buffer is expected to have asked for the size
     * first; a short one is reported as the caller's error. The needed count
     * still goes back, as with every other length here, so that a caller's
     * grow-and-retry loop ends. */
    if (*count < n) {
        *count = n;
        return_val_if_reached(CKR_BUFFER_TOO_SMALL);
    }
    *count = n;
    slot_list[0] = MOCK_SLOT_ONE_ID;
    if (!token_present) slot_list[1] = MOCK_SLOT_TWO_ID;
    return CKR_OK;
}

CK_RV mock_C_GetSlotInfo(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info) noexcept
{
    return_val_if_fail(info, CKR_ARGUMENTS_BAD);
    if (slot_id == MOCK_SLOT_ONE_ID) {
        *info = MOCK_INFO_ONE;
        return CKR_OK;
    }
    if (slot_id == MOCK_SLOT_TWO_ID) {
        *info = MOCK_INFO_TWO;
        return CKR_OK;
    }
    return CKR_SLOT_ID_INVALID;
}

CK_RV mock_C_GetTokenInfo(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) noexcept
{
    return_val_if_fail(info != NULL, CKR_ARGUMENTS_BAD);
    const CK_RV rv = check_token_slot(slot_id);
    if (rv != CKR_OK) return rv;
    *info = MOCK_TOKEN_ONE;
    return CKR_OK;
}

CK_RV mock_C_GetMechanismList(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE_PTR mechanism_list,
                              CK_ULONG_PTR count) noexcept
{
    return_val_if_fail(count != NULL, CKR_ARGUMENTS_BAD);
    const CK_RV rv = check_token_slot(slot_id);
    if (rv != CKR_OK) return rv;
    /* The two vendor mechanisms, then those of the standard profile. */
    const CK_ULONG n = 2 + mock::standard::std_mechanism_count();
    if (mechanism_list == nullptr) {
        *count = n;
        return CKR_OK;
    }
    if (*count < n) {
        *count = n;
        return_val_if_reached(CKR_BUFFER_TOO_SMALL);
    }
    mechanism_list[0] = CKM_MOCK_CAPITALIZE;
    mechanism_list[1] = CKM_MOCK_PREFIX;
    mock::standard::std_mechanism_list(mechanism_list + 2);
    *count = n;
    return CKR_OK;
}

CK_RV mock_C_GetMechanismInfo(CK_SLOT_ID slot_id, CK_MECHANISM_TYPE type,
                              CK_MECHANISM_INFO_PTR info) noexcept
{
    return_val_if_fail(info, CKR_ARGUMENTS_BAD);
    const CK_RV rv = check_token_slot(slot_id);
    if (rv != CKR_OK) return rv;
    /* The digest, key and wrap mechanisms work but are not advertised. */
    if (type == CKM_MOCK_CAPITALIZE) {
        *info = MOCK_MECH_CAPITALIZE;
        return CKR_OK;
    }
    if (type == CKM_MOCK_PREFIX) {
        *info = MOCK_MECH_PREFIX;
        return CKR_OK;
    }
    return mock::standard::std_mechanism_info(type, info);
}

CK_RV mock_C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR) noexcept
{
    return_val_if_fail(slot, CKR_ARGUMENTS_BAD);
    if (flags & CKF_DONT_BLOCK) return CKR_NO_EVENT;
    /* Never waits: the event of the removable empty slot is there at once,
     * so a consumer's test of the blocking call cannot hang. */
    *slot = MOCK_SLOT_TWO_ID;
    return CKR_OK;
}

} // extern "C"
