/*
 * Loads a shared library, finds the control callback registered under a fixed module name and
 * sends create and destroy requests through it. load() has to succeed first: without a callback
 * create() returns null and destroy() does nothing. Objects must be destroyed before the host,
 * whose destructor unloads the library that holds their code. The stdout redirection swaps
 * descriptors and flushes both stream layers around each switch, so buffered text ends up where
 * stdout pointed when it was printed.
 */
#include "extension_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace tavro_inspect {

namespace {
constexpr char kLibraryName[] = "libtavro_ci_extension.so";

void flush_all_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}
}  // namespace

std::string executable_directory() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink adds no terminator and cuts a long path without an error, so a result that fills
    // all 4095 bytes counts as cut and gives an empty string.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return std::string();
    std::string path(buf.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ExtensionHost::~ExtensionHost() {
    // Unloading runs the extension's exit handler, which unregisters it.
    if (handle_ != nullptr) dlclose(handle_);
}

bool ExtensionHost::load(const std::string& library_path, std::string* error) {
    std::string path = library_path;
    if (path.empty()) {
        const std::string dir = executable_directory();
        if (dir.empty()) {
            *error = "cannot locate the executable's directory";
            return false;
        }
        // Beside the executable in the build tree; installed, in the module
        // directory relative to the executable's.
        path = dir + "/" + kLibraryName;
#ifdef TAVRO_INSPECT_MODULE_DIR
        const std::string installed = dir + "/" TAVRO_INSPECT_MODULE_DIR "/" + kLibraryName;
        if (access(path.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) path = installed;
#endif
    }
    {
        // Loading builds nothing, but keep any start-up output off stdout.
        StdoutToStderr quiet;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        const char* why = dlerror();
        *error = "cannot load the extension: " + std::string(why != nullptr ? why : path);
        return false;
    }
    control_ = kvrt_module_find(TAVRO_CI_MODULE_NAME);
    if (control_ == nullptr) {
        *error = "the extension '" + path + "' did not register '" + TAVRO_CI_MODULE_NAME + "'";
        // The library stays loaded after this failure; the destructor closes it.
        return false;
    }
    return true;
}

tavro::ExtensionObject* ExtensionHost::create() {
    if (control_ == nullptr) return nullptr;
    void* object = nullptr;
    // The callback stores the new object's address through this pointer, whereas destroy() passes
    // the object itself.
    kvrt_control_record record{KVRT_CONTROL_CREATE, 0, &object};
    if (control_(nullptr, &record) != 0) return nullptr;
    return static_cast<tavro::ExtensionObject*>(object);
}

void ExtensionHost::destroy(tavro::ExtensionObject* object) {
    if (control_ == nullptr) return;
    kvrt_control_record record{KVRT_CONTROL_DESTROY, 0, object};
    control_(nullptr, &record);
}

StdoutRedirect::StdoutRedirect(int target) {
    flush_all_stdout();
    saved_ = dup(STDOUT_FILENO);
    // If the switch fails, the copy is closed and saved_ is -1, which tells the destructor that
    // there is nothing to restore.
    if (saved_ >= 0 && dup2(target, STDOUT_FILENO) < 0) {
        close(saved_);
        saved_ = -1;
    }
}

StdoutRedirect::~StdoutRedirect() {
    if (saved_ < 0) return;
    // Must come before dup2: text still buffered would otherwise go to the original stdout.
    flush_all_stdout();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

StdoutToStderr::StdoutToStderr() : StdoutRedirect(STDERR_FILENO) {}

}  // namespace tavro_inspect
