// Loads the content-inspection extension the way a host does: dlopen of the
// library next to the executable, the control callback found by module name
// in the host core, objects created and destroyed through control codes.
#pragma once

#include <string>

#include "tavro/content_inspect.h"
#include "tavro/kvrt_module.h"

namespace tavro_inspect {

class ExtensionHost {
public:
    ExtensionHost() = default;
    ~ExtensionHost();
    ExtensionHost(const ExtensionHost&) = delete;
    ExtensionHost& operator=(const ExtensionHost&) = delete;

    // Loads `library_path`, or when empty libtavro_ci_extension.so from the
    // directory of the running executable (installed: from the library
    // directory beside it). False with a message.
    bool load(const std::string& library_path, std::string* error);

    // Control code 1001; null on failure.
    tavro::ExtensionObject* create();
    // Control code 1002.
    void destroy(tavro::ExtensionObject* object);

private:
    void* handle_ = nullptr;
    kvrt_control_fn control_ = nullptr;
};

// Directory of the running executable (from /proc/self/exe), or empty.
std::string executable_directory();

// Points standard output at descriptor `target` for its lifetime. Both C and
// C++ streams are flushed at each switch.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int target);
    ~StdoutRedirect();
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

private:
    int saved_ = -1;
};

// Standard output pointed at standard error, so that the engine's
// diagnostics never mix with the command's data lines.
class StdoutToStderr : public StdoutRedirect {
public:
    StdoutToStderr();
};

}  // namespace tavro_inspect
