// Reference pooling against a naive window walk in double precision.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/pooling.h"
#include "support/compare.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// One row of the parameterised test. Kernel sizes are stored height first, pads as left, right,
// top, bottom, and the single stride and dilation apply to both axes.
struct PoolCase {
    const char* type;
    int h, w, c, kh, kw;
    int pad_l, pad_r, pad_t, pad_b;
    int stride, dilation;
};

// A new average row needs at least one real input tap under each window, because the naive walk
// divides by the tap count. The first global row carries pads of 5 and a stride of 3 that must not
// influence its result.
static const PoolCase kPoolCases[] = {
    {"MaxPool", 5, 5, 3, 2, 2, 0, 0, 0, 0, 2, 1},           // 5x5 -> 2x2, last row/column dropped
    {"MaxPool", 8, 7, 5, 3, 3, 1, 1, 1, 1, 2, 1},           // 3x3 s2 padded, odd channels
    {"MaxPool", 9, 9, 4, 3, 3, 2, 2, 2, 2, 1, 2},           // dilation 2
    {"AveragePool", 4, 4, 3, 3, 3, 1, 1, 1, 1, 1, 1},       // corners average 4 taps
    {"AveragePool", 7, 6, 13, 3, 3, 0, 1, 0, 1, 2, 1},      // pad after only, prime channels
    {"AveragePool", 9, 8, 2, 2, 3, 1, 0, 2, 1, 1, 2},       // asymmetric window and pads, dilation 2
    {"GlobalAveragePool", 7, 7, 9, 0, 0, 5, 5, 5, 5, 3, 3},  // members reset by reshape
    {"GlobalAveragePool", 1, 1, 4, 0, 0, 0, 0, 0, 0, 1, 1},  // 1x1 input
};

class PoolingReference : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolingReference, MatchesNaive) {
    const PoolCase& k = GetParam();
    LayerFixture f;
    const std::vector<float> x = f.random(size_t(k.h) * k.w * k.c, -5.f, 5.f);
    f.input("in", 1, k.h, k.w, k.c, x);
    // The layer takes kernel width before height, the reverse of PoolCase, and wants stride and
    // dilation once per axis.
    auto pool = f.make<simd::Pooling>(k.type, {"in", "out"}, {},
                                      {k.kw, k.kh, k.pad_l, k.pad_r, k.pad_t, k.pad_b, k.stride, k.stride,
                                       k.dilation, k.dilation});
    ASSERT_TRUE(pool->forward_reference());
    EXPECT_STREQ(pool->last_kernel, "pooling_reference");

