// The convolution selection: one layer per row of the SSE and the AVX2 + FMA
// tables, at every CPU level by masking and with the half-precision flag
// (which forces the SSE table); the row the query names is the row forward
// runs.
#include <gtest/gtest.h>

#include <string>

#include "libTavroAI/simd/conv.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;
using tavro_test::LayerFixture;

struct SelectionCase {
    const char* name;
    int in_hw, ic, oc;
    int k, stride, pad_left, dilation;
    const char* sse;   // row of the SSE table
    const char* avx2;  // row of the AVX2 + FMA table
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

const SelectionCase kCases[] = {
    {"first3_oc16", 9, 3, 16, 3, 2, 1, 1, "first_layer3x3_s2_sse", "first_layer3x3_s2_avx2"},
    {"first3_oc4", 9, 3, 4, 3, 2, 1, 1, "first_layer3x3_s2_sse", "first_layer3x3_s2_sse"},
    {"first1_oc8", 9, 1, 8, 3, 2, 1, 1, "first_layer3x3_s2_c1_sse", "first_layer3x3_s2_c1_avx2"},
    {"first1_oc12", 9, 1, 12, 3, 2, 1, 1, "first_layer3x3_s2_c1_sse", "first_layer3x3_s2_c1_sse"},
    {"single_ic8", 6, 8, 1, 3, 1, 1, 1, "single_output_sse", "single_output_avx2"},
    {"single_ic3", 6, 3, 1, 3, 1, 1, 1, "single_output_sse", "single_output_sse"},
    {"pointwise_oc16", 5, 8, 16, 1, 1, 0, 1, "pointwise8_sse", "pointwise16_avx2"},
    {"pointwise_oc9", 5, 8, 9, 1, 1, 0, 1, "pointwise8_sse", "pointwise8_avx2"},
    {"pointwise_oc4", 5, 8, 4, 1, 1, 0, 1, "pointwise4_sse", "pointwise4_sse"},
    {"direct_oc16", 6, 4, 16, 3, 1, 1, 1, "direct8_sse", "direct16_avx2"},
    {"direct_oc12", 6, 4, 12, 3, 1, 1, 1, "direct4_sse", "direct8_avx2"},
    {"direct_oc3", 6, 4, 3, 3, 1, 1, 1, "direct4_sse", "direct4_sse"},
    {"dilated_oc16", 7, 4, 16, 3, 1, 2, 2, "dilated8_sse", "dilated16_avx2"},
    {"dilated_oc8", 7, 4, 8, 3, 1, 2, 2, "dilated8_sse", "dilated8_avx2"},
    {"dilated_oc12", 7, 4, 12, 3, 1, 2, 2, "dilated4_sse", "dilated4_sse"},
    {"dilated_oc6", 7, 4, 6, 3, 1, 2, 2, "conv_reference", "conv_reference"},
};

class ConvSelection : public ::testing::TestWithParam<std::tuple<SelectionCase, CpuLevel, bool>> {};

TEST_P(ConvSelection, QueryNamesTheRowThatRuns) {
    const SelectionCase& c = std::get<0>(GetParam());
    const CpuLevel level = std::get<1>(GetParam());
    const bool fp16 = std::get<2>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    LayerFixture f;
    f.input("in", 1, c.in_hw, c.in_hw, c.ic, f.random(size_t(c.in_hw) * c.in_hw * c.ic));
    f.weight("w", c.oc, c.k, c.k, c.ic, f.random(size_t(c.oc) * c.k * c.k * c.ic));
    const int pad = c.pad_left;
    auto l = f.make<simd::Conv>("Conv", {"in", "out"}, {"w"},
                                {c.k, c.k, pad, pad, pad, pad, c.stride, c.stride, c.dilation, c.dilation});
    const char* expected = tavro_test::level_at_least(level, CpuLevel::kAvx2Fma) && !fp16 ? c.avx2 : c.sse;
    tavro_test::TestRunEnv env(fp16);
    tavro_test::ScopedCpuLevel scoped(level);
    EXPECT_STREQ(expected, l->selected_kernel(&env));
    ASSERT_TRUE(l->forward(&env));
    EXPECT_STREQ(expected, l->last_kernel);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConvSelection,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ConvSelection::ParamType>& info) {
                             return tavro_test::legal_test_name(
                                 std::string(std::get<0>(info.param).name) + "_" +
                                 tavro_test::cpu_level_name(std::get<1>(info.param)) +
                                 (std::get<2>(info.param) ? "_fp16" : ""));
                         });

// Which kernels apply the following activation themselves: every kernel but
// the single-output and reference ones takes ReLU, clipped ReLU and leaky
// ReLU (the run then skips the activation); nothing takes hard swish.
TEST(ConvSelection, BlockedKernelsClaimRectifiersOnly) {
    const char* names[] = {"first3_oc16", "single_ic8", "pointwise_oc16", "direct_oc3", "dilated_oc16", "dilated_oc6"};
    for (CpuLevel level : {CpuLevel::kSse2, CpuLevel::kAvx2Fma, CpuLevel::kAvx512}) {
        if (!tavro_test::machine_supports(level)) continue;
        for (const char* name : names) {
            const SelectionCase* c = nullptr;
            for (const SelectionCase& k : kCases)
                if (std::string(k.name) == name) c = &k;
            ASSERT_NE(nullptr, c) << name;
            for (const tavro_test::FusedSpec& fused : tavro_test::fusable_specs()) {
                if (fused.kind == 0) continue;
                LayerFixture f;
                f.input("in", 1, c->in_hw, c->in_hw, c->ic, f.random(size_t(c->in_hw) * c->in_hw * c->ic));
                f.weight("w", c->oc, c->k, c->k, c->ic, f.random(size_t(c->oc) * c->k * c->k * c->ic));
                const int pad = c->pad_left;
                auto l = f.make<simd::Conv>("Conv", {"in", "out"}, {"w"},
                                            {c->k, c->k, pad, pad, pad, pad, c->stride, c->stride, c->dilation,
                                             c->dilation});
                auto act = tavro_test::detail::attach_activation(f, *l, fused);
                tavro_test::TestRunEnv env;
                tavro_test::ScopedCpuLevel scoped(level);
                ASSERT_TRUE(l->forward(&env));
                const std::string kernel = l->last_kernel;
                const bool fuses = kernel.rfind("single_output", 0) != 0 && kernel != "conv_reference";
                const bool rectifier = fused.kind == 1 || fused.kind == 2 || fused.kind == 6;
                EXPECT_EQ(fuses && rectifier, act->skip_once)
                    << kernel << " " << tavro_test::fused_spec_name(fused) << " " << tavro_test::cpu_level_name(level);
            }
        }
    }
}

}  // namespace
