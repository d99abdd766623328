// A small host whose core keeps its module registry the way real host cores
// do: in a function-local static std::map, built at the first registration
// and destroyed among the program's static objects at exit. The program
// defines the host core functions itself and exports them, so the extension
// it loads registers here rather than in the stand-in core.
//
//   static_registry_host EXTENSION exit      load, use an object, return from main
//   static_registry_host EXTENSION dlclose   the same, then unload before returning
//
// Exit status 0 when the extension unregistered while the registry was
// alive: at dlclose, or at exit before the registry's destructor. Otherwise
// the registry reports it (status 3: destroyed with the module still in it)
// or the extension aborts because unregistering failed (status 134).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tavro/content_inspect.h"
#include "tavro/kvrt_module.h"

namespace {

constexpr int kStillRegisteredAtExit = 3;
constexpr int kSetupFailed = 4;

// Trivially destructible, so it can be read after the registry is gone.
bool g_registry_destroyed = false;

struct Registry {
    std::map<std::string, kvrt_control_fn> modules;
    ~Registry() {
        g_registry_destroyed = true;
        if (!modules.empty()) {
            std::fprintf(stderr, "host: registry destroyed while '%s' is still registered\n",
                         modules.begin()->first.c_str());
            std::_Exit(kStillRegisteredAtExit);
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

int fail(const char* what) {
    std::fprintf(stderr, "host: %s\n", what);
    return kSetupFailed;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kvrt_module_register(const char* name, kvrt_control_fn callback) {
    if (name == nullptr || callback == nullptr) return -1;
    return registry().modules.emplace(name, callback).second ? 0 : -2;
}

__attribute__((visibility("default"))) int kvrt_module_unregister(const char* name) {
    if (g_registry_destroyed) {
        std::fprintf(stderr, "host: '%s' unregisters after the registry was destroyed\n", name);
        return -1;
    }
    if (name == nullptr) return -1;
    return registry().modules.erase(name) == 1 ? 0 : -2;
}

__attribute__((visibility("default"))) kvrt_control_fn kvrt_module_find(const char* name) {
    if (g_registry_destroyed || name == nullptr) return nullptr;
    auto it = registry().modules.find(name);
    return it == registry().modules.end() ? nullptr : it->second;
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "exit") != 0 && std::strcmp(argv[2], "dlclose") != 0))
        return fail("usage: static_registry_host EXTENSION exit|dlclose");
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail(dlerror());
    kvrt_control_fn control = kvrt_module_find(TAVRO_CI_MODULE_NAME);
    if (control == nullptr) return fail("the extension did not register with this host's core");

    // One object through its whole life, so that the extension's own static
    // state (layer registry, processor features) exists at exit as well.
    void* slot = nullptr;
    kvrt_control_record create{KVRT_CONTROL_CREATE, 0, &slot};
    if (control(nullptr, &create) != 0 || slot == nullptr) return fail("control code 1001 failed");
    auto* object = static_cast<tavro::ExtensionObject*>(slot);
    if (!object->init()) return fail("init failed");
    std::vector<uint8_t> planes(64 * 48 * 3 / 2, 128);
    const tavro_ci_frame frame{planes.data(), planes.data() + 64 * 48, planes.data() + 64 * 48 + 32 * 24,
                               64, 48, 64, 32};
    float scores[TAVRO_CI_SCORE_COUNT];
    if (!object->process(frame, scores)) return fail("process failed");
    kvrt_control_record destroy{KVRT_CONTROL_DESTROY, 0, object};
    if (control(nullptr, &destroy) != 0) return fail("control code 1002 failed");

    if (std::strcmp(argv[2], "dlclose") == 0) {
        if (dlclose(handle) != 0) return fail(dlerror());
        if (kvrt_module_find(TAVRO_CI_MODULE_NAME) != nullptr) return fail("still registered after dlclose");
    }
    return 0;
}
