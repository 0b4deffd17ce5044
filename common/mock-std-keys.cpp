/* mock-std-keys: the key rules of the standard profile, in one place:
 * which key an operation may take, what a sensitive or unextractable key
 * keeps to itself, which of its attributes may change, and how a made
 * secret key is put together.
 *
 * A missing usage flag permits the use, a missing CKA_SENSITIVE is false and
 * a missing CKA_EXTRACTABLE true: the defaults the token gives the keys it
 * makes, so that a key written without them (C_CreateObject, an objects
 * file) behaves like one the token made. */
#include "mock-std.hpp"

#include <iterator>
#include <utility>

#include "attrs.h"
#include "debug.h"
#include "dict.h"
#include "mock-pkey.h"
#include "mock-private.h"

namespace mock::standard
{
namespace
{

bool is_key_class(CK_OBJECT_CLASS object_class)
{
    return object_class == CKO_PUBLIC_KEY || object_class == CKO_PRIVATE_KEY ||
           object_class == CKO_SECRET_KEY;
}

/* standard_kind: is_standard_key, with the key's class and type in
 * *object_class and *key_type when it is one. */
bool standard_kind(const CK_ATTRIBUTE *attrs, CK_OBJECT_CLASS *object_class, CK_KEY_TYPE *key_type)
{
    return mechanisms_standard() && tessik_attrs_find_ulong(attrs, CKA_CLASS, object_class) &&
           is_key_class(*object_class) && tessik_attrs_find_ulong(attrs, CKA_KEY_TYPE, key_type) &&
           *key_type < CKK_VENDOR_DEFINED;
}

/* bits_of: the bit length of an unsigned big-endian number. */
CK_ULONG bits_of(const CK_BYTE *bytes, CK_ULONG len)
{
    CK_ULONG i = 0;
    while (i < len && bytes[i] == 0)
        i++;
    if (i == len) return 0;
    CK_ULONG bits = (len - i) * 8;
    for (CK_BYTE top = bytes[i]; (top & 0x80) == 0; top = static_cast<CK_BYTE>(top << 1))
        bits--;
    return bits;
}

/* curve_bits: the size of the named curve that CKA_EC_PARAMS names, 0 for
 * any other value. The same reading of the attribute as the one that makes
 * the key (mock_ec_curve), so that a key's size and its key agree. */
CK_ULONG curve_bits(const CK_ATTRIBUTE *params)
{
    const MockCurve *curve = nullptr;
    return mock_ec_curve(params, &curve) == CKR_OK ? curve->bits : 0;
}

/* The usages that take a public key, and those that take a private one; a
 * secret key takes every usage. */
bool public_usage(CK_ATTRIBUTE_TYPE usage)
{
    return usage == CKA_ENCRYPT || usage == CKA_VERIFY || usage == CKA_VERIFY_RECOVER ||
           usage == CKA_WRAP;
}

bool class_takes(CK_OBJECT_CLASS object_class, CK_ATTRIBUTE_TYPE usage)
{
    if (object_class == CKO_SECRET_KEY) return true;
    return public_usage(usage) ? object_class == CKO_PUBLIC_KEY : object_class == CKO_PRIVATE_KEY;
}

/* allows: whether the key's CKA_ALLOWED_MECHANISMS (absent: every one)
 * names the mechanism. */
bool allows(CK_ATTRIBUTE *attrs, CK_MECHANISM_TYPE mechanism)
{
    const CK_ATTRIBUTE *allowed = tessik_attrs_find(attrs, CKA_ALLOWED_MECHANISMS);
    if (allowed == nullptr || allowed->pValue == nullptr) return true;
    const auto *list = static_cast<const CK_MECHANISM_TYPE *>(allowed->pValue);
    const CK_ULONG n = allowed->ulValueLen / sizeof(CK_MECHANISM_TYPE);
    for (CK_ULONG i = 0; i < n; i++) {
        if (list[i] == mechanism) return true;
    }
    return false;
}

/* look_up_key: the object `handle` of the session as a Key, when it is a
 * key (CKA_CLASS a key class): CKR_OK and *key set; `absent` for a handle
 * that names no object; the look-up's own codes; CKR_KEY_HANDLE_INVALID
 * for an object that is no key. */
CK_RV look_up_key(Session *sess, CK_OBJECT_HANDLE handle, CK_RV absent, Key *key)
{
    CK_ATTRIBUTE *attrs = nullptr;
    const CK_RV rv = lookup_object(sess, handle, &attrs, nullptr);
    if (rv == CKR_OBJECT_HANDLE_INVALID) return absent;
    if (rv != CKR_OK) return rv;
    CK_OBJECT_CLASS object_class = 0;
    if (!tessik_attrs_find_ulong(attrs, CKA_CLASS, &object_class) || !is_key_class(object_class))
        return CKR_KEY_HANDLE_INVALID;
    CK_KEY_TYPE key_type = NO_KEY;
    tessik_attrs_find_ulong(attrs, CKA_KEY_TYPE, &key_type);
    *key = Key{handle, attrs, object_class, key_type, key_size(key_type, attrs)};
    return CKR_OK;
}

/* The attributes the token sets on a key it makes, which a template may not
 * give. */
constexpr CK_ATTRIBUTE_TYPE TOKEN_SET[] = {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE,
                                           CKA_NEVER_EXTRACTABLE};

/* The attributes that never change on a standard key. */
constexpr CK_ATTRIBUTE_TYPE FIXED[] = {CKA_CLASS,
                                       CKA_KEY_TYPE,
                                       CKA_LOCAL,
                                       CKA_KEY_GEN_MECHANISM,
                                       CKA_ALWAYS_SENSITIVE,
                                       CKA_NEVER_EXTRACTABLE};

/* Whether `record` of a template changes the object's attribute of its
 * type. */
bool changes(const CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE &record)
{
    const CK_ATTRIBUTE *now = tessik_attrs_find(const_cast<CK_ATTRIBUTE *>(attrs), record.type);
    if (now == nullptr) return true;
    return !tessik_attr_match_value(now, record.pValue, record.ulValueLen);
}

} // namespace

bool in_template(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type) noexcept
{
    return tessik_attrs_findn(const_cast<CK_ATTRIBUTE *>(templ), count, type) != nullptr;
}

bool template_flag(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                   bool absent) noexcept
{
    CK_BBOOL value = CK_FALSE;
    if (!tessik_attrs_findn_bool(templ, count, type, &value)) return absent;
    return value != CK_FALSE;
}

bool key_flag(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type, bool absent) noexcept
{
    CK_BBOOL value = CK_FALSE;
    if (!tessik_attrs_find_bool(attrs, type, &value)) return absent;
    return value != CK_FALSE;
}

CK_RV check_template_kind(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_OBJECT_CLASS object_class,
                          CK_KEY_TYPE key_type) noexcept
{
    CK_ULONG number = 0;
    if (in_template(templ, count, CKA_CLASS) &&
        (!tessik_attrs_findn_ulong(templ, count, CKA_CLASS, &number) || number != object_class))
        return CKR_TEMPLATE_INCONSISTENT;
    if (in_template(templ, count, CKA_KEY_TYPE) &&
        (!tessik_attrs_findn_ulong(templ, count, CKA_KEY_TYPE, &number) || number != key_type))
        return CKR_TEMPLATE_INCONSISTENT;
    return CKR_OK;
}

CK_RV check_template_rules(const CK_ATTRIBUTE *templ, CK_ULONG count,
                           bool private_by_default) noexcept
{
    for (CK_ATTRIBUTE_TYPE type : TOKEN_SET) {
        if (in_template(templ, count, type)) return CKR_ATTRIBUTE_READ_ONLY;
    }
    for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, CKA_EXTRACTABLE}) {
        CK_BBOOL value = 0;
        if (in_template(templ, count, type) && !tessik_attrs_findn_bool(templ, count, type, &value))
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (template_flag(templ, count, CKA_PRIVATE, private_by_default) && !logged_in)
        return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

bool is_standard_key(const CK_ATTRIBUTE *attrs) noexcept
{
    CK_OBJECT_CLASS object_class = 0;
    CK_KEY_TYPE key_type = 0;
    return standard_kind(attrs, &object_class, &key_type);
}

CK_ULONG key_size(CK_KEY_TYPE key_type, const CK_ATTRIBUTE *attrs) noexcept
{
    auto *array = const_cast<CK_ATTRIBUTE *>(attrs);
    switch (key_type) {
    case CKK_AES: {
        const CK_ATTRIBUTE *value = tessik_attrs_find_valid(array, CKA_VALUE);
        return value != nullptr ? value->ulValueLen : 0;
    }
    case CKK_RSA: {
        const CK_ATTRIBUTE *modulus = tessik_attrs_find_valid(array, CKA_MODULUS);
        if (modulus != nullptr)
            return bits_of(static_cast<const CK_BYTE *>(modulus->pValue), modulus->ulValueLen);
        CK_ULONG bits = 0;
        return tessik_attrs_find_ulong(attrs, CKA_MODULUS_BITS, &bits) ? bits : 0;
    }
    case CKK_EC:
        return curve_bits(tessik_attrs_find_valid(array, CKA_EC_PARAMS));
    default: {
        const CK_ATTRIBUTE *value = tessik_attrs_find_valid(array, CKA_VALUE);
        /* Written so that no length, however large, wraps around. */
        if (value == nullptr || value->ulValueLen > CK_UNAVAILABLE_INFORMATION / 8) return 0;
        return value->ulValueLen * 8;
    }
    }
}

CK_RV find_key(Session *sess, const Row &row, CK_ATTRIBUTE_TYPE usage, CK_OBJECT_HANDLE handle,
               CK_RV absent, Key *key) noexcept
{
    Key found{};
    const CK_RV rv = look_up_key(sess, handle, absent, &found);
    if (rv != CKR_OK) return rv;
    if (found.key_type != row.key_type || !class_takes(found.object_class, usage))
        return CKR_KEY_TYPE_INCONSISTENT;
    if (!key_flag(found.attrs, usage, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (!allows(found.attrs, row.mechanism)) return CKR_MECHANISM_INVALID;
    if (found.size < row.info.ulMinKeySize || found.size > row.info.ulMaxKeySize)
        return CKR_KEY_SIZE_RANGE;
    *key = found;
    return CKR_OK;
}

CK_RV find_wrapped_key(Session *sess, CK_OBJECT_HANDLE handle, Key *key) noexcept
{
    Key found{};
    const CK_RV rv = look_up_key(sess, handle, CKR_KEY_HANDLE_INVALID, &found);
    if (rv != CKR_OK) return rv;
    if (!key_flag(found.attrs, CKA_EXTRACTABLE, true)) return CKR_KEY_UNEXTRACTABLE;
    *key = found;
    return CKR_OK;
}

bool attribute_hidden(const CK_ATTRIBUTE *attrs, CK_ATTRIBUTE_TYPE type) noexcept
{
    CK_OBJECT_CLASS object_class = 0;
    CK_KEY_TYPE key_type = 0;
    /* The test every read of every attribute makes: off the profile it is
     * one flag. */
    if (!standard_kind(attrs, &object_class, &key_type)) return false;
    if (object_class == CKO_PUBLIC_KEY) return false;
    if (!key_flag(attrs, CKA_SENSITIVE, false) && key_flag(attrs, CKA_EXTRACTABLE, true))
        return false;
    if (object_class == CKO_PRIVATE_KEY && key_type == CKK_RSA) {
        return type == CKA_PRIVATE_EXPONENT || type == CKA_PRIME_1 || type == CKA_PRIME_2 ||
               type == CKA_EXPONENT_1 || type == CKA_EXPONENT_2 || type == CKA_COEFFICIENT;
    }
    return type == CKA_VALUE;
}

CK_RV check_change(const CK_ATTRIBUTE *attrs, const CK_ATTRIBUTE *templ, CK_ULONG count) noexcept
{
    if (!is_standard_key(attrs)) return CKR_OK;
    for (CK_ULONG i = 0; i < count; i++) {
        const CK_ATTRIBUTE &record = templ[i];
        if (record.type == CKA_SENSITIVE || record.type == CKA_EXTRACTABLE) {
            if (record.ulValueLen != 1 || record.pValue == nullptr)
                return CKR_ATTRIBUTE_VALUE_INVALID;
            const bool wanted = *static_cast<const CK_BBOOL *>(record.pValue) != CK_FALSE;
            /* Sensitivity only grows, extractability only shrinks. */
            if (record.type == CKA_SENSITIVE && !wanted && key_flag(attrs, CKA_SENSITIVE, false))
                return CKR_ATTRIBUTE_READ_ONLY;
            if (record.type == CKA_EXTRACTABLE && wanted && !key_flag(attrs, CKA_EXTRACTABLE, true))
                return CKR_ATTRIBUTE_READ_ONLY;
            continue;
        }
        for (CK_ATTRIBUTE_TYPE fixed : FIXED) {
            if (record.type == fixed && changes(attrs, record)) return CKR_ATTRIBUTE_READ_ONLY;
        }
    }
    return CKR_OK;
}

CK_RV value_length(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_ULONG *len) noexcept
{
    if (!in_template(templ, count, CKA_VALUE_LEN)) return CKR_TEMPLATE_INCOMPLETE;
    if (!tessik_attrs_findn_ulong(templ, count, CKA_VALUE_LEN, len))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

bool secret_length_fits(CK_KEY_TYPE key_type, CK_ULONG len) noexcept
{
    switch (key_type) {
    case CKK_AES:
        return len == 16 || len == 24 || len == 32;
    case CKK_GENERIC_SECRET:
        return len >= 1 && len <= 4096;
    default:
        return len >= 1;
    }
}

CK_RV template_key_type(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_KEY_TYPE *key_type) noexcept
{
    CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
    if (in_template(templ, count, CKA_CLASS) &&
        (!tessik_attrs_findn_ulong(templ, count, CKA_CLASS, &object_class) ||
         object_class != CKO_SECRET_KEY))
        return CKR_TEMPLATE_INCONSISTENT;
    if (!in_template(templ, count, CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    CK_KEY_TYPE found = 0;
    if (!tessik_attrs_findn_ulong(templ, count, CKA_KEY_TYPE, &found) ||
        (found != CKK_AES && found != CKK_GENERIC_SECRET))
        return CKR_TEMPLATE_INCONSISTENT;
    *key_type = found;
    return CKR_OK;
}

CK_RV check_secret_template(const CK_ATTRIBUTE *templ, CK_ULONG count, CK_KEY_TYPE key_type,
                            CK_ULONG value_len) noexcept
{
    const CK_RV rv = check_template_kind(templ, count, CKO_SECRET_KEY, key_type);
    if (rv != CKR_OK) return rv;
    CK_ULONG number = 0;
    if (in_template(templ, count, CKA_VALUE)) return CKR_TEMPLATE_INCONSISTENT;
    if (in_template(templ, count, CKA_VALUE_LEN) &&
        (!tessik_attrs_findn_ulong(templ, count, CKA_VALUE_LEN, &number) || number != value_len))
        return CKR_TEMPLATE_INCONSISTENT;
    /* A secret key is private unless its template says otherwise. */
    return check_template_rules(templ, count, true);
}

CK_RV make_secret_key(Session *sess, const CK_ATTRIBUTE *templ, CK_ULONG count,
                      CK_KEY_TYPE key_type, const SecretBytes &value, const Origin &origin,
                      CK_OBJECT_HANDLE *handle) noexcept
{
    CK_RV rv = check_secret_template(templ, count, key_type, value.size());
    if (rv != CKR_OK) return rv;

    /* What the token sets itself comes after the template (which holds
     * none of it, or the same values); mock_secret_key_attributes adds the
     * standard's defaults for the rest, sensitive and unextractable among
     * them, which the two flags below follow. */
    CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
    CK_BBOOL local = origin.local ? CK_TRUE : CK_FALSE;
    CK_MECHANISM_TYPE mechanism = origin.mechanism;
    const bool sensitive = template_flag(templ, count, CKA_SENSITIVE, true);
    const bool extractable = template_flag(templ, count, CKA_EXTRACTABLE, false);
    CK_BBOOL always_sensitive = sensitive && origin.always_sensitive ? CK_TRUE : CK_FALSE;
    CK_BBOOL never_extractable = !extractable && origin.never_extractable ? CK_TRUE : CK_FALSE;
    const CK_ATTRIBUTE made[] = {
        {CKA_CLASS, &object_class, sizeof object_class},
        {CKA_KEY_TYPE, &key_type, sizeof key_type},
        {CKA_VALUE, const_cast<CK_BYTE *>(value.data()), value.size()},
        {CKA_LOCAL, &local, 1},
        {CKA_KEY_GEN_MECHANISM, &mechanism, sizeof mechanism},
        {CKA_ALWAYS_SENSITIVE, &always_sensitive, 1},
        {CKA_NEVER_EXTRACTABLE, &never_extractable, 1},
    };
    tessik::AttrsPtr attrs{tessik_attrs_buildn(nullptr, templ, count)};
    if (attrs) attrs.reset(tessik_attrs_buildn(attrs.release(), made, std::size(made)));
    if (!attrs) return CKR_HOST_MEMORY;
    CK_ATTRIBUTE *array = attrs.get();
    rv = mock_secret_key_attributes(&array);
    if (rv != CKR_OK) return rv;
    attrs.release();
    attrs.reset(array);
    return store_new_object(sess, std::move(attrs), handle);
}

CK_RV complete_new_key(tessik::AttrsPtr *attrs) noexcept
{
    CK_OBJECT_CLASS object_class = 0;
    CK_KEY_TYPE key_type = 0;
    if (!standard_kind(attrs->get(), &object_class, &key_type)) return CKR_OK;
    CK_ATTRIBUTE *array = attrs->get();
    CK_RV rv = CKR_OK;
    if (object_class == CKO_SECRET_KEY) {
        if (key_type != CKK_AES && key_type != CKK_GENERIC_SECRET) return CKR_OK;
        rv = mock_secret_key_attributes(&array);
    } else {
        if (key_type != CKK_RSA && key_type != CKK_EC) return CKR_OK;
        EVP_PKEY *key = nullptr;
        rv = mock_pkey_from_attributes(array, object_class, &key);
        if (rv == CKR_HOST_MEMORY) return rv;
        /* Parts that form no whole key (an EC private key given by its
         * scalar alone) are kept as written. */
        if (rv != CKR_OK) return CKR_OK;
        mock::PkeyPtr owned{key};
        rv = mock_pkey_attributes(owned.get(), object_class, &array);
    }
    /* The completion is a service, not a check: a key it cannot complete
     * (a value of a length its type cannot take, a public half missing)
     * is stored as written, and the operations refuse it if they must. */
    if (rv == CKR_HOST_MEMORY) return rv;
    if (rv != CKR_OK) return CKR_OK;
    /* The array may have moved. */
    (void)attrs->release();
    attrs->reset(array);
    return CKR_OK;
}

CK_ATTRIBUTE *find_in_other_sessions(Session *sess, CK_OBJECT_HANDLE handle,
                                     ObjectStore **store) noexcept
{
    if (the_sessions == nullptr) return nullptr;
    tessik_dict_iter iter;
    tessik_dict_iterate(the_sessions, &iter);
    void *key = nullptr;
    void *value = nullptr;
    while (tessik_dict_next(&iter, &key, &value)) {
        auto *other = static_cast<Session *>(value);
        if (other == sess) continue;
        if (CK_ATTRIBUTE *found = other->objects.find(handle)) {
            *store = &other->objects;
            return found;
        }
    }
    return nullptr;
}

} // namespace mock::standard
