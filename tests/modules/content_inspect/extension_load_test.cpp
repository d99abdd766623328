// Loads the built extension as a host does and drives it through the
// callback it registers at load.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "i420_fixture.h"
#include "modules/content_inspect/jh_wrapper.h"
#include "tavro/kvrt_module.h"

using TavroRTC::JHModule::JHWrapper;

namespace {
int32_t other_callback(void*, kvrt_control_record*) { return 0; }

// The platform's library loader. On Windows the extension is loaded by file
// name from the program's directory, as a host would.
#ifdef _WIN32
void* load_extension() { return reinterpret_cast<void*>(LoadLibraryA(TAVRO_CI_EXTENSION_PATH)); }
bool unload_extension(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) != 0; }
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
const char* load_error() { return "LoadLibrary failed"; }
// abort() ends a Windows process with exit status 3.
const auto kAborted = testing::ExitedWithCode(3);
#else
void* load_extension() { return dlopen(TAVRO_CI_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL); }
bool unload_extension(void* handle) { return dlclose(handle) == 0; }
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
const char* load_error() { return dlerror(); }
const auto kAborted = testing::KilledBySignal(SIGABRT);
#endif
// Exit status of a death-test child whose set-up went wrong (not an abort).
constexpr int kSetupFailed = 4;
}  // namespace

TEST(ExtensionLoad, RegistersAtLoadAndUnregistersAtUnload) {
    ASSERT_EQ(kvrt_module_find("tavro_ci_extension"), nullptr);
    void* handle = load_extension();
    ASSERT_NE(handle, nullptr) << load_error();

    kvrt_control_fn control = kvrt_module_find("tavro_ci_extension");
    ASSERT_NE(control, nullptr);
    // The name is taken while the extension is loaded.
    EXPECT_LT(kvrt_module_register("tavro_ci_extension", &other_callback), 0);
    // Nothing of the extension's own is exported: the callback is the only way in.
    EXPECT_EQ(find_symbol(handle, "_ZN8TavroRTC8JHModule7controlEPvP19kvrt_control_record"), nullptr);
    EXPECT_EQ(find_symbol(handle, "_ZN14TAVRO_ZOVUVIDE19create_embedded_netEPKv"), nullptr);

    void* slot = nullptr;
    kvrt_control_record create{KVRT_CONTROL_CREATE, 0, &slot};
    ASSERT_EQ(control(nullptr, &create), 0);
    auto* object = static_cast<JHWrapper*>(slot);
    ASSERT_NE(object, nullptr);
    kvrt_control_record unknown{1003, 0, &slot};
    EXPECT_EQ(control(nullptr, &unknown), -1);

    tavro_test::I420Buffer buf(128, 96, 128, 64, 120, 100, 150);
    float scores[3] = {};
    EXPECT_FALSE(object->process(buf.frame(), scores));  // before init
    ASSERT_TRUE(object->init());
    EXPECT_TRUE(object->process(buf.frame(), scores));
    EXPECT_NEAR(scores[0] + scores[1] + scores[2], 1.0f, 1e-4f);
    // Threads started and ended while the extension is loaded (on Windows:
    // thread notifications, which the extension need not get) leave it working.
    float on_thread[3] = {};
    bool thread_ok = false;
    std::thread([&] { thread_ok = object->process(buf.frame(), on_thread); }).join();
    EXPECT_TRUE(thread_ok);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(on_thread[i], scores[i]) << "score " << i;

    kvrt_control_record destroy{KVRT_CONTROL_DESTROY, 0, object};
    EXPECT_EQ(control(nullptr, &destroy), 0);

    // Unloading runs the exit handler, which gives the name back.
    ASSERT_TRUE(unload_extension(handle));
    EXPECT_EQ(kvrt_module_find("tavro_ci_extension"), nullptr);
}

// A failed registration at load, or a failed unregistration at unload,
// aborts the process: the host must never hold a module it cannot reach
// or lose one it still lists.
TEST(ExtensionLoadDeathTest, AbortsWhenTheNameIsTakenAtLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (kvrt_module_register("tavro_ci_extension", &other_callback) != 0) std::_Exit(kSetupFailed);
            load_extension();
            std::_Exit(0);
        },
        kAborted, "");
}

TEST(ExtensionLoadDeathTest, AbortsWhenUnregisteringFailsAtUnload) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void* handle = load_extension();
            if (handle == nullptr || kvrt_module_unregister("tavro_ci_extension") != 0) std::_Exit(kSetupFailed);
            unload_extension(handle);
            std::_Exit(0);
        },
        kAborted, "");
}
