// A minimal host: loads the content-inspection extension, creates one
// extension object through the control callback the extension registered
// with the host core, scores one synthetic frame and tears everything down.
//
//   minimal_host [MODULE]    (default: the module of the installed package)
#include <cstdint>
#include <cstdio>
#include <vector>

#include <tavro/content_inspect.h>
#include <tavro/kvrt_module.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Loading the module is all it takes: it registers its callback while it
// loads and unregisters it when it is unloaded.
struct Module {
#ifdef _WIN32
    HMODULE handle = nullptr;
    explicit Module(const char* path) : handle(LoadLibraryA(path)) {}
    ~Module() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    static const char* error() { return "LoadLibrary failed"; }
#else
    void* handle = nullptr;
    explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle != nullptr) dlclose(handle);
    }
    static const char* error() { return dlerror(); }
#endif
};

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TAVRO_CI_MODULE_PATH;
    Module module(path);
    if (module.handle == nullptr) {
        std::fprintf(stderr, "minimal_host: cannot load %s: %s\n", path, Module::error());
        return 1;
    }
    kvrt_control_fn control = kvrt_module_find(TAVRO_CI_MODULE_NAME);
    if (control == nullptr) {
        std::fprintf(stderr, "minimal_host: %s did not register %s\n", path, TAVRO_CI_MODULE_NAME);
        return 1;
    }

    void* slot = nullptr;
    kvrt_control_record create = {KVRT_CONTROL_CREATE, 0, &slot};
    if (control(nullptr, &create) != 0 || slot == nullptr) {
        std::fprintf(stderr, "minimal_host: the extension created no object\n");
        return 1;
    }
    auto* object = static_cast<tavro::ExtensionObject*>(slot);

    // A 320 x 240 frame: a diagonal luma ramp over constant chroma.
    const int32_t width = 320, height = 240;
    std::vector<uint8_t> y(size_t{width} * height), u(size_t{width / 2} * (height / 2), 96),
        v(u.size(), 160);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) y[size_t(r) * width + c] = uint8_t((r + c) & 0xff);
    const tavro_ci_frame frame = {y.data(), u.data(), v.data(), width, height, width, width / 2};

    float scores[TAVRO_CI_SCORE_COUNT] = {};
    const bool ok = object->init() && object->process(frame, scores);

    kvrt_control_record destroy = {KVRT_CONTROL_DESTROY, 0, object};
    control(nullptr, &destroy);
    if (!ok) {
        std::fprintf(stderr, "minimal_host: the frame was not inspected\n");
        return 1;
    }
    std::printf("scores: %.6f %.6f %.6f\n", scores[0], scores[1], scores[2]);
    return 0;
}
