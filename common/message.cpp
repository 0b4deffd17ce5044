/* message: see message.h. */
#include "message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
constinit bool tessik_print_messages = false;
}

namespace
{

constexpr size_t MESSAGE_SIZE = 512;

/* The last message, NUL-terminated. */
constinit char message[MESSAGE_SIZE] = {};

char *default_message_storage() noexcept
{
    return message;
}

/* Formats with a limit of one less than the buffer, so at most
 * MESSAGE_SIZE - 2 characters are kept; returns the kept length. */
TESSIK_PRINTF(2, 0)
size_t format_message(char (&buf)[MESSAGE_SIZE], const char *format, va_list va) noexcept
{
    int ret = vsnprintf(buf, MESSAGE_SIZE - 1, format, va);
    if (ret < 0) {
        buf[0] = '\0';
        return 0;
    }
    size_t len = static_cast<size_t>(ret);
    return len < MESSAGE_SIZE - 2 ? len : MESSAGE_SIZE - 2;
}

void message_text(const char *text, size_t length) noexcept
{
    if (tessik_print_messages)
        fprintf(stderr, "tessik: %s\n", text);
    else
        tessik_debug_message(TESSIK_DEBUG_LIB, "message: %s", text);
    tessik_message_store(text, length);
}

} // namespace

extern "C" {

void tessik_message(const char *format, ...)
{
    char buf[MESSAGE_SIZE];
    va_list va;
    va_start(va, format);
    size_t length = format_message(buf, format, va);
    va_end(va);
    message_text(buf, length);
}

void tessik_message_err(int errnum, const char *format, ...)
{
    char buf[MESSAGE_SIZE];
    char strerr[MESSAGE_SIZE];
    va_list va;
    va_start(va, format);
    format_message(buf, format, va);
    va_end(va);
    snprintf(strerr, sizeof strerr, "Unknown error %d", errnum);
    tessik_message("%s: %s", buf, strerr);
}

void tessik_message_quiet(void)
{
    tessik_print_messages = false;
}

void tessik_message_loud(void)
{
    tessik_print_messages = true;
}

const char *tessik_message_last(void)
{
    const char *stored = default_message_storage();
    return stored[0] != '\0' ? stored : nullptr;
}

void tessik_message_clear(void)
{
    default_message_storage()[0] = '\0';
}

void tessik_message_store(const char *text, size_t length)
{
    char *stored = default_message_storage();
    if (length > MESSAGE_SIZE - 1) length = MESSAGE_SIZE - 1;
    /* The text may be the stored message itself, or part of it (a caller
     * cutting the last message short), so the two ranges may overlap; an
     * empty store may come with no text at all. */
    if (length > 0) memmove(stored, text, length);
    stored[length] = '\0';
}

} // extern "C"
