/* mock-check-call: a checked call as the checks read it: the record its
 * descriptions fill (the trace's descriptions of its parameters, read by
 * their key), and what PKCS #11 says such a call does: to the operations
 * of its session, and to the attributes of a fixed type. Holds no state
 * of its own. */
#include <string.h>

#include "mock-check-internal.hpp"
#include "mock-check.hpp"
#include "pkcs11.h"

namespace mock::check
{

namespace
{

constexpr uint8_t CIPHER_GROUP = bit(ENCRYPT) | bit(DECRYPT);
constexpr uint8_t HASH_GROUP =
    bit(DIGEST) | bit(SIGN) | bit(VERIFY) | bit(SIGN_RECOVER) | bit(VERIFY_RECOVER);

} // namespace

uint8_t ended_by_start(Kind started) noexcept
{
    if (started == SEARCH) return ALL_KINDS;
    return static_cast<uint8_t>(((bit(started) & CIPHER_GROUP) ? CIPHER_GROUP : HASH_GROUP) |
                                bit(SEARCH));
}

Effect effect_of(size_t slot) noexcept
{
    Effect e;
    switch (slot) {
    case SLOT(C_EncryptInit):
        e.start = ENCRYPT;
        break;
    case SLOT(C_DecryptInit):
        e.start = DECRYPT;
        break;
    case SLOT(C_DigestInit):
        e.start = DIGEST;
        break;
    case SLOT(C_SignInit):
        e.start = SIGN;
        break;
    case SLOT(C_VerifyInit):
        e.start = VERIFY;
        break;
    case SLOT(C_SignRecoverInit):
        e.start = SIGN_RECOVER;
        break;
    case SLOT(C_VerifyRecoverInit):
        e.start = VERIFY_RECOVER;
        break;
    case SLOT(C_FindObjectsInit):
        e.start = SEARCH;
        break;
    case SLOT(C_Encrypt):
    case SLOT(C_EncryptFinal):
        e.single = bit(ENCRYPT);
        break;
    case SLOT(C_Decrypt):
    case SLOT(C_DecryptFinal):
        e.single = bit(DECRYPT);
        break;
    case SLOT(C_Digest):
    case SLOT(C_DigestFinal):
        e.single = bit(DIGEST);
        break;
    case SLOT(C_Sign):
    case SLOT(C_SignFinal):
        e.single = bit(SIGN);
        break;
    case SLOT(C_SignRecover):
        e.single = bit(SIGN_RECOVER);
        break;
    case SLOT(C_VerifyRecover):
        e.single = bit(VERIFY_RECOVER);
        break;
    case SLOT(C_Verify):
    case SLOT(C_VerifyFinal):
        e.always = bit(VERIFY);
        break;
    case SLOT(C_FindObjectsFinal):
        e.always = bit(SEARCH);
        break;
    /* A restored state brings operations the picture cannot know. */
    case SLOT(C_SetOperationState):
        e.always = ALL_KINDS;
        break;
    case SLOT(C_EncryptUpdate):
        e.update = bit(ENCRYPT);
        break;
    case SLOT(C_DecryptUpdate):
        e.update = bit(DECRYPT);
        break;
    case SLOT(C_DigestUpdate):
    case SLOT(C_DigestKey):
        e.update = bit(DIGEST);
        break;
    case SLOT(C_SignUpdate):
        e.update = bit(SIGN);
        break;
    case SLOT(C_VerifyUpdate):
        e.update = bit(VERIFY);
        break;
    case SLOT(C_FindObjects):
        e.update = bit(SEARCH);
        break;
    case SLOT(C_DigestEncryptUpdate):
        e.update = bit(DIGEST) | bit(ENCRYPT);
        break;
    case SLOT(C_DecryptDigestUpdate):
        e.update = bit(DECRYPT) | bit(DIGEST);
        break;
    case SLOT(C_SignEncryptUpdate):
        e.update = bit(SIGN) | bit(ENCRYPT);
        break;
    case SLOT(C_DecryptVerifyUpdate):
        e.update = bit(DECRYPT) | bit(VERIFY);
        break;
    default:
        break;
    }
    return e;
}

const FixedType *fixed_type(CK_ATTRIBUTE_TYPE type) noexcept
{
    static constexpr FixedType ulong_type = {"CK_ULONG", sizeof(CK_ULONG), false};
    static constexpr FixedType bool_type = {"CK_BBOOL", sizeof(CK_BBOOL), false};
    static constexpr FixedType date_type = {"CK_DATE", sizeof(CK_DATE), true};
    switch (type) {
    case CKA_CLASS:
    case CKA_CERTIFICATE_TYPE:
    case CKA_CERTIFICATE_CATEGORY:
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
    case CKA_NAME_HASH_ALGORITHM:
    case CKA_KEY_TYPE:
    case CKA_MODULUS_BITS:
    case CKA_PRIME_BITS:
    case CKA_SUBPRIME_BITS:
    case CKA_VALUE_BITS:
    case CKA_VALUE_LEN:
    case CKA_KEY_GEN_MECHANISM:
    case CKA_HW_FEATURE_TYPE:
    case CKA_PIXEL_X:
    case CKA_PIXEL_Y:
    case CKA_RESOLUTION:
    case CKA_CHAR_ROWS:
    case CKA_CHAR_COLUMNS:
    case CKA_BITS_PER_PIXEL:
    case CKA_MECHANISM_TYPE:
    case CKA_OTP_FORMAT:
    case CKA_OTP_LENGTH:
    case CKA_OTP_TIME_INTERVAL:
    case CKA_OTP_CHALLENGE_REQUIREMENT:
    case CKA_OTP_TIME_REQUIREMENT:
    case CKA_OTP_COUNTER_REQUIREMENT:
    case CKA_OTP_PIN_REQUIREMENT:
        return &ulong_type;
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_TRUSTED:
    case CKA_SENSITIVE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_DERIVE:
    case CKA_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
    case CKA_COPYABLE:
    case CKA_DESTROYABLE:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_WRAP_WITH_TRUSTED:
    case CKA_RESET_ON_INIT:
    case CKA_HAS_RESET:
    case CKA_COLOR:
    case CKA_OTP_USER_FRIENDLY_MODE:
        return &bool_type;
    case CKA_START_DATE:
    case CKA_END_DATE:
        return &date_type;
    default:
        return nullptr;
    }
}

bool template_token(const CK_ATTRIBUTE *attrs, CK_ULONG count, bool *present) noexcept
{
    *present = false;
    if (attrs == nullptr) return false;
    for (CK_ULONG i = 0; i < count; i++) {
        if (attrs[i].type != CKA_TOKEN) continue;
        *present = true;
        return attrs[i].ulValueLen == 1 && attrs[i].pValue != nullptr &&
               *static_cast<const CK_BBOOL *>(attrs[i].pValue) != CK_FALSE;
    }
    return false;
}

bool child_may_call(size_t slot) noexcept
{
    return slot == SLOT(C_GetFunctionList) || slot == SLOT(C_GetInfo);
}

} // namespace mock::check

