/* A consumer of the loaded module in a process of its own, for the tests of
 * what the module writes to standard error: once-per-process lines and
 * TESSIK_QUIET cannot be seen from inside a test program that has loaded
 * the module before.
 *
 *     notice_driver MODULE STEP...
 *
 * Each step is one call (or a reload, a fork, an exec); after it the driver
 * writes "STEP = 0xRV" to standard error, so that a test sees which step
 * wrote which line and that the results do not change. Standard output
 * stays empty. Exit status 0, or 2 when the module cannot be loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pkcs11.h"

namespace
{

CK_RV run_step(const std::string &step);

const char *module_path = nullptr;
void *module = nullptr;
CK_FUNCTION_LIST_PTR list = nullptr;

bool load()
{
    module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return false;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    return get != nullptr && get(&list) == CKR_OK;
}

CK_RV initialize(const char *reserved, bool with_block = true)
{
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = const_cast<char *>(reserved);
    return list->C_Initialize(with_block ? &args : nullptr);
}

/* Runs the blank-separated steps in a child made by fork, which keeps the
 * loaded module, or by fork and exec of this program, which loads it anew. */
CK_RV run_child(bool exec, const std::string &steps)
{
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return CKR_GENERAL_ERROR;
    if (pid == 0) {
        if (exec) {
            execl("/proc/self/exe", "notice_driver", module_path, steps.c_str(), (char *)nullptr);
            _exit(127);
        }
        /* The child keeps the module its parent loaded. */
        (void)run_step(steps);
        fflush(stderr);
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return CKR_GENERAL_ERROR;
    return CKR_OK;
}

/* One step, or several separated by blanks (for a child); each reports. */
CK_RV run_step(const std::string &step)
{
    CK_RV rv = CKR_GENERAL_ERROR;
    if (step.rfind("fork:", 0) == 0 || step.rfind("exec:", 0) == 0) {
        rv = run_child(step[0] == 'e', step.substr(5));
        fprintf(stderr, "%s = 0x%lx\n", step.c_str(), static_cast<unsigned long>(rv));
        return rv;
    }
    if (step.find(' ') != std::string::npos) {
        size_t start = 0;
        while (start <= step.size()) {
            size_t end = step.find(' ', start);
            if (end == std::string::npos) end = step.size();
            rv = run_step(step.substr(start, end - start));
            start = end + 1;
        }
        return rv;
    }
    if (step == "init-ok") {
        rv = initialize("initialize-arg");
    } else if (step.rfind("init:", 0) == 0) {
        rv = initialize(step.c_str() + 5);
    } else if (step == "init-null") {
        rv = initialize(nullptr);
    } else if (step == "init-none") {
        rv = initialize(nullptr, false);
    } else if (step == "init-control") {
        rv = initialize("a\"b\\c\nd\x7f");
    } else if (step == "init-long") {
        rv = initialize(std::string(120, 'x').c_str());
    } else if (step == "init-mutex") {
        /* Only one of the four mutex functions: refused. */
        CK_C_INITIALIZE_ARGS args = {};
        args.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
        args.flags = CKF_OS_LOCKING_OK;
        args.pReserved = const_cast<char *>("initialize-arg");
        rv = list->C_Initialize(&args);
    } else if (step == "fin") {
        rv = list->C_Finalize(nullptr);
    } else if (step == "reload") {
        dlclose(module);
        rv = load() ? CKR_OK : CKR_GENERAL_ERROR;
    } else if (step == "slots-null") {
        rv = list->C_GetSlotList(CK_TRUE, nullptr, nullptr);
    } else if (step == "slots-short") {
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        rv = list->C_GetSlotList(CK_FALSE, &slot, &count);
    }
    fprintf(stderr, "%s = 0x%lx\n", step.c_str(), static_cast<unsigned long>(rv));
    return rv;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) return 2;
    module_path = argv[1];
    if (!load()) {
        fprintf(stderr, "cannot load %s: %s\n", module_path, dlerror());
        return 2;
    }
    for (int i = 2; i < argc; i++)
        run_step(argv[i]);
    return 0;
}
