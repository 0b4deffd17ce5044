/* mock-module-life: what the loadable module does when a host loads it and
 * when it unloads it.
 *
 * At load it looks for the process mark (mock-notice.cpp), or makes it.
 *
 * At unload it gives back what a C_Finalize would. Many hosts never
 * finalize: they dlclose the module, or load and unload it for every test.
 * Without this, each such load would keep the trace's descriptor open and
 * the token's tables, sessions and PIN on the heap. At process exit nothing
 * is freed: the memory goes with the process, and the libraries the token
 * uses may be torn down already (libcrypto cleans up from its own exit
 * handler, which runs before the destructors of loaded objects). */
#include "mock-private.h"

/* The module's handle for __cxa_atexit, defined by the start files. */
extern "C" __attribute__((visibility("hidden"))) void *__dso_handle;
extern "C" int __cxa_atexit(void (*func)(void *), void *arg, void *dso_handle);

namespace
{

/* Set by the exit handler below. An exit handler registered by the module
 * runs before its destructor when the process exits (the exit handlers run
 * first, then the destructors of every loaded object), and after it at
 * dlclose (the destructor runs first, then the module's exit handlers):
 * so the destructor sees the flag set only at process exit. */
constinit bool process_exiting = false;

void note_exit(void *) noexcept
{
    process_exiting = true;
}

__attribute__((constructor)) void module_loaded() noexcept
{
    __cxa_atexit(note_exit, nullptr, &__dso_handle);
    /* Here, while the loader loads nothing else, so that two copies of the
     * module loaded at once never make two marks. */
    process_mark_open();
}

__attribute__((destructor)) void module_unloaded() noexcept
{
    if (!process_exiting) module_unload();
}

} // namespace
