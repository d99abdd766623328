// The content inspector and the extension object, linked in directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "i420_fixture.h"
#include "vtable_slot.h"
#include "libTavroAI/net.h"
#include "modules/content_inspect/jh_wrapper.h"
#include "modules/content_inspect/module_control.h"

using TavroRTC::JHModule::JHWrapper;
using TavroRTC::JHModule::control;
using tavro_test::I420Buffer;

namespace {

// The tests compare these with the whole captured stdout, trailing newline included, so a reworded
// message or one extra printed line fails the reject cases.
const char kStrideMessage[] = "stride should be larger than input w, pls check\n";
const char kInvalidMessage[] = "input is invalid or initialization failed, pls check\n";
const char kResizeMessage[] = "resize failed, pls check\n";

// The record carries the address of a local slot, and control stores the new object there. The
// cast from void* is valid only while control stores exactly a JHWrapper*. EXPECT does not end the
// test, so a refused create still returns whatever the slot holds, which starts as null.
JHWrapper* create_object() {
    void* slot = nullptr;
    kvrt_control_record record{KVRT_CONTROL_CREATE, 0, &slot};
    EXPECT_EQ(control(nullptr, &record), 0);
    return static_cast<JHWrapper*>(slot);
}

// Unlike create, the record holds the object pointer itself here, not the address of a slot. The
// pointer must not be used afterwards.
void destroy_object(JHWrapper* object) {
    kvrt_control_record record{KVRT_CONTROL_DESTROY, 0, object};
    EXPECT_EQ(control(nullptr, &record), 0);
}

// One built and warmed-up inspector shared by the frame tests: building
// and the first run print the engine's diagnostics, later frames nothing.
class InspectorTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The warm-up frame must go through here: the
    // engine's first run prints diagnostics, and the later tests compare captured output exactly,
    // some with an empty string.
    static void SetUpTestSuite() {
        inspector_ = new ZOVuvideImpl();
        ASSERT_TRUE(inspector_->init(nullptr));
        I420Buffer warmup(64, 48, 64, 32);
        float scores[3];
        ASSERT_TRUE(inspector_->process(warmup.frame(), scores));
    }
    static void TearDownTestSuite() {
        delete inspector_;
        inspector_ = nullptr;
    }

    // Runs process and returns what it printed.
    static std::string process(const I420Frame& frame, bool* ok, float* scores) {
        // gtest allows one stdout capture at a time, so a test that calls this helper must not
        // already be capturing.
        testing::internal::CaptureStdout();
        *ok = inspector_->process(frame, scores);
        return testing::internal::GetCapturedStdout();
    }

    // Each frame overwrites the image buffer of this one object, so a test that reads image or
    // calls run on it sees the pixels of the last frame that was converted.
    static ZOVuvideImpl* inspector_;
};
ZOVuvideImpl* InspectorTest::inspector_ = nullptr;

}  // namespace

TEST(ControlCallback, CodesAndNullObjects) {
    void* slot = nullptr;
    // 1000 and 1003 sit directly beside the valid codes 1001 and 1002. The record offers a usable
    // slot, so the code alone can be the reason for the -1.
    for (int32_t code : {0, 1000, 1003, -1001}) {
        kvrt_control_record record{code, 0, &slot};
        EXPECT_EQ(control(nullptr, &record), -1) << "code " << code;
        EXPECT_EQ(slot, nullptr) << "code " << code << " created an object";
    }
    // Destroying null counts as success, as delete does on a null pointer, while create without a
    // slot is an error.
    kvrt_control_record destroy_null{KVRT_CONTROL_DESTROY, 0, nullptr};
    EXPECT_EQ(control(nullptr, &destroy_null), 0);
    // A create request without a slot has nowhere to put the object.
    kvrt_control_record create_null{KVRT_CONTROL_CREATE, 0, nullptr};
    EXPECT_EQ(control(nullptr, &create_null), -1);
    EXPECT_EQ(control(nullptr, nullptr), -1);

    JHWrapper* object = create_object();
    ASSERT_NE(object, nullptr);
    // The wrapper starts without an inspector; init supplies it. This is the state the next test
    // calls process in.
    EXPECT_EQ(object->inspector, nullptr);
    destroy_object(object);
}

