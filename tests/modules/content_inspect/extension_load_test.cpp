// Loads the built extension as a host does and drives it through the
// callback it registers at load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "i420_fixture.h"
#include "modules/content_inspect/jh_wrapper.h"
#include "tavro/kvrt_module.h"

using TavroRTC::JHModule::JHWrapper;

namespace {
int32_t other_callback(void*, kvrt_control_record*) { return 0; }
}  // namespace

TEST(ExtensionLoad, RegistersAtLoadAndUnregistersAtUnload) {
    ASSERT_EQ(kvrt_module_find("tavro_ci_extension"), nullptr);
    void* handle = dlopen(TAVRO_CI_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();

    kvrt_control_fn control = kvrt_module_find("tavro_ci_extension");
    ASSERT_NE(control, nullptr);
    // The name is taken while the extension is loaded.
    EXPECT_LT(kvrt_module_register("tavro_ci_extension", &other_callback), 0);
    // Nothing of the extension's own is exported: the callback is the only way in.
    EXPECT_EQ(dlsym(handle, "_ZN8TavroRTC8JHModule7controlEPvP19kvrt_control_record"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN14TAVRO_ZOVUVIDE19create_embedded_netEPKv"), nullptr);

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

    kvrt_control_record destroy{KVRT_CONTROL_DESTROY, 0, object};
    EXPECT_EQ(control(nullptr, &destroy), 0);

    // Unloading runs the exit handler, which gives the name back.
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(kvrt_module_find("tavro_ci_extension"), nullptr);
}

// A failed registration at load, or a failed unregistration at unload,
// aborts the process: the host must never hold a module it cannot reach
// or lose one it still lists.
TEST(ExtensionLoadDeathTest, AbortsWhenTheNameIsTakenAtLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (kvrt_module_register("tavro_ci_extension", &other_callback) != 0) std::_Exit(3);
            dlopen(TAVRO_CI_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGABRT), "");
}

TEST(ExtensionLoadDeathTest, AbortsWhenUnregisteringFailsAtUnload) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void* handle = dlopen(TAVRO_CI_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr || kvrt_module_unregister("tavro_ci_extension") != 0) std::_Exit(3);
            dlclose(handle);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGABRT), "");
}
