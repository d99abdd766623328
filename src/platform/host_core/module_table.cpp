// Stand-in for the host core library: a process-wide table from module name
// to control callback.
//
// The table is a plain static array guarded by a mutex, both constant-
// initialised and trivially destructible, so it is usable from any static
// constructor and from exit handlers that run after other static objects of
// the process have been destroyed (an extension unregisters itself at exit).
#define KVRT_CORE_BUILD 1
#include "tavro/kvrt_module.h"

#include <cstring>
#include <mutex>

namespace {

struct Entry {
    char name[KVRT_MODULE_NAME_MAX + 1];
    kvrt_control_fn callback;  // null: free slot
};

std::mutex g_lock;
Entry g_entries[KVRT_MODULE_MAX];

// Length of `name` if it is a usable module name, else 0.
size_t valid_name_length(const char* name) {
    if (name == nullptr) return 0;
    size_t n = 0;
    while (n <= KVRT_MODULE_NAME_MAX && name[n] != '\0') ++n;
    return n > KVRT_MODULE_NAME_MAX ? 0 : n;
}

Entry* find_locked(const char* name) {
    for (Entry& e : g_entries)
        if (e.callback != nullptr && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

}  // namespace

extern "C" {

int kvrt_module_register(const char* name, kvrt_control_fn callback) {
    const size_t n = valid_name_length(name);
    if (n == 0 || callback == nullptr) return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    if (find_locked(name) != nullptr) return -2;
    for (Entry& e : g_entries) {
        if (e.callback == nullptr) {
            std::memcpy(e.name, name, n + 1);
            e.callback = callback;
            return 0;
        }
    }
    return -3;
}

int kvrt_module_unregister(const char* name) {
    if (valid_name_length(name) == 0) return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    Entry* e = find_locked(name);
    if (e == nullptr) return -2;
    e->callback = nullptr;
    e->name[0] = '\0';
    return 0;
}

kvrt_control_fn kvrt_module_find(const char* name) {
    if (valid_name_length(name) == 0) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    Entry* e = find_locked(name);
    return e != nullptr ? e->callback : nullptr;
}

}  // extern "C"
