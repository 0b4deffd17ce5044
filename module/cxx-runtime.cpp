/* cxx-runtime: gives back, when the module is unloaded, what the C++
 * runtime linked into it keeps for the life of its copy.
 *
 * The runtime sets aside an emergency pool for exceptions (about 70 KiB)
 * when it starts, and frees it only at process exit through
 * __gnu_cxx::__freeres. The shared runtime starts once per process; the
 * module's own copy starts at every load, so a consumer that loads and
 * unloads the module for every test would lose the pool each time. Built
 * only into a module that carries its own runtime: with the shared one the
 * pool belongs to the whole process. */
#include <cxxabi.h>

/* The module's handle for __cxa_atexit, defined by the start files. */
extern "C" __attribute__((visibility("hidden"))) void *__dso_handle;

namespace __gnu_cxx
{
/* Frees the emergency pool; the runtime declares it in no header. */
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace
{

void release_runtime(void *) noexcept
{
    __gnu_cxx::__freeres();
}

/* Registered before any of the module's static objects, so that it runs
 * after all their destructors: nothing of the module can throw after it. */
__attribute__((constructor(101))) void hold_runtime() noexcept
{
    __cxxabiv1::__cxa_atexit(release_runtime, nullptr, &__dso_handle);
}

} // namespace