namespace mock
{

void CheckedCall::number(const char *key, CK_ULONG value) noexcept
{
    Record &r = record_;
    if (r.out) return;
    if (key[0] == 'h') {
        if (strcmp(key, "hSession") == 0) {
            r.has_session = true;
            r.session = value;
        } else if (strcmp(key, "hEncryptionKey") != 0 && strcmp(key, "hAuthenticationKey") != 0 &&
                   r.objects < MAX_OBJECTS) {
            /* The two keys of C_SetOperationState are this token's fixed
             * markers, not objects. */
            r.object_keys[r.objects] = key;
            r.object_handles[r.objects] = value;
            r.objects++;
        }
    } else if (strcmp(key, "slotID") == 0) {
        r.slot = value;
    } else if ((strcmp(key, "ulPinLen") == 0 || strcmp(key, "ulOldLen") == 0 ||
                strcmp(key, "ulNewLen") == 0) &&
               r.pins < 2) {
        r.pin_keys[r.pins] = key;
        r.pin_lengths[r.pins] = value;
        r.pins++;
    }
}

void CheckedCall::boolean(const char *key, CK_BBOOL value) noexcept
{
    if (!record_.out && strcmp(key, "tokenPresent") == 0) record_.token_present = value != CK_FALSE;
}

void CheckedCall::user(const char *, CK_USER_TYPE value) noexcept
{
    if (record_.out) return;
    record_.has_user = true;
    record_.user = value;
}

void CheckedCall::attributes(const char *key, const CK_ATTRIBUTE *attrs, CK_ULONG count,
                             bool values) noexcept
{
    Record &r = record_;
    /* A request's buffers are the caller's, not yet filled, and an answer
     * is the token's: only templates that carry values are checked. */
    if (r.out || !values || r.templates >= MAX_TEMPLATES) return;
    if (attrs == nullptr && count != 0) return;
    r.templ[r.templates++] = {key, attrs, count};
}

void CheckedCall::number_at(const char *key, const CK_ULONG *value) noexcept
{
    Record &r = record_;
    if (!r.out) {
        if (strncmp(key, "pul", 3) == 0) {
            if (value != nullptr) {
                r.has_length_in = true;
                r.length_in = *value;
            }
        } else if (value == nullptr) {
            r.null_output = true;
        }
        return;
    }
    if (value == nullptr) return;
    if (strncmp(key, "pul", 3) == 0) {
        r.has_length_out = true;
        r.length_out = *value;
    } else if (strcmp(key, "phSession") == 0) {
        r.has_new_session = true;
        r.new_session = *value;
    }
}

void CheckedCall::text(const char *key, const CK_UTF8CHAR *value, size_t max) noexcept
{
    if (record_.out || value == nullptr || strcmp(key, "pLabel") != 0) return;
    record_.has_label = true;
    record_.label_length = strnlen(reinterpret_cast<const char *>(value), max);
}

} // namespace mock
