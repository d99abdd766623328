// Reference depthwise (scalar) and grouped convolutions against naive
// double-precision computations, plus the grouped == separate convolutions
// identity and the refusal of multipliers that are not a multiple of 4.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/activation.h"
#include "libTavroAI/simd/conv.h"
#include "libTavroAI/simd/depthwise_conv.h"
#include "support/compare.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// One depthwise or grouped shape. in_c must be a multiple of group, as must out_c. When group
// equals out_c the scalar depthwise kernel is expected, otherwise the grouped one.
struct DwCase {
    int h, w, in_c, out_c, group, kh, kw;
    int pad_l, pad_r, pad_t, pad_b;
    int stride, dilation;
    bool with_bias;
    const char* what;
};

// The grouped rows keep out_c / group at a multiple of 4 (8, 4, 4 and 4), because the grouped
// kernel refuses other multipliers. A new row has to respect this or forward_reference returns
// false.
static const DwCase kDwCases[] = {
    // depthwise (group == channels): the scalar kernel
    {6, 7, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, true, "dw 3x3 s1 p1, 3 channels"},
    {8, 8, 5, 5, 5, 3, 3, 0, 1, 0, 1, 2, 1, true, "dw 3x3 s2 pad after only"},
    {7, 5, 13, 13, 13, 5, 5, 2, 2, 2, 2, 1, 1, false, "dw 5x5 p2, prime channels, no bias"},
    {3, 9, 6, 6, 6, 3, 3, 1, 1, 1, 1, 2, 1, true, "dw stride 2, odd width"},
    {4, 4, 16, 16, 16, 1, 1, 0, 0, 0, 0, 1, 1, true, "dw 1x1"},
    {9, 9, 5, 5, 5, 3, 3, 2, 2, 2, 2, 1, 2, true, "dw dilation 2 clipped at borders"},
    {10, 8, 7, 7, 7, 3, 3, 0, 3, 1, 2, 2, 3, false, "dw dilation 3, stride 2, asymmetric pads"},
    // grouped (group != out.c)
    {6, 6, 6, 16, 2, 3, 3, 1, 1, 1, 1, 1, 1, true, "grouped 2 x 8, 3 inputs per group"},
    {7, 7, 4, 16, 4, 3, 3, 2, 2, 2, 2, 1, 2, true, "grouped, dilation 2 clipped at borders"},
    {5, 6, 5, 4, 1, 3, 3, 1, 1, 1, 1, 2, 1, false, "group 1: dense, stride 2, no bias"},
    {6, 5, 6, 12, 3, 3, 3, 0, 1, 0, 1, 2, 1, true, "grouped multiplier 4, stride 2"},
};

class DepthwiseReference : public ::testing::TestWithParam<DwCase> {};

