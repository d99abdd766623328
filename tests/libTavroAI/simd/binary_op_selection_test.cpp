// BinaryOp selection: each row of the 4-lane, 8-lane and 16-lane tables on
// every CPU level, with fp16 forcing 4 lanes and output channels not a
// multiple of 8 keeping the 4-lane table below AVX-512.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "libTavroAI/simd/binary_op.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;

using Param = std::tuple<CpuLevel, bool /*fp16*/>;
class BinaryOpSelection : public ::testing::TestWithParam<Param> {};

struct Case {
    int ah, aw, ac, bh, bw, bc;
    const char* family;  // kernel name without the lane suffix; null: general
};

TEST_P(BinaryOpSelection, OneCasePerRow) {
    const CpuLevel level = std::get<0>(GetParam());
    const bool fp16 = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    const Case cases[] = {
        {4, 4, 8, 4, 4, 1, "binary_channel"},    // channels differ, same size
        {4, 4, 8, 2, 2, 1, nullptr},             // channels differ, sizes differ
        {4, 4, 8, 4, 4, 8, "binary_same_shape"},
        {4, 4, 8, 1, 1, 8, "binary_spatial"},
        {1, 1, 8, 4, 4, 8, "binary_spatial"},
        {4, 4, 8, 1, 4, 8, nullptr},             // channels equal, partial broadcast
        {4, 4, 12, 4, 4, 12, "binary_same_shape"},  // 12 channels: 4 lanes below AVX-512
    };
    for (const Case& c : cases) {
        tavro_test::LayerFixture f;
        f.input("a", 1, c.ah, c.aw, c.ac, f.random(size_t(c.ah) * c.aw * c.ac));
        f.input("b", 1, c.bh, c.bw, c.bc, f.random(size_t(c.bh) * c.bw * c.bc));
        auto l = f.make<simd::BinaryOp>("Add", {"a", "b", "out"}, {}, {0, 0});
        const int out_c = c.ac > c.bc ? c.ac : c.bc;
        const bool wide = tavro_test::level_at_least(level, CpuLevel::kAvx2Fma) && !fp16 && out_c % 8 == 0;
        const char* lanes = level == CpuLevel::kAvx512 && !fp16 ? "16_avx512" : wide ? "8_avx2" : "4_sse";
        const std::string want = c.family == nullptr ? "binary_general_scalar" : std::string(c.family) + lanes;
        tavro_test::TestRunEnv env(fp16);
        tavro_test::ScopedCpuLevel scoped(level);
        EXPECT_EQ(want, l->selected_kernel(&env));
        ASSERT_TRUE(l->forward(&env));
        EXPECT_EQ(want, l->last_kernel);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, BinaryOpSelection,
                         ::testing::Combine(::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(tavro_test::cpu_level_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
