// Load-time registration of the extension with the host core.
//
// The initialiser runs as a C-level initialiser, before the library's C++
// static constructors (among them the engine's layer registrations): on ELF
// targets through a prioritised constructor, on Windows through the C
// initialiser section of the runtime, which runs before the C++ one. Both
// complete before the load returns to the host.
#include <cstdlib>

#include "modules/content_inspect/module_control.h"
#include "tavro/kvrt_module.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void unregister_module() {
    if (kvrt_module_unregister(TavroRTC::JHModule::kModuleName) < 0) std::abort();
}

int register_module() {
    if (kvrt_module_register(TavroRTC::JHModule::kModuleName, &TavroRTC::JHModule::control) < 0)
        std::abort();
    std::atexit(&unregister_module);
    return 0;
}

}  // namespace

#ifdef _WIN32

// Thread attach and detach notifications are of no use to the extension.
// C linkage: the runtime's start-up code calls the entry by its plain name.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

#pragma section(".CRT$XIU", long, read)
extern "C" __declspec(allocate(".CRT$XIU")) int (*const tavro_ci_register_entry)(void) = &register_module;
#pragma comment(linker, "/include:tavro_ci_register_entry")

#else

// Priority 101 is the earliest available to programs; C++ static
// constructors run at the default (lowest) priority, after it.
__attribute__((constructor(101))) static void tavro_ci_module_initialiser() { register_module(); }

#endif
