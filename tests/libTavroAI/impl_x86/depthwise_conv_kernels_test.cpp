// The hand-scheduled 3 x 3 depthwise kernels against the scalar reference,
// through the kernel harness, on AVX + FMA with and without AVX2 and on
// AVX-512 (where one kernel takes every channel count); and the gate's
// choice between the four- and five-column kernels and the simd level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/impl_x86/depthwise_conv.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::FusedSpec;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

// One depthwise layer with the same stride in both directions and four separate pads; build fixes
// the window at 3 x 3 and the dilation at 1. The output width follows as (in_w + pl + pr - 3) /
// stride + 1, so 112 columns at stride 2 with a right pad of 1 alone give 110 / 2 + 1 = 56.
struct DwCase {
    const char* what;
    int c, in_h, in_w, stride, pl, pr, pt, pb;
    bool bias;
    const char* kernel;  // expected on AVX + FMA; null: the gate refuses
};

constexpr const char* kAvx512Kernel = "depthwise3x3_avx512";

const DwCase kCases[] = {
    {"s1_w56_five_col", 16, 4, 56, 1, 1, 1, 1, 1, true, "depthwise3x3_5col_avx_fma"},
    {"s1_w57_five_col_leftover", 32, 3, 57, 1, 1, 1, 1, 1, false, "depthwise3x3_5col_avx_fma"},
    {"s1_w28_four_col", 16, 5, 28, 1, 1, 1, 1, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s1_w9_four_col_odd", 48, 4, 9, 1, 1, 1, 1, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s2_w112_right_pad", 32, 6, 112, 2, 0, 1, 0, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s2_w15_pads1", 144, 5, 15, 2, 1, 1, 1, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s3_per_column", 16, 7, 20, 3, 1, 1, 1, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s1_no_interior", 16, 3, 5, 1, 1, 1, 1, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s1_single_row_w56", 16, 1, 56, 1, 1, 1, 1, 1, true, "depthwise3x3_5col_avx_fma"},
    {"s1_unpadded_3x3", 16, 3, 3, 1, 0, 0, 0, 0, false, "depthwise3x3_4col_avx_fma"},
    // Unclipped columns left after the steps, and clipped columns, several
    // blocks side by side (four, then one at a time).
    {"s1_w7_leftover1_80ch", 80, 3, 7, 1, 1, 1, 1, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s1_w58_five_col_leftover1", 64, 2, 58, 1, 1, 1, 1, 1, true, "depthwise3x3_5col_avx_fma"},
    {"s2_w16_leftover3", 32, 5, 16, 2, 0, 1, 0, 1, true, "depthwise3x3_4col_avx_fma"},
    {"s2_w17_last_column_unclipped", 64, 4, 17, 2, 0, 1, 0, 1, false, "depthwise3x3_4col_avx_fma"},
    {"c24_not_multiple_of_16", 24, 4, 9, 1, 1, 1, 1, 1, true, nullptr},
    // Channel counts the AVX + FMA gate refuses: the model's 72, 88 and 120
    // channels (16 k + 8, which the AVX-512 row leaves to the simd level
    // too), and the masked tails of the AVX-512 kernel: fewer than one
    // block, one or two lanes past whole blocks, both strides, interior
    // steps of 8, 4 and 1 to 3 columns.
    {"c72_s2_w28_tail8", 72, 5, 28, 2, 0, 1, 0, 1, true, nullptr},
    {"c88_s1_w28_tail8", 88, 4, 28, 1, 1, 1, 1, 1, true, nullptr},
    {"c120_s1_w14_tail8", 120, 3, 14, 1, 1, 1, 1, 1, false, nullptr},
    {"c5_s1_w13_one_partial_block", 5, 4, 13, 1, 1, 1, 1, 1, true, nullptr},
    {"c17_s2_w23_pads1_tail1", 17, 5, 23, 2, 1, 1, 1, 1, true, nullptr},
    {"c40_s1_w6_no_pads", 40, 4, 6, 1, 0, 0, 0, 0, true, nullptr},
    {"c3_s2_w4_window_past_input", 3, 2, 4, 2, 1, 2, 1, 2, true, nullptr},
    {"c50_s1_w30_tail2", 50, 3, 30, 1, 1, 1, 1, 1, true, nullptr},
};

// The weights hold one 3 x 3 filter per channel, hence a last extent of 1 and k.c * 9 values.
// Without a bias the "b" tensor is neither filled nor named in the record.
std::unique_ptr<x86::DepthwiseConv> build(LayerFixture& f, const DwCase& k) {
    f.input("in", 1, k.in_h, k.in_w, k.c, f.random(size_t(k.in_h) * k.in_w * k.c));
    f.weight("w", k.c, 3, 3, 1, f.random(size_t(k.c) * 9, -0.5f, 0.5f));
    if (k.bias) {
        f.weight("b", 1, 1, 1, k.c, f.random(size_t(k.c)), NHWC);
        // The parameters run window, pads (left, right, top, bottom), strides, dilations, groups.
        // The group count equals the channel count, which is what makes the layer depthwise.
        return f.make<x86::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w", "b"},
                                          {3, 3, k.pl, k.pr, k.pt, k.pb, k.stride, k.stride, 1, 1, k.c});
    }
    return f.make<x86::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w"},
                                      {3, 3, k.pl, k.pr, k.pt, k.pb, k.stride, k.stride, 1, 1, k.c});
}

