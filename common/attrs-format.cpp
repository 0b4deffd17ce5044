/* attrs-format: one line of text for an attribute or an attribute array;
 * see the formatting part of attrs.h. */
#include "attrs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attrs-internal.hpp"
#include "compat.h"
#include "constants.h"
#include "debug.h"

namespace
{

/* At most this many value bytes are shown, so that the line of one
 * attribute stays short whatever its value's length. */
constexpr CK_ULONG MAX_SHOWN_BYTES = 128;

/* An unknown object class: CKA_VALUE is then withheld. */
constexpr CK_OBJECT_CLASS UNKNOWN_CLASS = (CK_ULONG)-1;

void buffer_append_printf(tessik_buffer *buffer, const char *format, ...) TESSIK_PRINTF(2, 3);

/* Appends the formatted text. A text that cannot be formatted is reported
 * and left out. A text that cannot be allocated marks the buffer failed as
 * well, so that the whole line is refused rather than handed out with a
 * piece missing. */
void buffer_append_printf(tessik_buffer *buffer, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int length = vsnprintf(nullptr, 0, format, va);
    va_end(va);
    if (length < 0) return_if_reached_as("buffer_append_printf");

    char *text = static_cast<char *>(tessik_malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        buffer->flags |= TESSIK_BUFFER_FAILED;
        return_if_reached_as("buffer_append_printf");
    }
    va_start(va, format);
    length = vsnprintf(text, static_cast<size_t>(length) + 1, format, va);
    va_end(va);
    if (length < 0) {
        free(text);
        return_if_reached_as("buffer_append_printf");
    }
    tessik_buffer_add(buffer, text, (size_t)-1);
    free(text);
}

void format_constant(tessik_buffer *buffer, const tessik_constant *table, CK_ULONG value)
{
    char room[TESSIK_CONSTANT_SHOWN];
    tessik_buffer_add(buffer, tessik_constant_show(table, value, "", room), (size_t)-1);
}

CK_ULONG ulong_value(const CK_ATTRIBUTE *attr)
{
    CK_ULONG value;
    memcpy(&value, attr->pValue, sizeof value);
    return value;
}

/* The quoted first bytes of the value: tab, line feed and carriage return
 * as \t, \n and \r, other printable ASCII as itself, anything else as
 * \xNN. */
void format_bytes(tessik_buffer *buffer, const CK_ATTRIBUTE *attr)
{
    buffer_append_printf(buffer, "(%lu) ", attr->ulValueLen);
    if (attr->pValue == nullptr) {
        tessik_buffer_add(buffer, "NULL", 4);
        return;
    }

    /* Every shown byte takes at most four characters; then "...", the two
     * quotes. */
    char text[MAX_SHOWN_BYTES * 4 + 5];
    size_t at = 0;
    const auto *bytes = static_cast<const unsigned char *>(attr->pValue);
    const CK_ULONG shown = attr->ulValueLen < MAX_SHOWN_BYTES ? attr->ulValueLen : MAX_SHOWN_BYTES;

    text[at++] = '"';
    for (CK_ULONG i = 0; i < shown; i++) {
        const unsigned char c = bytes[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            text[at++] = '\\';
            text[at++] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        } else if (c >= 0x20 && c <= 0x7E) {
            text[at++] = static_cast<char>(c);
        } else {
            text[at++] = '\\';
            text[at++] = 'x';
            text[at++] = tessik_hex_digit(c >> 4);
            text[at++] = tessik_hex_digit(c);
        }
    }
    if (attr->ulValueLen > MAX_SHOWN_BYTES) {
        text[at++] = '.';
        text[at++] = '.';
        text[at++] = '.';
    }
    text[at++] = '"';
    tessik_buffer_add(buffer, text, at);
}

struct TypeRange {
    CK_ATTRIBUTE_TYPE first, last;
};

/* The types whose bytes are harmless to show, apart from CKA_VALUE (shown
 * for certificates only) and the trust attributes (shown by name). Every
 * other type, the key components among them, is withheld. */
constexpr TypeRange SHOWN_TYPES[] = {
    {CKA_CLASS, CKA_LABEL},
    {CKA_APPLICATION, CKA_APPLICATION},
    {CKA_OBJECT_ID, CKA_OBJECT_ID},
    {CKA_CERTIFICATE_TYPE, CKA_HASH_OF_ISSUER_PUBLIC_KEY},
    {CKA_CHECK_VALUE, CKA_CHECK_VALUE},
    {CKA_KEY_TYPE, CKA_DERIVE},
    {CKA_START_DATE, CKA_END_DATE},
    {CKA_MODULUS_BITS, CKA_MODULUS_BITS},
    {CKA_PUBLIC_KEY_INFO, CKA_PUBLIC_KEY_INFO},
    {CKA_PRIME_BITS, CKA_PRIME_BITS},
    {CKA_VALUE_BITS, CKA_KEY_GEN_MECHANISM},
    {CKA_MODIFIABLE, CKA_MODIFIABLE},
    {CKA_SECONDARY_AUTH, CKA_ALWAYS_AUTHENTICATE},
    {CKA_WRAP_WITH_TRUSTED, CKA_WRAP_WITH_TRUSTED},
    {CKA_HW_FEATURE_TYPE, CKA_HAS_RESET},
    {CKA_PIXEL_X, CKA_BITS_PER_PIXEL},
    {CKA_CHAR_SETS, CKA_MIME_TYPES},
    {CKA_MECHANISM_TYPE, CKA_SUPPORTED_CMS_ATTRIBUTES},
    {CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE},
    {CKA_ALLOWED_MECHANISMS, CKA_ALLOWED_MECHANISMS},
    {CKA_NSS_URL, CKA_NSS_KRL},
    {CKA_NSS_PQG_COUNTER, CKA_NSS_MODULE_SPEC},
    {CKA_TRUST_STEP_UP_APPROVED, CKA_TRUST_STEP_UP_APPROVED},
    {CKA_CERT_SHA1_HASH, CKA_CERT_MD5_HASH},
    {CKA_X_ASSERTION_TYPE, CKA_X_PEER},
    {CKA_X_DISTRUSTED, CKA_X_CRITICAL},
};

bool shows_bytes(CK_ATTRIBUTE_TYPE type, CK_OBJECT_CLASS klass)
{
    if (type == CKA_VALUE) return klass == CKO_CERTIFICATE || klass == CKO_X_CERTIFICATE_EXTENSION;
    for (const auto &range : SHOWN_TYPES) {
        if (type >= range.first && type <= range.last) return true;
    }
    return false;
}

void format_value(tessik_buffer *buffer, const CK_ATTRIBUTE *attr, CK_OBJECT_CLASS klass)
{
    using tessik::attribute_is_ulong_of_type;

    if (attr->ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        tessik_buffer_add(buffer, "(-1) INVALID", (size_t)-1);
        return;
    }
    /* The CK_ULONG-valued types shown by name, each with its table. */
    const tessik_constant *table = tessik_constant_value_table(attr->type);
    if (table != nullptr && attribute_is_ulong_of_type(attr, attr->type)) {
        const CK_ULONG value = ulong_value(attr);
        if (table == tessik_constant_categories) {
            const char *name = tessik_constant_name(table, value);
            if (name)
                buffer_append_printf(buffer, "%lu (%s)", value, name);
            else
                buffer_append_printf(buffer, "%lu", value);
        } else {
            format_constant(buffer, table, value);
        }
        return;
    }
    /* The trust attributes are not on the list of shown types, but their
     * bytes are harmless: shown too. */
    if (table == tessik_constant_trusts) {
        format_bytes(buffer, attr);
        return;
    }
    /* The named types that do not hold a CK_ULONG arrive here, and their
     * bytes are shown. */
    if (shows_bytes(attr->type, klass)) {
        format_bytes(buffer, attr);
        return;
    }
    buffer_append_printf(buffer, "(%lu) NOT-PRINTED", attr->ulValueLen);
}

/* format_to_string: the common body of the two *_to_string calls, which
 * have made their own checks and report under `name`: runs `format` into a
 * new buffer of `reserve` bytes and hands its text out, NUL-terminated, to
 * be freed with free(). NULL when memory runs out. */
template <typename Format> char *format_to_string(const char *name, size_t reserve, Format format)
{
    tessik_buffer buffer;
    if (!tessik_buffer_init_null(&buffer, reserve)) {
        tessik_buffer_uninit(&buffer);
        return_val_if_reached_as(name, nullptr);
    }
    format(&buffer);
    /* A failed buffer refuses the steal (with its report) and keeps its
     * block, which the uninit then frees. */
    char *text = static_cast<char *>(tessik_buffer_steal(&buffer, nullptr));
    tessik_buffer_uninit(&buffer);
    return text;
}

} // namespace

