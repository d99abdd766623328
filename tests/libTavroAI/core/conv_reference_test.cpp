// Reference convolution against a naive double-precision convolution that
// reads the weights straight from their stored NCHW order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libTavroAI/simd/conv.h"
#include "libTavroAI/core/activation.h"
#include "libTavroAI/simd/activation.h"
#include "support/compare.h"
#include "support/layer_fixture.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// Where the bias comes from: a named weight, the zero tensor a record gets when it names no bias,
// or a null pointer set after creation. The last two must give the same sums, since both start
// from 0.
enum class BiasKind { kExplicit, kSharedZero, kNull };

// One convolution shape. The single stride and the single dilation apply to both axes, while the
// four paddings are independent.
struct ConvCase {
    int h, w, ic, oc, kh, kw;
    int pad_l, pad_r, pad_t, pad_b;
    int stride, dilation;
    BiasKind bias;
    const char* what;
};

// In the row with padding larger than the input, the output is (3 + 3 + 3 - 2 - 1) / 1 + 1 = 7 on
// a side. Its corner pixel reads rows -3..-1, all outside the image, so the result there is the
// bias alone.
static const ConvCase kConvCases[] = {
    {5, 7, 3, 5, 1, 1, 0, 0, 0, 0, 1, 1, BiasKind::kExplicit, "1x1, odd channels"},
    {6, 6, 9, 4, 3, 3, 1, 1, 1, 1, 1, 1, BiasKind::kExplicit, "3x3 s1 padded, ic with a 4-tail"},
    {8, 8, 3, 16, 3, 3, 0, 1, 0, 1, 2, 1, BiasKind::kExplicit, "first-layer shape: stride 2, pad after only"},
    {7, 9, 5, 3, 3, 3, 1, 1, 1, 1, 2, 1, BiasKind::kSharedZero, "stride 2 odd sizes, shared zero bias"},
    {9, 9, 4, 6, 3, 3, 2, 2, 2, 2, 1, 2, BiasKind::kExplicit, "dilation 2"},
    {6, 5, 7, 1, 5, 5, 2, 2, 2, 2, 1, 1, BiasKind::kNull, "5x5, one output channel, no bias"},
    {3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 1, 1, BiasKind::kExplicit, "padding larger than the input"},
    {4, 4, 8, 8, 1, 1, 0, 0, 0, 0, 2, 1, BiasKind::kExplicit, "1x1 stride 2"},
};

class ConvReference : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvReference, MatchesNaiveConvolution) {
    const ConvCase& k = GetParam();
    LayerFixture f;
    const std::vector<float> x = f.random(size_t(k.h) * k.w * k.ic);
    const std::vector<float> wt = f.random(size_t(k.oc) * k.ic * k.kh * k.kw);
    const std::vector<float> b = f.random(size_t(k.oc));
    f.input("in", 1, k.h, k.w, k.ic, x);
    // The extents are passed as n, h, w, c, but the values lie in output, input, row, column
    // order. The index into wt below depends on that order.
    f.weight("w", k.oc, k.kh, k.kw, k.ic, wt);
    f.weight("b", 1, 1, 1, k.oc, b);
    // A record naming the weights only gets the shared zero bias.
    const char* bias_name = k.bias == BiasKind::kExplicit ? "b" : nullptr;
    // Parameter slots put width before height for kernel, stride and dilation, the reverse of the
    // order in ConvCase. The paddings go left, right, top, bottom.
    auto conv = f.make<simd::Conv>("Conv", {"in", "out"}, {"w", bias_name},
                                   {k.kw, k.kh, k.pad_l, k.pad_r, k.pad_t, k.pad_b, k.stride, k.stride,
                                    k.dilation, k.dilation});
    // A record that names weights cannot express a missing bias, so the pointer is cleared by hand
    // before the kernel runs.
    if (k.bias == BiasKind::kNull) conv->bias = nullptr;
    ASSERT_TRUE(conv->forward_reference());
    EXPECT_STREQ(conv->last_kernel, "conv_reference");

