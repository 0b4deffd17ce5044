/* Initializes the directly linked token and prints whether it runs
 * privileged, what C_Initialize answered and how many token objects it
 * then holds. A set-group-ID copy shows that a privileged process ignores
 * the TESSIK_* settings of its environment. Plain C, like compat_child. */
#include "mock.h"

#include <stdio.h>
#include <unistd.h>

static bool count_object(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE *attrs, void *data)
{
    (void)handle;
    (void)attrs;
    ++*(unsigned long *)data;
    return true;
}

int main(void)
{
    static char reserved[] = MOCK_INITIALIZE_ARG;
    CK_C_INITIALIZE_ARGS args = {0};
    CK_RV rv;
    unsigned long objects = 0;

    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = reserved;
    mock_module_init();
    rv = mock_C_Initialize(&args);
    if (rv == CKR_OK) mock_module_enumerate_objects(0, count_object, &objects);
    /* Flushed at once: a sanitizer's exit-time check may end a privileged
     * run before the standard library flushes its buffers. */
    printf("%s rv=0x%lx objects=%lu\n",
           getegid() != getgid() || geteuid() != getuid() ? "privileged" : "plain", rv, objects);
    fflush(stdout);
    return 0;
}