extern "C" {

void tessik_attr_format(tessik_buffer *buffer, const CK_ATTRIBUTE *attr, CK_OBJECT_CLASS klass)
{
    return_if_fail(buffer != NULL);
    return_if_fail(attr != NULL);

    tessik_buffer_add(buffer, "{ ", 2);
    char room[TESSIK_CONSTANT_SHOWN];
    tessik_buffer_add(buffer, tessik_constant_show(tessik_constant_types, attr->type, "CKA_", room),
                      (size_t)-1);
    tessik_buffer_add(buffer, " = ", 3);
    format_value(buffer, attr, klass);
    tessik_buffer_add(buffer, " }", 2);
}

void tessik_attrs_format(tessik_buffer *buffer, const CK_ATTRIBUTE *attrs, int count)
{
    return_if_fail(buffer != NULL);
    return_if_fail(attrs != NULL || count <= 0);

    if (count < 0) count = static_cast<int>(tessik_attrs_count(attrs));

    CK_OBJECT_CLASS klass;
    if (!tessik_attrs_findn_ulong(attrs, static_cast<CK_ULONG>(count), CKA_CLASS, &klass))
        klass = UNKNOWN_CLASS;

    buffer_append_printf(buffer, "(%d) [", count);
    for (int i = 0; i < count; i++) {
        tessik_buffer_add(buffer, i == 0 ? " " : ", ", (size_t)-1);
        tessik_attr_format(buffer, attrs + i, klass);
    }
    tessik_buffer_add(buffer, " ]", 2);
}

char *tessik_attrs_to_string(const CK_ATTRIBUTE *attrs, int count)
{
    return_val_if_fail(attrs != NULL || count <= 0, nullptr);
    return format_to_string(
        __func__, 128, [&](tessik_buffer *buffer) { tessik_attrs_format(buffer, attrs, count); });
}

char *tessik_attr_to_string(const CK_ATTRIBUTE *attr, CK_OBJECT_CLASS klass)
{
    return_val_if_fail(attr != NULL, nullptr);
    return format_to_string(
        __func__, 32, [&](tessik_buffer *buffer) { tessik_attr_format(buffer, attr, klass); });
}

} // extern "C"