TEST(ControlCallback, ProcessBeforeInitIsRefusedSilently) {
    JHWrapper* object = create_object();
    I420Buffer buf(64, 48, 64, 32);
    // A softmax score lies between 0 and 1, so a -7 that survives the call shows that nothing was
    // written.
    float scores[3] = {-7, -7, -7};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(object->process(buf.frame(), scores));
    ZOVuvideImpl bare;  // no init: no network
    EXPECT_FALSE(bare.process(buf.frame(), scores));
    // The Y plane here has 64 * 48 = 3072 bytes, far fewer than the 224 * 224 * 3 = 150528 of a
    // network input. The call therefore depends on run refusing for want of a net before it reads
    // any pixel.
    EXPECT_FALSE(bare.run(buf.y.data(), scores));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(scores[0], -7);
    destroy_object(object);
}

TEST(ControlCallback, TwoObjectsOwnIndependentInspectorsAndNets) {
    JHWrapper* a = create_object();
    JHWrapper* b = create_object();
    ASSERT_TRUE(a->init());
    ASSERT_TRUE(b->init());
    ASSERT_NE(a->inspector, b->inspector);
    // The wrapper exposes its inspector only through the interface type, so the cast to the
    // concrete class is needed to reach net.
    auto* ia = dynamic_cast<ZOVuvideImpl*>(a->inspector);
    auto* ib = dynamic_cast<ZOVuvideImpl*>(b->inspector);
    ASSERT_NE(ia, nullptr);
    ASSERT_NE(ib, nullptr);
    ASSERT_NE(ia->net, nullptr);
    ASSERT_NE(ib->net, nullptr);
    EXPECT_NE(ia->net.get(), ib->net.get());
    // A count of one shows that the inspector is the sole owner, with no cache or second object
    // holding the same net.
    EXPECT_EQ(ia->net.use_count(), 1);

    // Re-initialising replaces the inspector; the other object is untouched.
    ASSERT_TRUE(a->init());
    // Only non-null is checked: the allocator may hand out a freed address again, so comparing
    // with the old pointer would prove nothing. From here on ia must not be used.
    EXPECT_NE(a->inspector, nullptr);

    I420Buffer buf(96, 64, 96, 48, 100, 110, 140);
    float sa[3] = {}, sb[3] = {};
    // Object a goes first, so anything b borrowed from it would be gone when b scores the frame. A
    // newly built inspector then supplies the reference scores.
    destroy_object(a);
    EXPECT_TRUE(b->process(buf.frame(), sb));
    ZOVuvideImpl fresh;
    ASSERT_TRUE(fresh.init(nullptr));
    EXPECT_TRUE(fresh.process(buf.frame(), sa));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(sa[i], sb[i]) << "score " << i;
    destroy_object(b);
}

