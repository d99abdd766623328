// Pooling selection: each row of the SSE and AVX tables of every mode, on
// every CPU level (fp16 forces the SSE tables); on AVX-512 every global
// average takes the 16-lane kernel.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "libTavroAI/simd/pooling.h"
#include "support/kernel_harness.h"

namespace {
using namespace TAVRO_ZOVUVIDE;
using tavro_test::CpuLevel;

// Pairs a pooling configuration with the kernel name expected from the SSE and the AVX table. For
// each row the test builds a fresh one-layer fixture, picks the expected name from the CPU level
// and the fp16 flag, then compares it with what selection reports and with what the forward pass
// records.
struct Case {
    const char* mode;
    int h, w, c, k, s, pad, dilation;
    const char* sse;  // row of the SSE table
    const char* avx;  // row of the AVX table
};

// Channel counts pick the block width: 32 fills blocks of 16, 24 only blocks of 8, 12 only blocks
// of 4. Shifted global kernels also take uneven counts such as 5, while 6 channels of plain
// average fall to the reference. For the 3 x 3 stride-2 maximum, height 8 with padding 1 ends on
// rows 5 to 7, all inside; height 9 ends on rows 7 to 9, past the last row 8, so the general
// kernel is expected.
const Case kCases[] = {
    {"GlobalAveragePool", 7, 7, 32, 1, 1, 0, 1, "pool_global_avg8_sse", "pool_global_avg16_avx"},
    {"GlobalAveragePool", 7, 7, 24, 1, 1, 0, 1, "pool_global_avg8_sse", "pool_global_avg8_shifted_avx"},
    {"GlobalAveragePool", 7, 7, 12, 1, 1, 0, 1, "pool_global_avg4_shifted_sse", "pool_global_avg8_shifted_avx"},
    {"GlobalAveragePool", 7, 7, 5, 1, 1, 0, 1, "pool_global_avg4_shifted_sse", "pool_global_avg4_shifted_sse"},
    {"GlobalAveragePool", 7, 7, 3, 1, 1, 0, 1, "pooling_reference", "pooling_reference"},
    {"AveragePool", 6, 6, 32, 3, 1, 1, 1, "pool_avg8_sse", "pool_avg16_avx"},
    {"AveragePool", 6, 6, 24, 3, 1, 1, 1, "pool_avg8_sse", "pool_avg8_avx"},
    {"AveragePool", 6, 6, 12, 3, 1, 1, 1, "pool_avg4_sse", "pool_avg4_sse"},
    {"AveragePool", 6, 6, 6, 3, 1, 1, 1, "pooling_reference", "pooling_reference"},
    {"AveragePool", 6, 6, 16, 3, 1, 1, 2, "pooling_reference", "pooling_reference"},
    {"MaxPool", 8, 8, 32, 3, 2, 1, 1, "pool_max3x3_s2_8_sse", "pool_max3x3_s2_16_avx"},
    {"MaxPool", 8, 8, 24, 3, 2, 1, 1, "pool_max3x3_s2_8_sse", "pool_max3x3_s2_8_avx"},
    {"MaxPool", 8, 8, 12, 3, 2, 1, 1, "pool_max3x3_s2_4_sse", "pool_max3x3_s2_4_sse"},
    {"MaxPool", 6, 6, 32, 3, 1, 1, 1, "pool_max8_sse", "pool_max16_avx"},
    {"MaxPool", 9, 9, 24, 3, 2, 1, 1, "pool_max8_sse", "pool_max8_avx"},
    {"MaxPool", 6, 6, 4, 2, 2, 0, 1, "pool_max4_sse", "pool_max4_sse"},
    {"MaxPool", 6, 6, 3, 2, 2, 0, 1, "pooling_reference", "pooling_reference"},
};

using Param = std::tuple<CpuLevel, bool>;
class PoolingSelection : public ::testing::TestWithParam<Param> {};

TEST_P(PoolingSelection, OneCasePerRow) {
    const CpuLevel level = std::get<0>(GetParam());
    const bool fp16 = std::get<1>(GetParam());
    TAVRO_REQUIRE_CPU_LEVEL(level);
    // Relies on the CPU levels being declared in ascending order; fp16 also rules out the AVX-512
    // case below.
    const bool avx = level >= CpuLevel::kAvx && !fp16;
    for (const Case& c : kCases) {
        tavro_test::LayerFixture f;
        f.input("in", 1, c.h, c.w, c.c, f.random(size_t(c.h) * c.w * c.c));
        auto l = f.make<simd::Pooling>(c.mode, {"in", "out"}, {},
                                       {c.k, c.k, c.pad, c.pad, c.pad, c.pad, c.s, c.s, c.dilation, c.dilation});
        tavro_test::TestRunEnv env(fp16);
        tavro_test::ScopedCpuLevel scoped(level);
        // Overrides the AVX column even for 3 channels, where the other levels use the reference.
        const bool avx512_global = avx && level == CpuLevel::kAvx512 && std::string(c.mode) == "GlobalAveragePool";
        const std::string want = avx512_global ? "pool_global_avg16_avx512" : avx ? c.avx : c.sse;
        EXPECT_EQ(want, l->selected_kernel(&env)) << c.mode << " c=" << c.c;
        // A failed forward ends the test, because last_kernel is meaningful only after a run; a
        // wrong name lets the remaining rows continue.
        ASSERT_TRUE(l->forward(&env));
        EXPECT_EQ(want, l->last_kernel) << c.mode << " c=" << c.c;
    }
}

// Running both flag values at each level also checks the SSE column where AVX is available.
INSTANTIATE_TEST_SUITE_P(Levels, PoolingSelection,
                         ::testing::Combine(::testing::ValuesIn(tavro_test::all_cpu_levels()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(tavro_test::cpu_level_name(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) ? "_fp16" : "_fp32");
                         });

}  // namespace
