// Activation selection: each row of the simd and x86 tables, on every CPU
// level, with and without the fp16 flag (which forces 4 lanes in the simd
// table and is not consulted by the x86 sigmoid/swish rows).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "libTavroAI/impl_x86/activation.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;

using Param = std::tuple<CpuLevel, bool /*fp16*/>;
class ActivationSelection : public ::testing::TestWithParam<Param> {};

TEST_P(ActivationSelection, OneCasePerRow) {
    const CpuLevel level = std::get<0>(GetParam());
    const bool fp16 = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    const bool avx2 = tavro_test::level_at_least(level, CpuLevel::kAvx2Fma);
    const bool avx = level >= CpuLevel::kAvx;
    // With fp16 at kAvx512, wide_row falls back to simd_row, which is then activation4_sse.
    // sigmoid_row does not look at fp16, so its name is the same for both flag values.
    const std::string simd_row = avx2 && !fp16 ? "activation8_avx2" : "activation4_sse";
    // On AVX-512 the rectifiers and the hard functions take the 16-lane row.
    const std::string wide_row = level == CpuLevel::kAvx512 && !fp16 ? "activation16_avx512" : simd_row;
    const std::string sigmoid_row = avx2 ? "sigmoid_swish_avx2" : avx ? "sigmoid_swish_avx" : "sigmoid_swish_sse";

    struct Case {
        int kind;
        bool x86;
        std::string want;
    };
    // Kind 5 appears under both classes because they differ there: the simd layer takes its
    // general row, the x86 one a sigmoid kernel. For kind 1 both expect the same name.
    const Case cases[] = {
        {1, false, wide_row},    {9, false, wide_row},   {5, false, simd_row}, {1, true, wide_row},
        {5, true, sigmoid_row},  {7, true, sigmoid_row}, {3, true, simd_row},  {0, true, simd_row},
    };
    for (const Case& c : cases) {
        tavro_test::LayerFixture f;
        // 2 x 2 x 9 is 36 elements: two groups of 16 or four of 8, each with 4 left over, or nine
        // groups of 4.
        f.input("in", 1, 2, 2, 9, f.random(36));
        tavro_test::TestRunEnv env(fp16);
        // Must be in force before both selected_kernel and forward, or the two could answer for
        // different levels.
        tavro_test::ScopedCpuLevel scoped(level);
        std::string selected, ran;
        if (c.x86) {
            // The record name stays the same for each x86 case; only the kind in the parameter
            // list changes.
            auto l = f.make<x86::Activation>("Relu", {"in", "out"}, {}, {c.kind});
            selected = l->selected_kernel(&env);
            ASSERT_TRUE(l->forward(&env));
            ran = l->last_kernel;
        } else {
            auto l = f.make<simd::Activation>("HardSwish", {"in", "out"}, {}, {c.kind});
            selected = l->selected_kernel(&env);
            ASSERT_TRUE(l->forward(&env));
            ran = l->last_kernel;
        }
        EXPECT_EQ(c.want, selected) << "kind " << c.kind << (c.x86 ? " x86" : " simd");
        // Checked apart from the selection, since last_kernel is read after forward has run.
        EXPECT_EQ(c.want, ran) << "kind " << c.kind << (c.x86 ? " x86" : " simd");
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ActivationSelection,
                         ::testing::Combine(::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(tavro_test::cpu_level_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
