// The kernel harness itself: guard pages fault, canaries catch stray writes,
// unwritten outputs fail the comparison, and a fused activation is applied
// exactly once whichever side claims it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/simd/conv.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::SlackGuardedBuffer;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

TEST(SlackGuardedBuffer, AlignedAndEndsBeforeTheGuardPage) {
    // The sizes cover less than one 64-byte line, a whole 4096-byte page and a length that is a
    // multiple of neither.
    for (size_t bytes : {size_t(4), size_t(60), size_t(4096), size_t(12345)}) {
        SlackGuardedBuffer b(bytes, 0);
        ASSERT_NE(nullptr, b.data());
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b.data()) % 64);
        // The 64 bytes of slack are readable and zero.
        const uint8_t* p = static_cast<const uint8_t*>(b.data());
        for (size_t i = 0; i < bytes + 64; ++i) ASSERT_EQ(0, p[i]) << i;
        EXPECT_TRUE(b.margins_intact());
    }
}

TEST(GuardedBufferDeathTest, ReadPastTheSlackFaults) {
    SlackGuardedBuffer b(100, 0);
    // volatile keeps the compiler from dropping reads whose values are thrown away.
    volatile const uint8_t* p = static_cast<const uint8_t*>(b.data());
    // The loop has no end condition, so only a fault can stop it. EXPECT_DEATH runs it in a child
    // process, and the empty pattern accepts whatever the child prints.
    EXPECT_DEATH({ for (size_t i = 0;; ++i) (void)p[i]; }, "");
}

TEST(SlackGuardedBuffer, CanaryCatchesAWriteJustPastTheEnd) {
    SlackGuardedBuffer b(16, 0xA5);
    static_cast<uint8_t*>(b.data())[16] = 0;
    EXPECT_FALSE(b.margins_intact());
    // A fresh buffer is needed here, because the margin of b is already damaged and would hide
    // whether the write at -1 is noticed.
    SlackGuardedBuffer c(16, 0xA5);
    static_cast<uint8_t*>(c.data())[-1] = 0;
    EXPECT_FALSE(c.margins_intact());
}

// A 1 x 1 convolution built for the checks below.
std::unique_ptr<simd::Conv> small_conv(LayerFixture& f, int oc, int dilation) {
    // The 75 values are 5 x 5 pixels of 3 channels; the 1 x 1 weight needs 3 values for each of
    // the oc outputs.
    f.input("in", 1, 5, 5, 3, f.random(75));
    f.weight("w", oc, 1, 1, 3, f.random(size_t(oc) * 3));
    f.weight("b", 1, 1, 1, oc, f.random(size_t(oc)), NHWC);
    return f.make<simd::Conv>("Conv", {"in", "out"}, {"w", "b"}, {1, 1, 0, 0, 0, 0, 1, 1, dilation, dilation});
}

TEST(KernelHarness, ReferenceAgainstItselfPassesWithEveryActivation) {
    for (const tavro_test::FusedSpec& fused : tavro_test::fusable_specs()) {
        KernelCheck c;
        c.what = "dilated oc=3 " + tavro_test::fused_spec_name(fused);
        c.level = tavro_test::CpuLevel::kSse2;
        c.fused = fused;
        // The tested run has to report the reference as well, so both sides compute the same
        // convolution and a mismatch can only come from how the activation is handled.
        c.expect_kernel = "conv_reference";
        tavro_test::check_kernel<simd::Conv>(
            c, [](LayerFixture& f) { return small_conv(f, 3, 2); },
            [](simd::Conv& l) { return l.forward_reference(); });
    }
}

// A kernel that forgets the last output value, or writes one float past the
// output, is caught.
class FaultyConv : public simd::Conv {
public:
    using simd::Conv::Conv;
    // Chooses the fault: 0 spoils the last output value, 1 writes one float past the end. It is
    // set after construction, before the kernel runs.
    int mode = 0;
    bool forward(core::RunEnv*) override {
        last_kernel = "faulty";
        // The reference fills the whole output first, so the fault added below is the only
        // difference from a correct kernel.
        if (!forward_reference()) return false;
        float* d = outputs[0]->data;
        const int64_t n = outputs[0]->element_count();
        // NaN compares unequal to every number, so it can't pass as a right result.
        if (mode == 0) d[n - 1] = std::numeric_limits<float>::quiet_NaN();
        // All n values stay correct here, which leaves the margin check as the only way to notice
        // the write.
        if (mode == 1) d[n] = 0.f;
        return true;
    }
};

TEST(KernelHarness, CatchesMissingAndStrayWrites) {
    for (int mode : {0, 1}) {
        KernelCheck c;
        c.what = mode == 0 ? "unwritten" : "past the end";
        c.level = tavro_test::CpuLevel::kSse2;
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            tavro_test::check_kernel<FaultyConv>(
                c,
                [mode](LayerFixture& f) {
                    // A 5 x 5 input with 4 output channels gives n = 100, so mode 0 spoils index
                    // 99 and mode 1 writes index 100.
                    f.input("in", 1, 5, 5, 3, f.random(75));
                    f.weight("w", 4, 1, 1, 3, f.random(12));
                    auto l = f.make<FaultyConv>("Conv", {"in", "out"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1});
                    l->mode = mode;
                    return l;
                },
                [](FaultyConv& l) { return l.forward_reference(); });
        }
        // The reporter is out of scope by now, so this check counts for the real test, while the
        // failures raised inside check_kernel were only collected in the array.
        EXPECT_GE(failures.size(), 1) << c.what;
    }
}

}  // namespace
