// The convolution selection: one layer per row of the SSE and the AVX2 + FMA
// tables, at every CPU level by masking and with the half-precision flag
// (which forces the SSE table); the row the query names is the row forward
// runs.
#include <gtest/gtest.h>

#include <string>

#include "libTavroAI/simd/conv.h"
#include "libTavroAI/conv_cases.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::LayerFixture;

using tavro_test::ConvCase;
using tavro_test::build_conv;
using tavro_test::dilated_avx2;
using tavro_test::dilated_sse;
using tavro_test::direct_avx2;
using tavro_test::direct_sse;
using tavro_test::first_layer_avx2;
using tavro_test::first_layer_sse;
using tavro_test::pointwise_avx2;
using tavro_test::pointwise_sse;
using tavro_test::single_output_avx2;

// A square k x k case on a square input, padded alike on every side, without
// bias; its family is its name.
ConvCase sel(const char* name, int in_hw, int ic, int oc, int k, int stride, int pad, int dilation,
              const char* sse, const char* avx2) {
    // The initializer is positional, so each square value is written twice (height and width, then
    // both strides, four pads, both dilations) and the lone false is the bias flag. Neighbouring
    // fields are mostly ints, so a swapped pair would still compile.
    return {name, in_hw, in_hw, ic, oc, k, k, stride, stride, pad, pad, pad, pad, dilation, dilation, false, sse, avx2};
}

// Sizes keep the output small: a first-layer row gives (9 + 2 - 3) / 2 + 1 = 5 per side, and a
// dilated one spans 2 * 2 + 1 = 5 inputs, so pad 2 keeps 7 at 7. Names must stay unique, because
// they become test names and the second test looks rows up by them.
const ConvCase kCases[] = {
    sel("first3_oc16", 9, 3, 16, 3, 2, 1, 1, first_layer_sse(3), first_layer_avx2(3, 16)),
    sel("first3_oc4", 9, 3, 4, 3, 2, 1, 1, first_layer_sse(3), first_layer_avx2(3, 4)),
    sel("first1_oc8", 9, 1, 8, 3, 2, 1, 1, first_layer_sse(1), first_layer_avx2(1, 8)),
    sel("first1_oc12", 9, 1, 12, 3, 2, 1, 1, first_layer_sse(1), first_layer_avx2(1, 12)),
    sel("single_ic8", 6, 8, 1, 3, 1, 1, 1, "single_output_sse", single_output_avx2(8)),
    sel("single_ic3", 6, 3, 1, 3, 1, 1, 1, "single_output_sse", single_output_avx2(3)),
    sel("pointwise_oc16", 5, 8, 16, 1, 1, 0, 1, pointwise_sse(16), pointwise_avx2(16)),
    sel("pointwise_oc9", 5, 8, 9, 1, 1, 0, 1, pointwise_sse(9), pointwise_avx2(9)),
    sel("pointwise_oc4", 5, 8, 4, 1, 1, 0, 1, pointwise_sse(4), pointwise_avx2(4)),
    sel("direct_oc16", 6, 4, 16, 3, 1, 1, 1, direct_sse(16), direct_avx2(16)),
    sel("direct_oc12", 6, 4, 12, 3, 1, 1, 1, direct_sse(12), direct_avx2(12)),
    sel("direct_oc3", 6, 4, 3, 3, 1, 1, 1, direct_sse(3), direct_avx2(3)),
    sel("dilated_oc16", 7, 4, 16, 3, 1, 2, 2, dilated_sse(16), dilated_avx2(16)),
    sel("dilated_oc8", 7, 4, 8, 3, 1, 2, 2, dilated_sse(8), dilated_avx2(8)),
    sel("dilated_oc12", 7, 4, 12, 3, 1, 2, 2, dilated_sse(12), dilated_avx2(12)),
    sel("dilated_oc6", 7, 4, 6, 3, 1, 2, 2, dilated_sse(6), dilated_avx2(6)),
};