// Feeds both kernels through one naive loop. Depthwise is the special case with one input channel
// and one output channel per group, so no separate formula is needed.
TEST_P(DepthwiseReference, MatchesNaive) {
    const DwCase& k = GetParam();
    LayerFixture f;
    // cg is the number of input channels an output channel sees, and mult the number of outputs
    // per group. For 6 inputs, 12 outputs and 3 groups they are 2 and 4.
    const int cg = k.in_c / k.group;
    const int mult = k.out_c / k.group;
    // The output count decides, not the input count: the row with 4 inputs, 16 outputs and 4
    // groups has group equal to in_c and still expects the grouped kernel.
    const bool depthwise = k.group == k.out_c;
    const std::vector<float> x = f.random(size_t(k.h) * k.w * k.in_c);
    // A filter spans cg input channels rather than in_c. The 5x5 row with 13 channels therefore
    // has 13 * 1 * 25 = 325 weights.
    const std::vector<float> wt = f.random(size_t(k.out_c) * cg * k.kh * k.kw);
    const std::vector<float> b = f.random(size_t(k.out_c));
    f.input("in", 1, k.h, k.w, k.in_c, x);
    f.weight("w", k.out_c, k.kh, k.kw, cg, wt);
    f.weight("b", 1, 1, 1, k.out_c, b);
    // The first ten parameters are the same as for Conv, and the group count follows in slot 10.
    auto dw = f.make<simd::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w", k.with_bias ? "b" : nullptr},
                                          {k.kw, k.kh, k.pad_l, k.pad_r, k.pad_t, k.pad_b, k.stride, k.stride,
                                           k.dilation, k.dilation, k.group});
    ASSERT_TRUE(dw->forward_reference());
    EXPECT_STREQ(dw->last_kernel, depthwise ? "depthwise_conv_scalar" : "grouped_conv_reference");

    Tensor& out = f.tensor("out");
    std::vector<float> expected;
    for (int oy = 0; oy < out.h; ++oy)
        for (int ox = 0; ox < out.w; ++ox)
            for (int o = 0; o < k.out_c; ++o) {
                // Outputs of a group are adjacent. With mult 4 and cg 2, output 5 belongs to group
                // 1 and reads input channels 2 and 3. For depthwise mult is 1, so the group is the
                // channel itself.
                const int g = o / mult;
                double s = k.with_bias ? b[size_t(o)] : 0.0;
                for (int ky = 0; ky < k.kh; ++ky)
                    for (int kx = 0; kx < k.kw; ++kx) {
                        const int iy = oy * k.stride - k.pad_t + ky * k.dilation;
                        const int ix = ox * k.stride - k.pad_l + kx * k.dilation;
                        // Border taps add nothing, which equals zero padding. The dilated rows
                        // depend on this most, since their taps reach two or three pixels apart.
                        if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
                        // The input index skips g * cg channels to reach the group, while the
                        // weight index does not, because o already counts over all groups.
                        for (int i = 0; i < cg; ++i)
                            s += double(x[size_t((iy * k.w + ix) * k.in_c + g * cg + i)]) *
                                 wt[size_t(((o * cg + i) * k.kh + ky) * k.kw + kx)];
                    }
                expected.push_back(float(s));
            }
    const std::vector<float> got = tavro_test::values_of(out);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(tavro_test::floats_close(k.what, expected.data(), got.data(), got.size()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DepthwiseReference, ::testing::ValuesIn(kDwCases),
                         [](const ::testing::TestParamInfo<DwCase>& p) {
                             // The name leaves out the padding and the bias, so the row index at
                             // the end is what guarantees that it is unique.
                             const DwCase& k = p.param;
                             return "H" + std::to_string(k.h) + "_W" + std::to_string(k.w) + "_IC" +
                                    std::to_string(k.in_c) + "_OC" + std::to_string(k.out_c) + "_G" +
                                    std::to_string(k.group) + "_K" + std::to_string(k.kh) + "_S" +
                                    std::to_string(k.stride) + "_D" + std::to_string(k.dilation) + "_" +
                                    std::to_string(p.index);
                         });

// Two groups of 8 output channels over 3 + 3 input channels equal two
// ordinary convolutions over the two halves of the input.
TEST(DepthwiseGrouped, EqualsTwoSeparateConvolutions) {
    LayerFixture f;
    // cg is the input channels per group and m the output channels per group. The factor 9 below
    // is the 3x3 kernel area.
    const int h = 6, w = 5, cg = 3, m = 8;
    const std::vector<float> x = f.random(size_t(h) * w * 2 * cg);
    const std::vector<float> wt = f.random(size_t(2 * m) * cg * 9);
    const std::vector<float> b = f.random(size_t(2 * m));
    f.input("in", 1, h, w, 2 * cg, x);
    f.weight("w", 2 * m, 3, 3, cg, wt);
    f.weight("b", 1, 1, 1, 2 * m, b);
    // Padding 1 with a 3x3 kernel and stride 1 keeps the 6x5 extents, so the loops below can count
    // output pixels with h * w. The last parameter is the group count.
    auto grouped = f.make<simd::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w", "b"},
                                               {3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2});
    ASSERT_TRUE(grouped->forward_reference());
    const std::vector<float> got = tavro_test::values_of(f.tensor("out"));

    for (int g = 0; g < 2; ++g) {
        const std::string sfx = std::to_string(g);
        std::vector<float> xg, wg, bg;
        // Channels are interleaved per pixel, so a group's half of the input is not one contiguous
        // range and has to be gathered pixel by pixel.
        for (int p = 0; p < h * w; ++p)
            for (int i = 0; i < cg; ++i) xg.push_back(x[size_t(p * 2 * cg + g * cg + i)]);
        // Weights are ordered by output channel first, so a group's share is contiguous: 8 * 3 * 9
        // = 216 values, with group 1 taking 216..431. The biases split the same way, 8 per group.
        wg.assign(wt.begin() + g * m * cg * 9, wt.begin() + (g + 1) * m * cg * 9);
        bg.assign(b.begin() + g * m, b.begin() + (g + 1) * m);
        f.input("x" + sfx, 1, h, w, cg, xg);
        f.weight("w" + sfx, m, 3, 3, cg, wg);
        f.weight("b" + sfx, 1, 1, 1, m, bg);
        // These named strings keep the c_str pointers valid during the make call below.
        const std::string xn = "x" + sfx, yn = "y" + sfx, wn = "w" + sfx, bn = "b" + sfx;
        auto conv = f.make<simd::Conv>("Conv", {xn.c_str(), yn.c_str()}, {wn.c_str(), bn.c_str()},
                                       {3, 3, 1, 1, 1, 1, 1, 1, 1, 1});
        ASSERT_TRUE(conv->forward_reference());
        const std::vector<float> y = tavro_test::values_of(f.tensor(yn));
        for (int p = 0; p < h * w; ++p)
            for (int o = 0; o < m; ++o) {
                // The separate result has m channels per pixel and the grouped one 2 * m. For
                // group 1, pixel 2, channel 3 the values are y[19] and got[43].
                const float e = y[size_t(p * m + o)];
                const float a = got[size_t(p * 2 * m + g * m + o)];
                ASSERT_TRUE(tavro_test::close_enough(e, a, 1e-5f, 1e-5f))
                    << "group " << g << " pixel " << p << " channel " << o << ": " << e << " vs " << a;
            }
    }
}

