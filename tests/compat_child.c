/* Prints whether it runs privileged and what secure_getenv gives for the
 * variable named by its argument. Written in C with no feature macros, so
 * that building it also shows the support headers compile as plain C. */
#include "compat.h"
#include "debug.h"
#include "dict.h"
#include "hash.h"
#include "message.h"

#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *value;
    char *joined;

    if (argc < 2) return 2;
    value = secure_getenv(argv[1]);
    joined = strconcat(geteuid() != getuid() ? "privileged" : "plain", " ",
                       value ? value : "(null)", (char *)NULL);
    if (!joined) return 1;
    /* Flushed at once: a sanitizer's exit-time check may end a set-user-ID
     * run before the standard library flushes its buffers. */
    printf("%s\n", joined);
    fflush(stdout);
    free(joined);
    return 0;
}
