// Fully connected selection: each row of the SSE and AVX2 + FMA tables on
// every CPU level (fp16 forces SSE), and the refusal.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "libTavroAI/simd/gemm.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;

using Param = std::tuple<CpuLevel, bool>;
class GemmSelection : public ::testing::TestWithParam<Param> {};

// Each case is checked twice, first by asking the layer which kernel it would select and then by
// running it, so the two answers cannot drift apart.
TEST_P(GemmSelection, OneCasePerRow) {
    const CpuLevel level = std::get<0>(GetParam());
    const bool fp16 = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    // Only the AVX2 + FMA level with fp16 off expects the "_avx2" names; a plain AVX level still
    // expects "_sse".
    const std::string isa = level == CpuLevel::kAvx2Fma && !fp16 ? "_avx2" : "_sse";
    struct Case {
        int in_w, in_c;    // input rows, columns
        int wh, ww;        // weight rows, columns (NCHW h, w)
        int trans_b;
        std::string want;
    };
    // With trans_b 0 the weight rows match the 12 input columns, with 1 the weight columns do. Six
    // input rows are accepted for a single output column (12 x 1) but refused for five (12 x 5).
    const Case cases[] = {
        {1, 12, 12, 5, 0, "gemm_column" + isa},
        {1, 12, 5, 12, 1, "gemm_dot_rows" + isa},
        {6, 12, 12, 1, 0, "gemm_dot_rows" + isa},
        {6, 12, 12, 5, 0, "gemm_refused"},
    };
    for (const Case& c : cases) {
        tavro_test::LayerFixture f;
        f.input("in", 1, 1, c.in_w, c.in_c, f.random(size_t(c.in_w) * c.in_c));
        f.weight("w", 1, c.wh, c.ww, 1, f.random(size_t(c.wh) * c.ww));
        auto l = f.make<simd::Gemm>("Gemm", {"in", "out"}, {"w"}, {0, c.trans_b});
        tavro_test::TestRunEnv env(fp16);
        // The flag and the forced level must stay in place for both the query and the run, so env
        // and scoped live to the end of the iteration.
        tavro_test::ScopedCpuLevel scoped(level);
        EXPECT_EQ(c.want, l->selected_kernel(&env));
        // A refusal makes forward return false, yet last_kernel must still be set to
        // "gemm_refused".
        EXPECT_EQ(c.want != "gemm_refused", l->forward(&env));
        EXPECT_EQ(c.want, l->last_kernel);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, GemmSelection,
                         ::testing::Combine(::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(tavro_test::cpu_level_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