TEST(Inspector, InitAgainReplacesAndReleasesTheNet) {
    ZOVuvideImpl impl;
    testing::internal::CaptureStdout();  // the builder's diagnostics
    ASSERT_TRUE(impl.init(nullptr));
    // A weak pointer watches the first net without keeping it alive. It expires only when the last
    // shared owner lets go, so a leftover reference after the second init shows up below.
    std::weak_ptr<TAVRO_ZOVUVIDE::Net> first = impl.net;
    ASSERT_TRUE(impl.init(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(first.expired()) << "the first net is still alive";
    ASSERT_NE(impl.net, nullptr);
    // get_deleter returns null unless the stored deleter has exactly this type, so this pins that
    // the net is released through NsfwMobileDeleter and not by a plain delete.
    EXPECT_NE(std::get_deleter<NsfwMobileDeleter>(impl.net), nullptr);
}

TEST(Inspector, VersionText) {
    // The text is available without init, and asking twice must give the same answer.
    ZOVuvideImpl impl;
    const std::string v = impl.version();
    EXPECT_EQ(v, "Unknown version(only for test)");
    EXPECT_EQ(v.size(), 30u);
    EXPECT_EQ(impl.version(), v);
}

// Frame descriptions that must be refused, each with its message.
struct RejectCase {
    const char* name;
    int32_t width, height, y_stride, uv_stride;
    int null_plane;  // 0 none, 1 y, 2 u, 3 v
    const char* message;
};

// Each row breaks one condition and satisfies the others, so the message tells which check refused
// it. For example, width 640 needs 320 chroma bytes per row and the first row offers 319. The
// 40000 rows have valid planes and strides, so they pass the argument checks and fail only in the
// scaler.
static const RejectCase kRejectCases[] = {
    {"uv_stride_below_half_width", 640, 480, 640, 319, 0, kStrideMessage},
    {"y_stride_below_width", 640, 480, 639, 320, 0, kStrideMessage},
    {"odd_width_needs_rounded_up_chroma", 641, 480, 641, 320, 0, kStrideMessage},  // reads 321 chroma bytes per row
    {"null_v_with_valid_strides", 640, 480, 640, 320, 3, kInvalidMessage},
    {"null_u", 640, 480, 640, 320, 2, kInvalidMessage},
    {"null_y", 640, 480, 640, 320, 1, kInvalidMessage},
    {"zero_width", 0, 480, 640, 320, 0, kInvalidMessage},
    {"zero_height", 640, 0, 640, 320, 0, kInvalidMessage},
    {"negative_width", -64, 48, 64, 32, 0, kInvalidMessage},
    {"negative_height", 64, -48, 64, 32, 0, kInvalidMessage},
    {"wider_than_the_scaler_takes", 40000, 2, 40000, 20000, 0, kResizeMessage},  // limit 32768
    {"taller_than_the_scaler_takes", 2, 40000, 2, 1, 0, kResizeMessage},
};

TEST_F(InspectorTest, RejectsBadFramesWithTheirMessage) {
    for (const RejectCase& c : kRejectCases) {
        // Sizes that are not positive get a 64 x 48 buffer, and the bad values are then written
        // into the descriptor alone. The planes stay real memory, so the refusal comes from the
        // described size and not from missing data.
        I420Buffer buf(c.width > 0 ? c.width : 64, c.height > 0 ? c.height : 48, c.y_stride, c.uv_stride);
        I420Frame f = buf.frame();
        f.width = c.width;
        f.height = c.height;
        if (c.null_plane == 1) f.y = nullptr;
        if (c.null_plane == 2) f.u = nullptr;
        if (c.null_plane == 3) f.v = nullptr;
        float scores[3] = {-7, -7, -7};
        bool ok = true;
        EXPECT_EQ(process(f, &ok, scores), c.message) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(scores[0], -7) << c.name << ": scores written on failure";
    }
}

// Frame descriptions at the edge of what is accepted.
struct AcceptCase {
    const char* name;
    int32_t width, height, y_stride, uv_stride;
};

// Each row sits at or near a limit: 641 x 481 needs (641 + 1) / 2 = 321 chroma bytes per row, and
// a single pixel still needs one chroma byte.
static const AcceptCase kAcceptCases[] = {
    {"strides_equal_to_widths", 640, 480, 640, 320},
    {"odd_width_with_rounded_up_chroma", 641, 481, 641, 321},
    {"padded_strides", 100, 60, 128, 64},
    {"same_size_as_the_network_input", 224, 224, 224, 112},
    {"one_pixel", 1, 1, 1, 1},
};

TEST_F(InspectorTest, AcceptsValidFramesSilently) {
    for (const AcceptCase& c : kAcceptCases) {
        I420Buffer buf(c.width, c.height, c.y_stride, c.uv_stride, 90, 120, 160);
        float scores[3] = {-7, -7, -7};
        bool ok = false;
        EXPECT_EQ(process(buf.frame(), &ok, scores), "") << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST_F(InspectorTest, SaturatedRedFrameReachesTheNetworkRedFirst) {
    // Pure red in BT.601 limited range.
    I420Buffer buf(320, 240, 320, 160, 81, 90, 240);
    float scores[3];
    bool ok = false;
    EXPECT_EQ(process(buf.frame(), &ok, scores), "");
    ASSERT_TRUE(ok);
    // Points into the inspector's own buffer, where process left the converted 224 x 224 pixels,
    // three bytes each.
    const uint8_t* rgb = inspector_->image + ZOVuvideImpl::kRgbOffset;
    for (int p = 0; p < 224 * 224; ++p) {
        const uint8_t r = rgb[3 * p], g = rgb[3 * p + 1], b = rgb[3 * p + 2];
        // With the channels in blue-first order b would be the largest and the check would fail.
        // ASSERT stops at the first bad pixel instead of reporting up to 50176 of them.
        ASSERT_TRUE(r > g && r > b) << "pixel " << p << ": " << int(r) << " " << int(g) << " " << int(b);
    }
    // The scaled planes are the inspector's own. The scaler's 7-bit column
    // blend may round a flat plane down by a step or two.
    EXPECT_NEAR(inspector_->image[ZOVuvideImpl::kYOffset], 81, 2);
    // Checking the last byte as well as the first shows that the scaled plane is filled to its
    // end.
    EXPECT_NEAR(inspector_->image[ZOVuvideImpl::kYOffset + 224 * 224 - 1], 81, 2);
    EXPECT_NEAR(inspector_->image[ZOVuvideImpl::kVOffset + 112 * 112 - 1], 240, 3);
}

TEST_F(InspectorTest, ScoresAreASoftmaxAndMatchRunOnTheSamePixels) {
    I420Buffer buf(160, 120, 176, 96, 0, 0, 0);
    // The patterns stay within a byte: Y runs from 16 to 235, U from 60 to 199 and V from 51 to
    // 200, so no cast wraps. The strides of 176 and 96 exceed the row widths of 160 and 80, so
    // padding must be skipped.
    for (size_t i = 0; i < buf.y.size(); ++i) buf.y[i] = static_cast<uint8_t>(16 + (i * 7) % 220);
    for (size_t i = 0; i < buf.u.size(); ++i) buf.u[i] = static_cast<uint8_t>(60 + (i * 3) % 140);
    for (size_t i = 0; i < buf.v.size(); ++i) buf.v[i] = static_cast<uint8_t>(200 - (i * 5) % 150);
    float scores[3] = {}, again[3] = {};
    bool ok = false;
    process(buf.frame(), &ok, scores);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(scores[0] + scores[1] + scores[2], 1.0f, 1e-4f);
    for (float s : scores) EXPECT_TRUE(s >= 0.0f && s <= 1.0f) << s;
    // Feeds the RGB pixels left by process straight to the network. No other frame may come
    // between the two calls, or run would score different pixels.
    ASSERT_TRUE(inspector_->run(inspector_->image + ZOVuvideImpl::kRgbOffset, again));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(again[i], scores[i]) << "score " << i;
}

// A network that fails (here: a layer put in front whose forward refuses)
// makes process answer false and leaves the scores alone.
TEST(Inspector, FailingNetworkAnswersFalseWithoutScores) {
    // Reshape succeeds and forward fails, so the refusal arises while the network runs and not
    // while it is shaped.
    struct RefusingLayer : TAVRO_ZOVUVIDE::Layer {
        bool reshape() override { return true; }
        bool forward(TAVRO_ZOVUVIDE::core::RunEnv*) override { return false; }
    };
    ZOVuvideImpl inspector;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(inspector.init(nullptr));
    // The layer goes in after init, because init builds the net, and at the front, so that it is
    // the first to run.
    inspector.net->layers.insert(inspector.net->layers.begin(), new RefusingLayer());
    I420Buffer buf(64, 48, 64, 32);
    float scores[3] = {5.f, 5.f, 5.f};
    const bool processed = inspector.process(buf.frame(), scores);
    const bool ran = inspector.run(inspector.image + ZOVuvideImpl::kRgbOffset, scores);
    // Capture ends before the checks, because gtest prints its failure messages to stdout and they
    // would be swallowed.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(processed);
    EXPECT_FALSE(ran);
    for (float s : scores) EXPECT_EQ(s, 5.f);
}

// The host and the inspector meet at fixed slots and offsets.
#if TAVRO_TEST_HAVE_VTABLE_SLOT
using tavro_test::vtable_slot;

TEST(Layout, VirtualSlotsAndFieldsInTheirOrder) {
    EXPECT_EQ(vtable_slot(&JHWrapper::init), 2);
    EXPECT_EQ(vtable_slot(&JHWrapper::process), 3);
    EXPECT_EQ(vtable_slot(&ZOVuvideInterface::init), 2);
    EXPECT_EQ(vtable_slot(&ZOVuvideInterface::run), 3);
    EXPECT_EQ(vtable_slot(&ZOVuvideInterface::process), 4);
    EXPECT_EQ(vtable_slot(&ZOVuvideInterface::version), 5);

    JHWrapper wrapper;
    // Two 8-byte pointers: the vtable pointer, then inspector at offset 8.
    EXPECT_EQ(sizeof(JHWrapper), 16u);
    EXPECT_EQ(reinterpret_cast<char*>(&wrapper.inspector) - reinterpret_cast<char*>(&wrapper), 8);
    auto impl = std::make_unique<ZOVuvideImpl>();
    const char* base = reinterpret_cast<const char*>(impl.get());
    EXPECT_EQ(reinterpret_cast<const char*>(impl->image) - base, 8);  // after the vtable pointer
    // The image takes 224 * 224 * 3 = 150528 bytes of RGB plus 224 * 224 * 3 / 2 = 75264 of scaled
    // I420, together 225792. A change to either buffer size moves net.
    EXPECT_EQ(reinterpret_cast<const char*>(&impl->net) - base, 8 + 225792);
}
#endif

// Separate inspectors share nothing that a frame writes: two threads, each
// with its own object, get the scores a single thread gets.
TEST(ControlCallback, ObjectsOnTwoThreadsAreIndependent) {
    std::vector<I420Buffer> frames;
    // Widths are 120, 122 and 124, and the flat colours differ too (Y is 40, 90, 140), so pixels
    // that leaked from one object into another would tend to change the scores.
    for (int i = 0; i < 3; ++i) frames.emplace_back(120 + 2 * i, 90, 128, 64, 40 + 50 * i, 100 + 30 * i, 200 - 40 * i);
    // Runs a whole object lifetime on the calling thread. An early return leaves the output short,
    // which the size checks below turn into a failure. The frames are shared by reference and only
    // read, so they must outlive both threads.
    auto inspect_all = [&frames](std::vector<float>* out) {
        JHWrapper* object = create_object();
        if (object == nullptr || !object->init()) return;
        for (int round = 0; round < 4; ++round) {
            for (const I420Buffer& f : frames) {
                float s[3] = {};
                if (!object->process(f.frame(), s)) return;
                // Only the first round is kept, giving 3 frames * 3 scores = 9 values; the other
                // rounds lengthen the time in which the two threads overlap.
                if (round == 0) out->insert(out->end(), s, s + 3);
            }
        }
        destroy_object(object);
    };
    // Stdout capture covers the whole process, so it starts before the threads and ends only after
    // both have joined.
    testing::internal::CaptureStdout();  // the builders' diagnostics
    std::vector<float> alone, a, b;
    inspect_all(&alone);
    std::thread ta(inspect_all, &a), tb(inspect_all, &b);
    ta.join();
    tb.join();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(alone.size(), 9u);
    for (size_t i = 0; i < alone.size(); ++i) {
        // The sizes are asserted before indexing, since a thread that stopped early leaves fewer
        // than 9 values.
        ASSERT_EQ(a.size(), alone.size());
        ASSERT_EQ(b.size(), alone.size());
        EXPECT_FLOAT_EQ(a[i], alone[i]) << "score " << i;
        EXPECT_FLOAT_EQ(b[i], alone[i]) << "score " << i;
    }
}
