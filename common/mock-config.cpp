/* mock-config: what the token's environment settings (TESSIK_FAIL,
 * TESSIK_TRACE, TESSIK_OBJECTS) share: the error line a refused setting
 * writes, and the step of C_Initialize that reads them. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mock-private.h"

extern "C" {

void config_error(const char *variable, const char *format, ...)
{
    /* One line in one write, so that lines of several processes sharing
     * standard error do not interleave. A line longer than the buffer is
     * cut, never split. */
    char line[1024];
    int n = snprintf(line, sizeof line - 1, "tessik: %s: ", variable);
    if (n < 0) return;
    if (static_cast<size_t>(n) > sizeof line - 2) n = static_cast<int>(sizeof line - 2);
    va_list args;
    va_start(args, format);
    const int m = vsnprintf(line + n, sizeof line - 1 - static_cast<size_t>(n), format, args);
    va_end(args);
    size_t len = static_cast<size_t>(n);
    if (m > 0) len += static_cast<size_t>(m);
    if (len > sizeof line - 2) len = sizeof line - 2;
    line[len++] = '\n';
    fwrite(line, 1, len, stderr);
    fflush(stderr);
}

CK_RV configure_from_environment(void)
{
    /* Both are read, so that each refused setting writes its line. */
    const bool controls = controls_configure();
    const bool mechanisms = mechanisms_configure();
    return controls && mechanisms ? CKR_OK : CKR_GENERAL_ERROR;
}

} // extern "C"
