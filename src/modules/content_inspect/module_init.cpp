// Load-time registration of the extension with the host core.
//
// The initialiser runs as a C-level initialiser, before the library's C++
// static constructors (among them the engine's layer registrations): on ELF
// targets through a prioritised constructor, on Windows through the C
// initialiser section of the runtime, which runs before the C++ one. Both
// complete before the load returns to the host.
//
// The exit handler (unregister, abort if that fails) belongs to the library,
// not to the process: it must run when the library is unloaded, and at exit
// before the host core's own static objects are destroyed (a host core may
// keep its registry in an ordinary static, whose destructor is queued when
// the extension first registers). On ELF targets it is queued with
// __cxa_atexit under the library's own DSO handle right after the
// registration: dlclose runs the library's queued handlers, and exit runs
// every handler in reverse order of queueing, so this one runs before
// anything constructed before it is destroyed. (A library destructor runs at
// exit only after all the queued handlers, i.e. after the host's statics are
// gone; a plain std::atexit from a shared library is tied to the library only
// by some C runtimes, and an interposed one, as under the thread sanitizer,
// runs it at process exit, after the library is gone.) On Windows the runtime
// of the DLL keeps its own exit list and runs it at DLL_PROCESS_DETACH.
#include <cstdlib>

#include "modules/content_inspect/module_control.h"
#include "tavro/kvrt_module.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
// The C++ runtime's exit queue and the handle that names this library in it
// (defined by the compiler's start-up objects in every shared object).
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dso_handle);
extern "C" void* __dso_handle;
#endif

namespace {

void unregister_module() {
    if (kvrt_module_unregister(TavroRTC::JHModule::kModuleName) < 0) std::abort();
}

#ifndef _WIN32
void unregister_module_at_unload(void*) { unregister_module(); }
#endif

int register_module() {
    if (kvrt_module_register(TavroRTC::JHModule::kModuleName, &TavroRTC::JHModule::control) < 0)
        std::abort();
#ifdef _WIN32
    std::atexit(&unregister_module);
#else
    // A module that stays registered after its library is gone leaves the
    // host a callback into unmapped code: without its exit handler the
    // registration is as good as failed.
    if (__cxa_atexit(&unregister_module_at_unload, nullptr, &__dso_handle) != 0) std::abort();
#endif
    return 0;
}

}  // namespace

#ifdef _WIN32

// Thread attach and detach notifications are of no use to the extension.
// The result of switching them off is not looked at: it fails for every DLL
// with a TLS directory, and the MinGW runtime always gives the DLL one. Every
// notification succeeds. C linkage: the runtime's start-up code calls the
// entry by its plain name.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) static_cast<void>(DisableThreadLibraryCalls(instance));
    return TRUE;
}

// An entry in the runtime's table of C initialisers (.CRT$XIA to .CRT$XIZ,
// run in name order by the DLL's start-up code before the C++ constructors).
// Kept by the linker although nothing refers to it.
#if defined(_MSC_VER)
#pragma section(".CRT$XIU", long, read)
extern "C" __declspec(allocate(".CRT$XIU")) int (*const tavro_ci_register_entry)(void) = &register_module;
#pragma comment(linker, "/include:tavro_ci_register_entry")
#else
extern "C" __attribute__((section(".CRT$XIU"), used)) int (*const tavro_ci_register_entry)(void) =
    &register_module;
#endif

#else

// Priority 101 is the earliest available to programs; C++ static
// constructors run at the default (lowest) priority, after it.
__attribute__((constructor(101))) static void tavro_ci_module_initialiser() { register_module(); }

#endif