// A multiplier of 2 has no grouped kernel: false, output untouched.
TEST(DepthwiseGrouped, MultiplierNotMultipleOfFourIsRefused) {
    LayerFixture f;
    // Four inputs and four outputs in 2 groups give a multiplier of 4 / 2 = 2. The weight has 4 *
    // 9 * 2 = 72 values.
    f.input("in", 1, 4, 4, 4, f.random(64));
    f.weight("w", 4, 3, 3, 2, f.random(72));
    auto dw = f.make<simd::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w"},
                                          {3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2});
    Tensor& out = f.tensor("out");
    float* before = out.ensure_data();
    // Fills the output with a known value, so that a write made before the refusal would be
    // noticed.
    for (int64_t i = 0; i < out.element_count(); ++i) before[i] = 42.f;
    EXPECT_FALSE(dw->forward_reference());
    for (int64_t i = 0; i < out.element_count(); ++i) ASSERT_EQ(out.data[i], 42.f) << i;
}

// The grouped reference applies a fused ReLU / clipped ReLU like the grouped
// vector kernels and flags it; the scalar depthwise kernel fuses nothing.
TEST(DepthwiseFusion, GroupedAppliesFusedActivationScalarDoesNot) {
    // fuses is the expected outcome: whether the kernel itself applies the activation and sets
    // skip_once on that layer.
    struct Row {
        int group, out_c, kind;
        float clip;
        bool fuses;
    };
    const Row rows[] = {
        {2, 8, 1, 0.f, true},    // grouped + ReLU
        {2, 8, 2, 0.25f, true},  // grouped + clipped ReLU
        {2, 8, 9, 0.f, false},   // grouped + hard swish: not fusable
        {5, 5, 1, 0.f, false},   // depthwise scalar + ReLU
    };
    for (const Row& r : rows) {
        LayerFixture f;
        // The depthwise row needs as many inputs as outputs, here 5. The grouped rows use two
        // inputs per group, which gives 4 inputs, 8 outputs and a multiplier of 4.
        const int in_c = r.group == r.out_c ? r.out_c : r.group * 2;
        const int per_group = r.group == r.out_c ? 1 : 2;
        // Inputs on both sides of zero are meant to yield negative sums, without which the unfused
        // rows could not be told from the fused ones.
        f.input("in", 1, 4, 4, in_c, f.random(size_t(16 * in_c), -2.f, 2.f));
        f.weight("w", r.out_c, 3, 3, per_group, f.random(size_t(r.out_c * 9 * per_group)));
        auto dw = f.make<simd::DepthwiseConv>("DepthwiseConv", {"in", "y"}, {"w"},
                                              {3, 3, 1, 1, 1, 1, 1, 1, 1, 1, r.group});
        auto act = f.make<simd::Activation>("Activation", {"y", "y"}, {}, {r.kind}, r.clip);
        // Being listed as a follower does not depend on the kind: hard swish is in the list as
        // well. The kernel decides later whether it can apply it.
        ASSERT_EQ(dw->fused.size(), 1u);
        ASSERT_TRUE(dw->forward_reference());
        // A set flag tells the activation layer that its work is already done. If it were set
        // without the kernel applying the activation, the values would stay unactivated.
        EXPECT_EQ(act->skip_once, r.fuses) << "kind " << r.kind << " group " << r.group;
        const std::vector<float> y = tavro_test::values_of(f.tensor("y"));
        bool any_negative = false, above_clip = false;
        for (float v : y) {
            any_negative |= v < 0.f;
            above_clip |= v > r.clip;
        }
        if (r.fuses) {
            EXPECT_FALSE(any_negative);
            // The upper bound is checked for the clipped kind alone. Plain ReLU rows carry a clip
            // of 0, which their positive outputs may well exceed.
            if (r.kind == 2) {
                EXPECT_FALSE(above_clip);
            }
        } else {
            EXPECT_TRUE(any_negative) << "unfused output keeps negative values";
        }
    }
}

