// The public host header (tavro/content_inspect.h) against the module's own
// definitions: a host that includes it must meet the extension at the same
// name, frame layout and virtual slots.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "i420_fixture.h"
#include "modules/content_inspect/jh_wrapper.h"
#include "modules/content_inspect/module_control.h"
#include "tavro/content_inspect.h"
#include "vtable_slot.h"

using TavroRTC::JHModule::JHWrapper;

TEST(HostHeader, ModuleNameAndScoreCount) {
    EXPECT_STREQ(TAVRO_CI_MODULE_NAME, TavroRTC::JHModule::kModuleName);
    EXPECT_EQ(TAVRO_CI_SCORE_COUNT, 3);
}

TEST(HostHeader, FrameDescriptorMatchesFieldByField) {
    static_assert(sizeof(tavro_ci_frame) == 40 && sizeof(I420Frame) == 40, "40-byte frame descriptor");
    static_assert(alignof(tavro_ci_frame) == alignof(I420Frame), "frame alignment");
    static_assert(std::is_trivially_copyable<tavro_ci_frame>::value, "passed by value as plain bytes");
#define TAVRO_SAME_FIELD(f)                                                                        \
    static_assert(std::is_same<decltype(tavro_ci_frame::f), decltype(I420Frame::f)>::value, #f); \
    EXPECT_EQ(offsetof(tavro_ci_frame, f), offsetof(I420Frame, f)) << #f
    TAVRO_SAME_FIELD(y);
    TAVRO_SAME_FIELD(u);
    TAVRO_SAME_FIELD(v);
    TAVRO_SAME_FIELD(width);
    TAVRO_SAME_FIELD(height);
    TAVRO_SAME_FIELD(y_stride);
    TAVRO_SAME_FIELD(uv_stride);
#undef TAVRO_SAME_FIELD
    EXPECT_EQ(offsetof(tavro_ci_frame, uv_stride), 36u);
}

#if TAVRO_TEST_HAVE_VTABLE_SLOT
TEST(HostHeader, ObjectSlotsMatchTheExtensionObject) {
    using tavro_test::vtable_slot;
    static_assert(std::is_polymorphic<tavro::ExtensionObject>::value, "virtual object");
    static_assert(!std::is_destructible<tavro::ExtensionObject>::value, "hosts destroy through the callback");
    EXPECT_EQ(sizeof(tavro::ExtensionObject), sizeof(void*));  // nothing but the vtable pointer
    EXPECT_EQ(vtable_slot(&tavro::ExtensionObject::init), vtable_slot(&JHWrapper::init));
    EXPECT_EQ(vtable_slot(&tavro::ExtensionObject::process), vtable_slot(&JHWrapper::process));
    EXPECT_EQ(vtable_slot(&tavro::ExtensionObject::init), 2);  // after the two destructor entries
    EXPECT_EQ(vtable_slot(&tavro::ExtensionObject::process), 3);
}
#endif

namespace {

// An extension object that records which operation the host reached and
// what it was given.
struct Probe : JHWrapper {
    bool* destroyed;
    int inits = 0, processes = 0;
    I420Frame seen{};
    float* seen_scores = nullptr;

    explicit Probe(bool* d) : destroyed(d) {}
    ~Probe() override { *destroyed = true; }
    bool init() override {
        ++inits;
        return true;
    }
    bool process(I420Frame frame, float* scores) override {
        ++processes;
        seen = frame;
        seen_scores = scores;
        return false;
    }
};

}  // namespace

// Calls through the host's declaration land on the object's own operations,
// with the frame descriptor intact after being passed by value; control code
// 1002 runs the object's destructor.
TEST(HostHeader, CallsThroughTheHostViewReachTheObject) {
    bool destroyed = false;
    void* slot = static_cast<JHWrapper*>(new Probe(&destroyed));
    auto* host = static_cast<tavro::ExtensionObject*>(slot);
    auto* probe = static_cast<Probe*>(static_cast<JHWrapper*>(slot));

    EXPECT_TRUE(host->init());
    EXPECT_EQ(probe->inits, 1);
    EXPECT_EQ(probe->processes, 0);

    static const uint8_t planes[3] = {1, 2, 3};
    const tavro_ci_frame frame{&planes[0], &planes[1], &planes[2], 641, 479, 704, 352};
    float scores[3];
    EXPECT_FALSE(host->process(frame, scores));
    EXPECT_EQ(probe->inits, 1);
    ASSERT_EQ(probe->processes, 1);
    EXPECT_EQ(probe->seen.y, &planes[0]);
    EXPECT_EQ(probe->seen.u, &planes[1]);
    EXPECT_EQ(probe->seen.v, &planes[2]);
    EXPECT_EQ(probe->seen.width, 641);
    EXPECT_EQ(probe->seen.height, 479);
    EXPECT_EQ(probe->seen.y_stride, 704);
    EXPECT_EQ(probe->seen.uv_stride, 352);
    EXPECT_EQ(probe->seen_scores, scores);

    kvrt_control_record destroy{KVRT_CONTROL_DESTROY, 0, slot};
    EXPECT_EQ(TavroRTC::JHModule::control(nullptr, &destroy), 0);
    EXPECT_TRUE(destroyed);
}

// The real object driven only through the host header gives the scores the
// module's own class gives.
TEST(HostHeader, RealObjectScoresThroughTheHostView) {
    void* slot = nullptr;
    kvrt_control_record create{KVRT_CONTROL_CREATE, 0, &slot};
    ASSERT_EQ(TavroRTC::JHModule::control(nullptr, &create), 0);
    auto* host = static_cast<tavro::ExtensionObject*>(slot);
    tavro_test::I420Buffer buf(96, 64, 100, 50, 90, 140, 110);
    const I420Frame f = buf.frame();
    const tavro_ci_frame frame{f.y, f.u, f.v, f.width, f.height, f.y_stride, f.uv_stride};

    float scores[TAVRO_CI_SCORE_COUNT] = {};
    testing::internal::CaptureStdout();  // the builder's diagnostics
    EXPECT_FALSE(host->process(frame, scores));  // before init
    ASSERT_TRUE(host->init());
    ASSERT_TRUE(host->process(frame, scores));
    float direct[3] = {};
    ASSERT_TRUE(static_cast<JHWrapper*>(slot)->process(f, direct));
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(scores[0] + scores[1] + scores[2], 1.0f, 1e-4f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scores[i], direct[i]) << "score " << i;

    kvrt_control_record destroy{KVRT_CONTROL_DESTROY, 0, slot};
    EXPECT_EQ(TavroRTC::JHModule::control(nullptr, &destroy), 0);
}