class ConvSelection : public ::testing::TestWithParam<std::tuple<ConvCase, CpuLevel, bool>> {};

// The layer is built before the CPU level is masked, so the test passes only if the choice follows
// the level and flag in force at the call. Query and run share one env and one mask; otherwise
// their answers could differ for reasons other than the table.
TEST_P(ConvSelection, QueryNamesTheRowThatRuns) {
    const ConvCase& c = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    const bool fp16 = std::get<2>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    LayerFixture f;
    auto l = build_conv<simd::Conv>(f, c);
    const char* expected = tavro_test::simd_row(c, level, fp16);
    tavro_test::TestRunEnv env(fp16);
    tavro_test::ScopedCpuLevel scoped(level);
    EXPECT_STREQ(expected, l->selected_kernel(&env));
    // Asserted rather than expected, because last_kernel says nothing about this run unless
    // forward succeeded.
    ASSERT_TRUE(l->forward(&env));
    EXPECT_STREQ(expected, l->last_kernel);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConvSelection,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ConvSelection::ParamType>& info) {
                             // The level and the fp16 suffix keep the combinations of one row
                             // apart, since gtest rejects duplicate parameter names.
                             return tavro_test::legal_test_name(
                                 std::get<0>(info.param).family + "_" +
                                 tavro_test::cpu_level_name(std::get<1>(info.param)) +
                                 (std::get<2>(info.param) ? "_fp16" : ""));
                         });

// Which kernels apply the following activation themselves: every kernel but
// the single-output and reference ones takes ReLU, clipped ReLU and leaky
// ReLU (the run then skips the activation); nothing takes hard swish.
TEST(ConvSelection, BlockedKernelsClaimRectifiersOnly) {
    const char* names[] = {"first3_oc16", "single_ic8", "pointwise_oc16", "direct_oc3", "dilated_oc16", "dilated_oc6"};
    for (CpuLevel level : {CpuLevel::kSse2, CpuLevel::kAvx2Fma, CpuLevel::kAvx512}) {
        // Moves on to the next level instead of skipping the test, so the levels this machine has
        // are still checked.
        if (!tavro_test::machine_supports(level)) continue;
        for (const char* name : names) {
            const ConvCase* c = nullptr;
            for (const ConvCase& k : kCases)
                if (k.family == name) c = &k;
            // Stops here if a name no longer matches a row of kCases, before the pointer is
            // dereferenced below.
            ASSERT_NE(nullptr, c) << name;
            for (const tavro_test::FusedSpec& fused : tavro_test::fusable_specs()) {
                if (fused.kind == 0) continue;
                // Fixture, layer and activation are made anew for each combination, so a skip_once
                // set by one run cannot leak into the next.
                LayerFixture f;
                auto l = build_conv<simd::Conv>(f, *c);
                auto act = tavro_test::detail::attach_activation(f, *l, fused);
                tavro_test::TestRunEnv env;
                tavro_test::ScopedCpuLevel scoped(level);
                ASSERT_TRUE(l->forward(&env));
                const std::string kernel = l->last_kernel;
                // rfind with position 0 matches only at the start, so this covers both
                // single_output_sse and single_output_avx2.
                const bool fuses = kernel.rfind("single_output", 0) != 0 && kernel != "conv_reference";
                const bool rectifier = fused.kind == 1 || fused.kind == 2 || fused.kind == 6;
                // Equality checks both directions: a direct kernel with kind 1 must set skip_once,
                // while a single-output kernel with kind 1, or any kernel with a kind other than
                // 1, 2 or 6, must leave it false. Only the convolution has run at this point, so
                // the flag is read as forward left it.
                EXPECT_EQ(fuses && rectifier, act->skip_once)
                    << kernel << " " << tavro_test::fused_spec_name(fused) << " " << tavro_test::cpu_level_name(level);
            }
        }
    }
}

}  // namespace
