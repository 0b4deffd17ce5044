/* install-dlopen: loads the installed module from the path given on the
 * command line, as a PKCS #11 consumer does, and initializes it through the
 * list it hands out. Exit status 0 when that works. */
#include "pkcs11.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    CK_C_GetFunctionList get_list;
    CK_FUNCTION_LIST_PTR list = NULL;
    CK_C_INITIALIZE_ARGS args;
    CK_RV rv;
    void *module;

    if (argc != 2) {
        fprintf(stderr, "usage: install-dlopen MODULE\n");
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void **)&get_list = dlsym(module, "C_GetFunctionList");
    if (!get_list || get_list(&list) != CKR_OK || !list) {
        fprintf(stderr, "C_GetFunctionList failed\n");
        return 1;
    }
    memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = (CK_VOID_PTR) "initialize-arg";
    rv = list->C_Initialize(&args);
    if (rv != CKR_OK) {
        fprintf(stderr, "C_Initialize: 0x%lx\n", (unsigned long)rv);
        return 1;
    }
    rv = list->C_Finalize(NULL);
    dlclose(module);
    printf("loaded and initialized %s\n", argv[1]);
    return rv == CKR_OK ? 0 : 1;
}