    Tensor& out = f.tensor("out");
    // Integer division drops a last partial step. For the stride 2 case with padding after only:
    // (0 + 8 + 1 - 2 - 1) / 2 + 1 = 4.
    const int oh = (k.pad_t + k.h + k.pad_b - (k.kh - 1) * k.dilation - 1) / k.stride + 1;
    const int ow = (k.pad_l + k.w + k.pad_r - (k.kw - 1) * k.dilation - 1) / k.stride + 1;
    ASSERT_EQ(out.h, oh);
    ASSERT_EQ(out.w, ow);
    ASSERT_EQ(out.c, k.oc);

    std::vector<float> expected;
    for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox)
            for (int o = 0; o < k.oc; ++o) {
                // The sum stays in double and is rounded to float once at the end, so the expected
                // value carries little rounding error of its own.
                double s = k.bias == BiasKind::kExplicit ? b[size_t(o)] : 0.0;
                for (int ky = 0; ky < k.kh; ++ky)
                    for (int kx = 0; kx < k.kw; ++kx) {
                        // Maps a kernel tap to its input row. With stride 2, top padding 1 and
                        // dilation 1, output row 1 reads input rows 1, 2 and 3, while output row 0
                        // starts at row -1.
                        const int iy = oy * k.stride - k.pad_t + ky * k.dilation;
                        const int ix = ox * k.stride - k.pad_l + kx * k.dilation;
                        // Skipping a tap outside the image has the same effect as reading a zero
                        // there.
                        if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
                        for (int i = 0; i < k.ic; ++i)
                            s += double(x[size_t((iy * k.w + ix) * k.ic + i)]) *
                                 wt[size_t(((o * k.ic + i) * k.kh + ky) * k.kw + kx)];
                    }
                expected.push_back(float(s));
            }
    const std::vector<float> got = tavro_test::values_of(out);
    // Must hold before the comparison, which reads got.size() values through both pointers.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(tavro_test::floats_close(k.what, expected.data(), got.data(), got.size(), 1e-5f, 1e-5f));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvReference, ::testing::ValuesIn(kConvCases),
                         [](const ::testing::TestParamInfo<ConvCase>& p) {
                             const ConvCase& k = p.param;
                             // Test names may hold only letters, digits and underscores, so the
                             // text in what cannot serve. The index at the end keeps names unique
                             // even if two rows share a shape.
                             return "H" + std::to_string(k.h) + "_W" + std::to_string(k.w) + "_IC" +
                                    std::to_string(k.ic) + "_OC" + std::to_string(k.oc) + "_K" +
                                    std::to_string(k.kh) + "x" + std::to_string(k.kw) + "_S" +
                                    std::to_string(k.stride) + "_D" + std::to_string(k.dilation) + "_P" +
                                    std::to_string(k.pad_l) + std::to_string(k.pad_r) +
                                    std::to_string(k.pad_t) + std::to_string(k.pad_b) + "_" +
                                    std::to_string(p.index);
                         });

// The reference kernel never applies a following activation: the ReLU stays
// pending (skip_once clear) and negative sums are stored as they are.
TEST(ConvReferenceFusion, LeavesFusedActivationToItsOwnLayer) {
    LayerFixture f;
    f.input("in", 1, 2, 2, 1, {1.f, 2.f, 3.f, 4.f});
    // A weight of -1 turns the positive inputs into negative sums, which a ReLU applied by mistake
    // would turn into zeros.
    f.weight("w", 1, 1, 1, 1, {-1.f});
    auto conv = f.make<simd::Conv>("Conv", {"in", "y"}, {"w"}, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1});
    auto relu = f.make<simd::Activation>("Relu", {"y", "y"}, {}, {1});
    // Reading and writing the same tensor "y" makes the ReLU a fused follower of the convolution.
    // Without that link the checks below would pass without testing anything.
    ASSERT_EQ(conv->fused.size(), 1u);
    ASSERT_TRUE(conv->forward_reference());
    EXPECT_FALSE(relu->skip_once);
    const std::vector<float> got = tavro_test::values_of(f.tensor("y"));
    EXPECT_EQ(got, (std::vector<float>{-1.f, -2.f, -3.f, -4.f}));
}

}  // namespace
