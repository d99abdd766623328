// Reference softmax: the two- and three-channel forms, the general form and
// numerically hard inputs, against a double-precision softmax.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/softmax.h"
#include "support/compare.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

// Runs the kernel on a fresh input and returns the output values. EXPECT is used because
// GoogleTest's ASSERT macros need a void function, so a failed run still returns whatever the
// tensor holds.
std::vector<float> run_softmax(LayerFixture& f, int h, int w, int c, const std::vector<float>& x) {
    f.input("x", 1, h, w, c, x);
    auto sm = f.make<simd::Softmax>("Softmax", {"x", "y"});
    EXPECT_TRUE(sm->forward_reference());
    return tavro_test::values_of(f.tensor("y"));
}

// Softmax over consecutive groups of c values. x.size() must be a multiple of c and c at least 1,
// or the loops would read past the end or not advance.
std::vector<float> naive(const std::vector<float>& x, int c) {
    std::vector<float> y;
    for (size_t p = 0; p < x.size(); p += size_t(c)) {
        double m = x[p], s = 0;
        for (int j = 1; j < c; ++j) m = std::max(m, double(x[p + size_t(j)]));
        // Subtracting the maximum keeps exponents at or below 0, so exp cannot overflow and the
        // sum is at least 1. For 1000, 0, 0 the terms are 1, 0, 0, since exp(-1000) underflows to
        // zero in double.
        for (int j = 0; j < c; ++j) s += std::exp(double(x[p + size_t(j)]) - m);
        for (int j = 0; j < c; ++j) y.push_back(float(std::exp(double(x[p + size_t(j)]) - m) / s));
    }
    return y;
}

struct SoftmaxCase {
    int h, w, c;
    const char* what;
};
static const SoftmaxCase kCases[] = {
    {1, 1, 3, "model's last layer"}, {2, 3, 2, "two channels"}, {2, 2, 5, "four pixels of five"},
    {1, 3, 1, "one channel"},        {1, 1, 17, "general, long"},
};

TEST(SoftmaxReference, MatchesNaiveOnShapes) {
    for (const SoftmaxCase& k : kCases) {
        LayerFixture f;
        const std::vector<float> x = f.random(size_t(k.h) * k.w * k.c, -4.f, 4.f);
        const std::vector<float> got = run_softmax(f, k.h, k.w, k.c, x);
        const std::vector<float> want = naive(x, k.c);
        ASSERT_EQ(got.size(), want.size()) << k.what;
        EXPECT_TRUE(tavro_test::floats_close(k.what, want.data(), got.data(), got.size(), 1e-6f, 1e-7f));
    }
}

TEST(SoftmaxReference, KnownValues) {
    struct Row {
        std::vector<float> x, want;
    };
    // Softmax does not change when a constant is added to its inputs: -1000 to -1003 plus 1003
    // gives 3, 2, 1, 0, hence the naive call. Exponentiating the raw values in float would give 0
    // / 0. In the first row the sum is 1 + 0.36788 + 0.13534 = 1.50321, and 1 / 1.50321 = 0.66524.
    const Row rows[] = {
        {{2.f, 1.f, 0.f}, {0.66524096f, 0.24472847f, 0.09003057f}},
        {{1000.f, 0.f, 0.f}, {1.f, 0.f, 0.f}},
        {{3.f, 3.f}, {0.5f, 0.5f}},
        {{-1000.f, -1001.f, -1002.f, -1003.f}, naive({3.f, 2.f, 1.f, 0.f}, 4)},
        {{5.f}, {1.f}},
    };
    for (const Row& r : rows) {
        LayerFixture f;
        // The row's length becomes the channel count of a single pixel, so rows of 1, 2, 3 and 4
        // values use different channel counts.
        const std::vector<float> got = run_softmax(f, 1, 1, int(r.x.size()), r.x);
        EXPECT_TRUE(tavro_test::floats_close("softmax " + std::to_string(r.x[0]), r.want.data(), got.data(),
                                             got.size(), 1e-6f, 1e-7f));
    }
}

// The input buffer is used as it is, whatever its layout: no conversion, the
// vectors are runs of C consecutive floats.
TEST(SoftmaxReference, UsesTheBufferWithoutLayoutConversion) {
    LayerFixture f;
    const std::vector<float> x = {0.f, 1.f, 2.f, 2.f, 1.f, 0.f};
    f.input("x", 1, 1, 2, 3, x);
    // Just the tag changes; the floats stay put. As runs of three the vectors are 0, 1, 2 and 2,
    // 1, 0, whereas a real NCHW reading would make the first pixel 0, 2, 1.
    f.tensor("x").layout = NCHW;  // converting to NHWC would reorder these six floats
    auto sm = f.make<simd::Softmax>("Softmax", {"x", "y"});
    ASSERT_TRUE(sm->forward_reference());
    EXPECT_EQ(f.tensor("x").layout, NCHW) << "input not converted";
    const std::vector<float> want = naive(x, 3);
    const float* got = f.tensor("y").data;
    EXPECT_TRUE(tavro_test::floats_close("raw buffer", want.data(), got, want.size(), 1e-6f, 1e-7f));
}

TEST(SoftmaxReference, InPlace) {
    LayerFixture f;
    const std::vector<float> x = {0.5f, -1.f, 2.f, 0.f, 1.f, 3.f, -2.f, 4.f};
    f.input("x", 1, 1, 2, 4, x);
    // Input and output are the same tensor, so the kernel must finish reading a vector's values
    // before overwriting them. The expected values come from the local x, since the tensor holds
    // the result by then.
    auto sm = f.make<simd::Softmax>("Softmax", {"x", "x"});
    ASSERT_TRUE(sm->forward_reference());
    const std::vector<float> want = naive(x, 4);
    const std::vector<float> got = tavro_test::values_of(f.tensor("x"));
    EXPECT_TRUE(tavro_test::floats_close("in place", want.data(), got.data(), got.size(), 1e-6f, 1e-7f));
}

}  // namespace
