// Fully connected selection: each row of the SSE and AVX2 + FMA tables on
// every CPU level (fp16 forces SSE), and the refusals (a product that is no
// vector product, a quantised record).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "libTavroAI/simd/gemm.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;

using Param = std::tuple<CpuLevel, bool>;
class GemmSelection : public ::testing::TestWithParam<Param> {};

TEST_P(GemmSelection, OneCasePerRow) {
    const CpuLevel level = std::get<0>(GetParam());
    const bool fp16 = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    const std::string isa = tavro_test::level_at_least(level, CpuLevel::kAvx2Fma) && !fp16 ? "_avx2" : "_sse";
    struct Case {
        int in_w, in_c;    // input rows, columns
        int wh, ww;        // weight rows, columns (NCHW h, w)
        int trans_b;
        bool quantised;  // three scale tensors before the weights and bias
        std::string want;
    };
    const Case cases[] = {
        {1, 12, 12, 5, 0, false, "gemm_column" + isa},
        {1, 12, 5, 12, 1, false, "gemm_dot_rows" + isa},
        {6, 12, 12, 1, 0, false, "gemm_dot_rows" + isa},
        {6, 12, 12, 5, 0, false, "gemm_refused"},
        // Integer weights no float kernel reads: refused, the output untouched.
        {1, 12, 12, 5, 0, true, "gemm_refused"},
        {1, 12, 5, 12, 1, true, "gemm_refused"},
    };
    for (const Case& c : cases) {
        tavro_test::LayerFixture f;
        f.input("in", 1, 1, c.in_w, c.in_c, f.random(size_t(c.in_w) * c.in_c));
        f.weight("w", 1, c.wh, c.ww, 1, f.random(size_t(c.wh) * c.ww));
        std::unique_ptr<simd::Gemm> l;
        if (c.quantised) {
            for (const char* s : {"s0", "s1", "s2"}) f.weight(s, 1, 1, 1, 1, {0.5f}, NHWC);
            f.weight("b", 1, 1, 1, 5, f.random(5), NHWC);
            f.input("out", 1, 1, 1, 5, std::vector<float>(5, 7.f));
            l = f.make<simd::Gemm>("Gemm", {"in", "out"}, {"s0", "s1", "s2", "w", "b"}, {0, c.trans_b});
            ASSERT_EQ(1, l->quant_mode);
        } else {
            l = f.make<simd::Gemm>("Gemm", {"in", "out"}, {"w"}, {0, c.trans_b});
        }
        tavro_test::TestRunEnv env(fp16);
        tavro_test::ScopedCpuLevel scoped(level);
        EXPECT_EQ(c.want, l->selected_kernel(&env));
        EXPECT_EQ(c.want != "gemm_refused", l->forward(&env));
        EXPECT_EQ(c.want, l->last_kernel);
        if (c.quantised) {
            EXPECT_FALSE(l->forward_reference());
            for (int j = 0; j < 5; ++j) EXPECT_EQ(7.f, f.tensor("out").data[j]) << "output " << j << " written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, GemmSelection,
                         ::testing::Combine(::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(tavro_test::cpu_level_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
