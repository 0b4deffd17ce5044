/* message: user-facing messages. A message is printed (loud mode) or sent
 * to the "lib" debug category (quiet mode, the default), and in both cases
 * kept as the process's last message, which tessik_message_last returns.
 * Nothing here allocates: messages are cut to fixed 512-byte buffers. */
#ifndef TESSIK_MESSAGE_H
#define TESSIK_MESSAGE_H

#include <stdbool.h>
#include <stddef.h>

#include "debug.h"

#ifdef __cplusplus
extern "C" {
#endif

/* tessik_print_messages: true after tessik_message_loud (messages go to
 * standard error as "tessik: <text>"); false after tessik_message_quiet and
 * at load (messages go to the debug category "lib"). */
extern bool tessik_print_messages;

/* tessik_message: formats the message (at most 510 characters are kept; a
 * longer one is cut), prints it as tessik_print_messages says, and stores
 * it as the last message. */
void tessik_message(const char *format, ...) TESSIK_PRINTF(1, 2);

/* tessik_message_err: as tessik_message, with ": Unknown error <errnum>"
 * after the formatted text. The error is shown by its number, never by the
 * system's description. */
void tessik_message_err(int errnum, const char *format, ...) TESSIK_PRINTF(2, 3);

/* tessik_message_quiet: later messages go to the debug category "lib". */
void tessik_message_quiet(void);

/* tessik_message_loud: later messages are printed to standard error. */
void tessik_message_loud(void);

/* tessik_message_last: the last stored message, or NULL when it is empty.
 * The text belongs to the library and stays valid until the next message
 * or clear; one buffer serves the whole process, so another thread's
 * message may overwrite it. */
const char *tessik_message_last(void);

/* tessik_message_clear: empties the stored message. */
void tessik_message_clear(void);

/* tessik_message_store: makes the first `length` bytes of `text` (at most
 * 511) the stored message, NUL-terminated. `text` may point into the stored
 * message itself, and may be NULL when `length` is 0. */
void tessik_message_store(const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* TESSIK_MESSAGE_H */
