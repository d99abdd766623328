// Fully connected routines (dot products and columns, SSE and AVX2 + FMA)
// against the reference on vector products around the block widths, with and
// without bias and transposed weights, on every CPU level; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/simd/gemm.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::KernelCheck;
using tavro_test::LayerFixture;

enum class Form { kColumn, kTransB, kMatrixTimesColumn };
const char* form_name(Form f) {
    return f == Form::kColumn ? "column" : f == Form::kTransB ? "transb" : "matcol";
}

struct Dims {
    int k, n;  // n: outputs (rows of A for the matrix-times-column form)
};

std::vector<Dims> dims() {
    std::vector<Dims> d;
    for (int n = 1; n <= 40; ++n) d.push_back({n % 2 ? 37 : 16, n});
    for (int k = 1; k <= 40; ++k) d.push_back({k, 5});
    d.push_back({576, 3});  // the model's classifier
    d.push_back({576, 16});
    d.push_back({576, 7});
    d.push_back({40, 8});
    return d;
}

std::unique_ptr<simd::Gemm> build(LayerFixture& f, Form form, const Dims& d, bool with_bias) {
    const float scale = 1.f / std::sqrt(float(d.k));
    std::vector<float> w = f.random(size_t(d.k) * d.n);
    for (float& x : w) x *= scale;
    int trans_b = 0;
    if (form == Form::kColumn) {
        f.input("in", 1, 1, 1, d.k, f.random(size_t(d.k)));
        f.weight("w", 1, d.k, d.n, 1, w);  // K x N
    } else if (form == Form::kTransB) {
        f.input("in", 1, 1, 1, d.k, f.random(size_t(d.k)));
        f.weight("w", 1, d.n, d.k, 1, w);  // N x K
        trans_b = 1;
    } else {
        f.input("in", 1, 1, d.n, d.k, f.random(size_t(d.k) * d.n));  // M = n rows of K
        f.weight("w", 1, d.k, 1, 1, w);                               // K x 1
    }
    const int outputs = d.n;
    if (with_bias) {
        f.weight("b", 1, 1, 1, outputs, f.random(size_t(outputs)), NHWC);
        return f.make<simd::Gemm>("Gemm", {"in", "out"}, {"w", "b"}, {0, trans_b});
    }
    return f.make<simd::Gemm>("Gemm", {"in", "out"}, {"w"}, {0, trans_b});
}

using Param = std::tuple<Form, bool /*bias*/, CpuLevel>;
class GemmKernels : public ::testing::TestWithParam<Param> {};

TEST_P(GemmKernels, MatchTheReference) {
    const Form form = std::get<0>(GetParam());
    const bool with_bias = std::get<1>(GetParam());
    const CpuLevel level = std::get<2>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    const bool avx2 = tavro_test::level_at_least(level, CpuLevel::kAvx2Fma);
    for (const Dims& d : dims()) {
        // One output column without trans_a is a matrix times a column.
        const std::string want = std::string(form == Form::kColumn && d.n != 1 ? "gemm_column" : "gemm_dot_rows") +
                                 (avx2 ? "_avx2" : "_sse");
        KernelCheck c;
        c.what = std::string(form_name(form)) + " k=" + std::to_string(d.k) + " n=" + std::to_string(d.n);
        c.level = level;
        c.expect_kernel = want.c_str();
        tavro_test::check_kernel<simd::Gemm>(
            c, [&](LayerFixture& f) { return build(f, form, d, with_bias); },
            [](simd::Gemm& l) { return l.forward_reference(); });
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(All, GemmKernels,
                         ::testing::Combine(::testing::Values(Form::kColumn, Form::kTransB, Form::kMatrixTimesColumn),
                                            ::testing::Bool(), ::testing::ValuesIn(tavro_test::all_cpu_levels())),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(form_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_bias_" : "_nobias_") +
                                    tavro_test::cpu_level_name(std::get<2>(i.param));
                         });

// The SSE routine's arithmetic order, written out: lanes over blocks of 8,
// then the tail into a scalar starting at the bias, summed lane 0 + tail +
// lanes 1..7. Equal bit for bit.
TEST(GemmKernels, SseDotProductOrder) {
    LayerFixture f;
    const int k = 21;
    std::vector<float> a = f.random(k), w = f.random(k);
    f.input("in", 1, 1, 1, k, a);
    f.weight("w", 1, 1, k, 1, w);  // one row of K (trans_b)
    f.weight("b", 1, 1, 1, 1, {0.375f}, NHWC);
    auto l = f.make<simd::Gemm>("Gemm", {"in", "out"}, {"w", "b"}, {0, 1});
    tavro_test::TestRunEnv env(true);  // fp16: the SSE routine
    ASSERT_TRUE(l->forward(&env));
    float lane[8] = {};
    for (int b = 0; b < 16; b += 8)
        for (int j = 0; j < 8; ++j) lane[j] = lane[j] + w[b + j] * a[b + j];
    float x = 0.375f;
    for (int e = 16; e < k; ++e) x = x + w[e] * a[e];
    float sum = lane[0] + x;
    for (int j = 1; j < 8; ++j) sum = sum + lane[j];
    EXPECT_EQ(sum, f.tensor("out").data[0]);
    EXPECT_STREQ("gemm_dot_rows_sse", l->last_kernel);
}

// Not a vector product: two rows times three columns.
TEST(GemmKernels, MatrixTimesMatrixIsRefused) {
    LayerFixture f;
    f.input("in", 1, 1, 2, 4, f.random(8));
    f.weight("w", 1, 4, 3, 1, f.random(12));
    auto l = f.make<simd::Gemm>("Gemm", {"in", "out"}, {"w"}, {0, 0});
    EXPECT_FALSE(l->reshape());
    tavro_test::TestRunEnv env;
    EXPECT_FALSE(l->forward(&env));
    EXPECT_STREQ("gemm_refused", l->selected_kernel(&env));
}

}  // namespace
