/* Loads the module, initializes it and asks for the library information,
 * then prints whether it ran privileged and the two results:
 *
 *   controls_child MODULE      prints "privileged|plain <C_Initialize rv> <C_GetInfo rv>"
 *
 * module_test runs a set-user-ID copy with TESSIK_FAIL and TESSIK_TRACE
 * set, which the module must ignore there, and the program itself as the
 * control; mock_objects_file_test runs a set-group-ID copy with a
 * malformed TESSIK_OBJECTS file the same way. */
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include "pkcs11.h"

int main(int argc, char **argv)
{
    void *module;
    CK_C_GetFunctionList get;
    CK_FUNCTION_LIST_PTR list = NULL;
    CK_C_INITIALIZE_ARGS args = {0};
    CK_INFO info;
    CK_RV initialized, got_info;

    if (argc != 2) return 2;
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) return 3;
    *(void **)&get = dlsym(module, "C_GetFunctionList");
    if (get == NULL || get(&list) != CKR_OK) return 4;
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = (CK_VOID_PTR) "initialize-arg";
    initialized = list->C_Initialize(&args);
    got_info = list->C_GetInfo(&info);
    printf("%s %lu %lu\n", geteuid() != getuid() || getegid() != getgid() ? "privileged" : "plain",
           initialized, got_info);
    fflush(stdout);
    list->C_Finalize(NULL);
    return 0;
}
