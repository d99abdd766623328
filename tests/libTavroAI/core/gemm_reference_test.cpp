// Reference fully connected layer: the three routes (column routine,
// dot products over weight rows with trans_b, dot products over input rows)
// against a naive double-precision product, and the refused shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layer_fixture.h"
#include "libTavroAI/simd/gemm.h"
#include "support/compare.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::LayerFixture;

struct GemmCase {
    int m, k, n;
    bool trans_b;
    bool with_bias;
    const char* what;
};

static const GemmCase kCases[] = {
    {1, 576, 3, false, false, "the model's MatMul: 576 -> 3, no bias"},
    {1, 40, 7, false, true, "N = 7, column routine tail"},
    {1, 9, 37, false, true, "two full blocks of 16 outputs and a tail"},
    {1, 21, 5, true, true, "trans_b: K with two blocks of 8 and a tail of 5"},
    {1, 7, 4, true, false, "trans_b: K shorter than one block"},
    {6, 13, 1, false, true, "matrix times a column vector"},
    {1, 16, 1, false, true, "single output"},
};

class GemmReference : public ::testing::TestWithParam<GemmCase> {};

TEST_P(GemmReference, MatchesNaiveProduct) {
    const GemmCase& g = GetParam();
    LayerFixture f;
    const std::vector<float> a = f.random(size_t(g.m) * g.k);
    const std::vector<float> b = f.random(size_t(g.k) * g.n);
    const std::vector<float> bias = f.random(size_t(g.n == 1 ? g.m : g.n));
    f.input("x", 1, 1, g.m, g.k, a);  // NHWC view: rows w = M, columns c = K
    // NCHW view: rows h, columns w. Without trans_b B is K x N, with it N x K.
    if (g.trans_b)
        f.weight("B", 1, g.n, g.k, 1, b);
    else
        f.weight("B", 1, g.k, g.n, 1, b);
    f.weight("C", 1, 1, 1, int(bias.size()), bias);
    auto gemm = f.make<simd::Gemm>("Gemm", {"x", "y"}, {"B", g.with_bias ? "C" : nullptr}, {0, g.trans_b ? 1 : 0});
    ASSERT_TRUE(gemm->forward_reference());
    EXPECT_STREQ(gemm->last_kernel, "gemm_reference");

    std::vector<float> want;
    const int outputs = g.n == 1 ? g.m : g.n;
    for (int o = 0; o < outputs; ++o) {
        double s = g.with_bias ? bias[size_t(o)] : 0.0;
        for (int e = 0; e < g.k; ++e) {
            if (g.n == 1)
                s += double(a[size_t(o * g.k + e)]) * b[size_t(e)];
            else if (g.trans_b)
                s += double(a[size_t(e)]) * b[size_t(o * g.k + e)];
            else
                s += double(a[size_t(e)]) * b[size_t(e * g.n + o)];
        }
        want.push_back(float(s));
    }
    Tensor& y = f.tensor("y");
    EXPECT_EQ(y.element_count(), outputs);
    EXPECT_TRUE(tavro_test::floats_close(g.what, want.data(), y.data, want.size(), 1e-5f, 1e-5f));
}

INSTANTIATE_TEST_SUITE_P(Shapes, GemmReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GemmCase>& p) {
                             const GemmCase& g = p.param;
                             return "M" + std::to_string(g.m) + "_K" + std::to_string(g.k) + "_N" +
                                    std::to_string(g.n) + (g.trans_b ? "_transB" : "") +
                                    (g.with_bias ? "_bias" : "");
                         });

TEST(GemmReferenceShapes, ModelOutputExtents) {
    LayerFixture f;
    f.input("x", 1, 1, 1, 576, f.random(576));
    f.weight("B", 1, 576, 3, 1, f.random(576 * 3));
    auto gemm = f.make<simd::Gemm>("MatMul", {"x", "y"}, {"B"});
    ASSERT_TRUE(gemm->forward_reference());
    Tensor& y = f.tensor("y");
    EXPECT_EQ(y.n, 1);
    EXPECT_EQ(y.h, 1);
    EXPECT_EQ(y.w, 1);
    EXPECT_EQ(y.c, 3);
}

// The summation order is fixed, so that the vector kernels reproduce it:
// dot products add lane 0, then the scalar that starts at the bias, then
// lanes 1..7; the column routine starts at the bias and adds k ascending.
// Values of 1e8 make any other order lose the 1 (the float spacing there is 8).
TEST(GemmReferenceOrder, BiasJoinsAtTheFixedPlace) {
    struct Row {
        bool trans_b;
        std::vector<float> a, b;
        float bias;
        const char* what;
    };
    const Row rows[] = {
        // trans_b, one weight row of K = 8: lane 0 = 1e8, lane 1 = 1.
        {true, {1, 1, 1, 1, 1, 1, 1, 1}, {1e8f, 1, 0, 0, 0, 0, 0, 0}, -1e8f, "dot: lane0 + bias + lane1"},
        // K = 2 x N = 1 column routine: bias, then -1e8, then 1.
        {false, {-1e8f, 1}, {1, 1}, 1e8f, "column: bias then k ascending"},
    };
    for (const Row& r : rows) {
        LayerFixture f;
        const int k = int(r.a.size());
        f.input("x", 1, 1, 1, k, r.a);
        if (r.trans_b)
            f.weight("B", 1, 1, k, 1, r.b);
        else
            f.weight("B", 1, k, 1, 1, r.b);
        f.weight("C", 1, 1, 1, 1, {r.bias});
        auto gemm = f.make<simd::Gemm>("Gemm", {"x", "y"}, {"B", "C"}, {0, r.trans_b ? 1 : 0});
        ASSERT_TRUE(gemm->forward_reference()) << r.what;
        EXPECT_EQ(f.tensor("y").data[0], 1.f) << r.what;
    }
}

// Neither a row vector nor a column: refused without writing the output.
TEST(GemmReferenceShapes, RefusesMatrixTimesMatrix) {
    struct Row {
        int rows, cols, trans_a;
        const char* what;
    };
    const Row rows[] = {{2, 4, 0, "2 input rows, 3 weight columns"}, {4, 2, 1, "trans_a with 2 input columns"}};
    for (const Row& r : rows) {
        LayerFixture f;
        f.input("x", 1, 1, r.rows, r.cols, f.random(size_t(r.rows * r.cols)));
        f.weight("B", 1, 4, 3, 1, f.random(12));
        f.input("y", 1, 1, 1, 3, {5.f, 5.f, 5.f});
        auto gemm = f.make<simd::Gemm>("Gemm", {"x", "y"}, {"B"}, {r.trans_a, 0});
        EXPECT_FALSE(gemm->forward_reference()) << r.what;
        EXPECT_EQ(tavro_test::values_of(f.tensor("y")), (std::vector<float>{5.f, 5.f, 5.f})) << r.what;
    }
}

}  // namespace