using Param = std::tuple<DwCase, CpuLevel, FusedSpec>;

class X86Depthwise : public ::testing::TestWithParam<Param> {};

TEST_P(X86Depthwise, MatchesReference) {
    const DwCase& k = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    KernelCheck c;
    c.what = k.what;
    c.level = level;
    c.fused = std::get<2>(GetParam());
    // The AVX-512 kernel takes horizontal strides 1 and 2, and channel counts
    // other than 16 k + 8.
    const bool avx512_row = level == CpuLevel::kAvx512 && k.stride <= 2 && (k.c % 16 == 0 || k.c % 8 != 0);
    c.expect_kernel = avx512_row ? kAvx512Kernel : k.kernel;
    tavro_test::check_kernel<x86::DepthwiseConv>(
        c, [&](LayerFixture& f) { return build(f, k); },
        [](x86::DepthwiseConv& l) { return l.forward_depthwise_scalar(); });
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, X86Depthwise,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(CpuLevel::kAvxFma, CpuLevel::kAvx2Fma,
                                                                           CpuLevel::kAvx512),
                       ::testing::ValuesIn(tavro_test::fusable_specs())),
    [](const ::testing::TestParamInfo<Param>& info) {
        return std::string(std::get<0>(info.param).what) + "_" + tavro_test::cpu_level_name(std::get<1>(info.param)) +
               "_" + tavro_test::fused_spec_name(std::get<2>(info.param));
    });

// Only ReLU is fused by these kernels; the other rectifiers run as layers.
TEST(X86DepthwiseFusion, OnlyReluIsClaimed) {
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvxFma);
    for (const FusedSpec& spec : tavro_test::fusable_specs()) {
        if (spec.kind == 0) continue;
        LayerFixture f;
        // Entry 2 is the 28-column, stride-1 shape, which is why the four-column kernel is
        // expected below.
        auto l = build(f, kCases[2]);
        auto act = tavro_test::detail::attach_activation(f, *l, spec);
        tavro_test::ScopedCpuLevel level(CpuLevel::kAvxFma);
        tavro_test::TestRunEnv env;
        ASSERT_TRUE(l->forward(&env));
        EXPECT_STREQ("depthwise3x3_4col_avx_fma", l->last_kernel);
        // The activation must be marked for skipping exactly when the kernel has applied it
        // already. Kind 1 is the one claimed; for the others a set flag would mean the activation
        // is lost. The kernel name is the same in both cases.
        EXPECT_EQ(spec.kind == 1, act->skip_once) << tavro_test::fused_spec_name(spec);
    }
}

// Below AVX + FMA, and for windows other than 3 x 3 or a dilation, the simd
// selection runs instead.
TEST(X86DepthwiseGate, DeclinesWithoutFmaOrOtherWindows) {
    // These levels are only queried and forward is not called, so the loop needs no check that the
    // machine supports them.
    for (CpuLevel level : {CpuLevel::kSse2, CpuLevel::kSse41, CpuLevel::kAvx}) {
        LayerFixture f;
        auto l = build(f, kCases[0]);
        tavro_test::ScopedCpuLevel scoped(level);
        tavro_test::TestRunEnv env;
        // The qualified call bypasses the override and asks the base class about the same layer,
        // so the expected name follows whatever the simd level picks.
        EXPECT_STREQ(l->simd::DepthwiseConv::selected_kernel(&env), l->selected_kernel(&env))
            << tavro_test::cpu_level_name(level);
    }
    TAVRO_REQUIRE_CPU_LEVEL(CpuLevel::kAvxFma);
    tavro_test::ScopedCpuLevel scoped(CpuLevel::kAvxFma);
    tavro_test::TestRunEnv env;
    {
        LayerFixture f;
        // Pads of 2 around a 5 x 5 window keep the 6 x 6 extent, and 16 channels suit the gate, so
        // the window size is what makes it decline.
        f.input("in", 1, 6, 6, 16, f.random(576));
        f.weight("w", 16, 5, 5, 1, f.random(400));
        auto l = f.make<x86::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w"}, {5, 5, 2, 2, 2, 2, 1, 1, 1, 1, 16});
        EXPECT_STREQ(l->simd::DepthwiseConv::selected_kernel(&env), l->selected_kernel(&env));
    }
    {
        LayerFixture f;
        // With dilation 2 the 3 x 3 window spans 5 cells, so pads of 2 keep the 8 x 8 extent; here
        // the dilation alone differs from an acceptable layer.
        f.input("in", 1, 8, 8, 16, f.random(1024));
        f.weight("w", 16, 3, 3, 1, f.random(144));
        auto l = f.make<x86::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w"}, {3, 3, 2, 2, 2, 2, 1, 1, 2, 2, 16});
        EXPECT_STREQ(l->simd::DepthwiseConv::selected_kernel(&env), l->selected_kernel(&env));
    }
}

}  // namespace