    // The type is a const char*, so it is wrapped in std::string to compare text instead of
    // addresses.
    const bool is_max = std::string(k.type) == "MaxPool";
    const bool global = std::string(k.type) == "GlobalAveragePool";
    // Global pooling is modelled as one window as large as the input, with no pads and unit steps.
    // For a 7x7 input that is 49 taps per channel at output position 0,0.
    const int kh = global ? k.h : k.kh, kw = global ? k.w : k.kw;
    const int pt = global ? 0 : k.pad_t, pl = global ? 0 : k.pad_l;
    const int s = global ? 1 : k.stride, d = global ? 1 : k.dilation;
    Tensor& out = f.tensor("out");
    if (global) {
        ASSERT_EQ(out.h, 1);
        ASSERT_EQ(out.w, 1);
    }
    std::vector<float> expected;
    for (int i = 0; i < out.h; ++i)
        for (int j = 0; j < out.w; ++j)
            for (int ch = 0; ch < k.c; ++ch) {
                // Starts below any finite float, so the first tap in bounds replaces it; the
                // average starts from an empty sum.
                double acc = is_max ? -DBL_MAX : 0.0;
                int taps = 0;
                for (int r = 0; r < kh; ++r)
                    for (int q = 0; q < kw; ++q) {
                        // Maps a window tap back to an input position, which may lie in the
                        // padding. With pad 2 and dilation 2, output row 0 looks at rows -2, 0 and
                        // 2; the first is skipped, so a corner keeps 2x2 = 4 taps.
                        const int iy = i * s - pt + r * d, ix = j * s - pl + q * d;
                        if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
                        const double v = x[size_t((iy * k.w + ix) * k.c + ch)];
                        acc = is_max ? (v > acc ? v : acc) : acc + v;
                        ++taps;
                    }
                // Values are pushed by row, column, then channel, the order in which they are
                // compared with the layer's output.
                expected.push_back(float(is_max ? acc : acc / taps));
            }
    const std::vector<float> got = tavro_test::values_of(out);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(tavro_test::floats_close(k.type, expected.data(), got.data(), got.size()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PoolingReference, ::testing::ValuesIn(kPoolCases),
                         [](const ::testing::TestParamInfo<PoolCase>& p) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. The trailing index keeps rows apart that differ just
                             // in pads; the first row becomes MaxPool_H5_W5_C3_K2x2_S2_D1_0.
                             const PoolCase& k = p.param;
                             return std::string(k.type) + "_H" + std::to_string(k.h) + "_W" + std::to_string(k.w) +
                                    "_C" + std::to_string(k.c) + "_K" + std::to_string(k.kh) + "x" +
                                    std::to_string(k.kw) + "_S" + std::to_string(k.stride) + "_D" +
                                    std::to_string(k.dilation) + "_" + std::to_string(p.index);
                         });

// The average of a clipped corner window is the row-major sum of its four
// taps times the float 1/4, bit for bit.
TEST(PoolingReferenceExact, CornerAverageUsesClippedCount) {
    LayerFixture f;
    const std::vector<float> x = f.random(16);
    f.input("in", 1, 4, 4, 1, x);
    auto pool = f.make<simd::Pooling>("AveragePool", {"in", "out"}, {}, {3, 3, 1, 1, 1, 1, 1, 1});
    ASSERT_TRUE(pool->forward_reference());
    const float* y = f.tensor("out").data;
    // Float addition is not associative, so the parentheses fix the order of the sum. In the
    // 4-wide image the corner window covers indices 0, 1, 4 and 5.
    const float corner = (((x[0] + x[1]) + x[4]) + x[5]) * (1.0f / 4.0f);
    EXPECT_EQ(y[0], corner);
    // 1/6 has no exact float value, so multiplying by it can round differently from dividing by 6;
    // the exact comparison depends on the multiplication.
    const float edge = (((((x[0] + x[1]) + x[2]) + x[4]) + x[5]) + x[6]) * (1.0f / 6.0f);
    EXPECT_EQ(y[1], edge);
}

// A window that only covers padding: the maximum stays the most negative
// finite float and the average is 0 (no division by a zero count).
TEST(PoolingReferenceExact, WindowWithoutTaps) {
    for (const char* type : {"MaxPool", "AveragePool"}) {
        LayerFixture f;
        f.input("in", 1, 1, 1, 2, {3.f, -4.f});
        // A 1x1 kernel with a left pad of 2 on a 1-wide input gives 1 + 2 = 3 columns, whose
        // windows sit at input columns -2, -1 and 0.
        auto pool = f.make<simd::Pooling>(type, {"in", "out"}, {}, {1, 1, 2, 0, 0, 0, 1, 1});
        ASSERT_TRUE(pool->forward_reference());
        Tensor& out = f.tensor("out");
        ASSERT_EQ(out.w, 3);
        const bool is_max = std::string(type) == "MaxPool";
        // With two channels per column, index 0 belongs to a padding-only window, while 4 and 5
        // are the two channels of the last column, where the real pixel comes through unchanged.
        EXPECT_EQ(out.data[0], is_max ? -3.40282347e38f : 0.f) << type;
        EXPECT_EQ(out.data[4], 3.f) << type;
        EXPECT_EQ(out.data[5], -4.f) << type;
    }
}

}  // namespace