// reshape refuses channel counts the kernels cannot split: a depthwise
// layer (group == out.c) whose input has other than out.c channels, and a
// grouped layer whose input or output channels are not a whole number of
// groups. The output keeps its extents, and forward then refuses too.
TEST(DepthwiseReshape, RefusesChannelCountsThatDoNotSplitIntoGroups) {
    struct Row {
        int in_c, out_c, group;
        bool ok;
        const char* what;
    };
    static const Row kRows[] = {
        {8, 8, 8, true, "depthwise"},
        {6, 8, 8, false, "depthwise, input has fewer channels"},
        {16, 8, 8, false, "depthwise, input has more channels"},
        {6, 16, 2, true, "grouped 2 x 8 over 2 x 3"},
        {5, 16, 2, false, "input channels not a multiple of group"},
        {8, 12, 8, false, "output channels not a multiple of group"},
        {4, 8, 1, true, "group 1: dense"},
        {4, 8, -2, false, "negative group"},
    };
    for (const Row& r : kRows) {
        LayerFixture f;
        // The weight needs some valid depth even in rows that cannot be split, so it falls back to
        // 1 there, as for 5 inputs in 2 groups. The sign test is needed because 4 % -2 is also 0
        // and would give a depth of -2.
        const int cg = r.group > 0 && r.in_c % r.group == 0 ? r.in_c / r.group : 1;
        f.input("in", 1, 5, 5, r.in_c, f.random(size_t(25) * r.in_c));
        f.weight("w", r.out_c, 3, 3, cg, f.random(size_t(r.out_c) * 9 * cg));
        auto dw = f.make<simd::DepthwiseConv>("DepthwiseConv", {"in", "out"}, {"w"},
                                              {3, 3, 1, 1, 1, 1, 1, 1, 1, 1, r.group});
        Tensor& out = f.tensor("out");
        // Starts from extents that no accepted row produces, so both a correct reshape and an
        // untouched output can be recognized.
        out.set_shape(1, 2, 2, 1, NHWC);
        EXPECT_EQ(r.ok, dw->reshape()) << r.what;
        if (r.ok) {
            EXPECT_EQ(r.out_c, out.c) << r.what;
            // Padding 1 with a 3x3 kernel keeps the width: (1 + 5 + 1 - 2 - 1) / 1 + 1 = 5.
            EXPECT_EQ(5, out.w) << r.what;
            continue;
        }
        EXPECT_EQ(1, out.c) << r.what << ": a refused reshape leaves the output alone";
        EXPECT_EQ(2, out.w) << r.what;
        // Shaped as the layer would have it, the forward still refuses.
        out.set_shape(1, 5, 5, r.out_c, NHWC);
        // Both environments are tried, since a refusal with one kernel table does not show that
        // the other refuses too.
        for (bool avx2 : {false, true}) {
            tavro_test::TestRunEnv env(!avx2);
            EXPECT_FALSE(dw->forward(&env)) << r.what << (avx2 ? "" : " (fp16: SSE table)");
        }
    }
}

}  // namespace
